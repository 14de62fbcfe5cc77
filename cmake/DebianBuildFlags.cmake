# SPDX-License-Identifier: MIT
# Debian's build flags for every target of the project: what dpkg-buildflags
# gives a package of Debian's archive, with every hardening feature on
# (DEB_BUILD_MAINT_OPTIONS=hardening=+all): the stack protector, format
# checks, _FORTIFY_SOURCE, read-only relocations bound at start (relro,
# now), and source paths in the binaries written relative to the source
# folder. The tests run the code as the package ships it.
#
# The build type keeps choosing the optimisation and the debug information:
# -O and -g of dpkg-buildflags are left out. _FORTIFY_SOURCE works only in
# optimised code, so a build type without optimisation (Debug, none) goes
# without the flags; so does a sanitizer build, whose run-time library
# checks memory itself.
include_guard(GLOBAL)

find_program(PDX_DPKG_BUILDFLAGS dpkg-buildflags)

# pdx_debian_buildflags(<VAR> <FLAGS>): the list of dpkg-buildflags' <FLAGS>
# (CFLAGS, CXXFLAGS, CPPFLAGS, LDFLAGS) without -O and -g.
function(pdx_debian_buildflags var which)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${PDX_DPKG_BUILDFLAGS} --get ${which}
    # -ffile-prefix-map names the folder dpkg-buildflags runs in: the
    # source folder, as in a Debian package's build.
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
  set(${var} ${flags} PARENT_SCOPE)
endfunction()

set(PDX_OPTIMISED_BUILD_TYPES Release RelWithDebInfo MinSizeRel)
if(NOT PDX_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found (Debian package dpkg-dev): built without Debian's hardening flags")
elseif(NOT CMAKE_BUILD_TYPE IN_LIST PDX_OPTIMISED_BUILD_TYPES)
  message(STATUS "Build type '${CMAKE_BUILD_TYPE}' does not optimise: built without Debian's hardening flags")
else()
  pdx_debian_buildflags(PDX_DEB_CFLAGS CFLAGS)
  pdx_debian_buildflags(PDX_DEB_CXXFLAGS CXXFLAGS)
  pdx_debian_buildflags(PDX_DEB_CPPFLAGS CPPFLAGS)
  pdx_debian_buildflags(PDX_DEB_LDFLAGS LDFLAGS)
  foreach(flag IN LISTS PDX_DEB_CFLAGS)
    add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
  endforeach()
  foreach(flag IN LISTS PDX_DEB_CXXFLAGS)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endforeach()
  add_compile_options(${PDX_DEB_CPPFLAGS})
  add_link_options(${PDX_DEB_LDFLAGS})
  list(JOIN PDX_DEB_CPPFLAGS " " cppflags)
  list(JOIN PDX_DEB_CXXFLAGS " " cxxflags)
  list(JOIN PDX_DEB_LDFLAGS " " ldflags)
  message(STATUS "Debian's build flags: ${cppflags} ${cxxflags} ${ldflags}")
endif()
