#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project needs when any is missing.
# Sourced by ./run and ./test; a second call does nothing when all are present.
set -euo pipefail

PDX_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtest-dev
  qt6-base-dev libgl-dev libicu-dev qt6-translations-l10n
  fonts-ipafont-gothic
  pxlib-dev
  libsqlite3-dev sqlite3 python3-openpyxl
  zlib1g-dev
  scdoc librsvg2-bin
  gettext locales
  libpq-dev libmariadb-dev postgresql-15 mariadb-server mariadb-client
  dpkg-dev binutils lintian desktop-file-utils appstream man-db file bash-completion
  # The Python module, its tests and pip install ./python.
  python3-dev pybind11-dev python3-numpy python3-pandas python3-pytest python3-setuptools python3-wheel
)

pdx_missing_packages() {
  local p missing=()
  for p in "${PDX_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  printf '%s\n' "${missing[@]}"
}

pdx_install_deps() {
  local missing
  mapfile -t missing < <(pdx_missing_packages)
  [ "${#missing[@]}" -eq 0 ] && return 0
  [ -z "${missing[0]}" ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "Cannot install packages without root. Run:" >&2
      echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
      return 1
    fi
  fi
  if ! { "${sudo[@]}" apt-get update -qq && \
         DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"; }; then
    echo "Package installation failed. Run:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

# pdx_configure_and_build BUILD_DIR [-DNAME=VALUE...]: configures BUILD_DIR
# when it is new, or again when the cache of an existing one lacks one of
# the given values, then builds it.
pdx_configure_and_build() {
  local build_dir=${1:-build}
  shift || true
  local gen=() opt current stale=0
  command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  else
    for opt in "$@"; do
      if [[ $opt =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]]; then
        current=$(sed -n "s/^${BASH_REMATCH[1]}:[A-Z]*=//p" "$build_dir/CMakeCache.txt")
        [ "$current" = "${BASH_REMATCH[3]}" ] || stale=1
      fi
    done
    [ "$stale" -eq 0 ] || cmake -S . -B "$build_dir" "$@"
  fi
  cmake --build "$build_dir" -j "$(nproc)"
}
