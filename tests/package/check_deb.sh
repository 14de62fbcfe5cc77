#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package with CPack and checks it as a user's machine and
# Debian's tools see it: its file list, lintian (not one tag, the pedantic
# and informational ones included), the desktop entry and AppStream file,
# the man pages, the programs' hardening, the bash completion, and the
# installed pdxexport run from a temporary root.
#
#   check_deb.sh BUILD_DIR VERSION APP_ID
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
app_id=$3
arch=$(dpkg --print-architecture)
deb=$build/pdxbrowser_${version}_${arch}.deb

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "== cpack"
rm -f "$deb"
if ! (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
[ -f "$deb" ] || { cat "$work/cpack.log" >&2; echo "FAIL: no $deb" >&2; exit 1; }

echo "== control fields"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6widgets6; do
  [[ $depends == *"$lib "* ]] || fail "Depends has no $lib (shlibdeps)"
done
# pdxexport deflates its workbooks with zlib, which it links.
[[ $depends == *"zlib1g "* ]] || fail "Depends has no zlib1g (shlibdeps)"
# The window loads Qt's Japanese translations for Qt's own dialogs.
[[ $depends == *"qt6-translations-l10n"* ]] || fail "Depends has no qt6-translations-l10n"
for field in Maintainer Section Description; do
  [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "no $field field"
done

echo "== file list"
dpkg-deb --contents "$deb" >"$work/contents"
expected=(
  ./usr/bin/pdxbrowser
  ./usr/bin/pdxexport
  "./usr/share/applications/$app_id.desktop"
  "./usr/share/metainfo/$app_id.metainfo.xml"
  ./usr/share/icons/hicolor/scalable/apps/pdxbrowser.svg
  ./usr/share/man/man1/pdxbrowser.1.gz
  ./usr/share/man/man1/pdxexport.1.gz
  ./usr/share/bash-completion/completions/pdxexport
  ./usr/share/doc/pdxbrowser/copyright
  ./usr/share/doc/pdxbrowser/changelog.gz
  ./usr/share/locale/ja/LC_MESSAGES/pdxexport.mo
  "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/pdxbrowser/pdxsqlite.so"
)
for size in 16 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/pdxbrowser.png")
done
# The Python module, when the build made it.
python_module=$(cd "$build/python" 2>/dev/null && ls pdxbrowser.cpython-*.so 2>/dev/null | head -n 1 || true)
if [ -n "$python_module" ]; then
  expected+=("./usr/lib/python3/dist-packages/$python_module")
  [[ $depends == *"python3 ("* ]] || fail "Depends has no python3 (the module's version)"
fi
# Every sample table the build made.
while IFS= read -r -d '' f; do
  expected+=("./usr/share/pdxbrowser/examples/${f#"$build/app/examples/"}")
done < <(find "$build/app/examples" -type f ! -name .made -print0)
[ "${#expected[@]}" -gt 16 ] || fail "the build made no sample tables"
listed=$(awk '{ print $6 }' "$work/contents")
for path in "${expected[@]}"; do
  grep -qxF -- "$path" <<<"$listed" || fail "the package lacks $path"
done
! grep -qF .made <<<"$listed" || fail "the package holds the build's stamp file"

echo "== lintian"
# Every tag fails, the informational and pedantic ones too. A tag line is
# "X: package...": lintian's other lines (a note that it runs as root) are
# no tags.
lintian_status=0
lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb" \
  >"$work/lintian.log" 2>&1 || lintian_status=$?
sed 's/^/  /' "$work/lintian.log"
if grep -qE '^[EWIPX]: ' "$work/lintian.log"; then
  fail "lintian reports tags"
elif [ "$lintian_status" -ne 0 ]; then
  fail "lintian ended with status $lintian_status"
fi

echo "== installed into a temporary root"
root=$work/root
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
# validate-tree validates the metainfo file and that its id names the
# installed desktop entry.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

for page in pdxexport pdxbrowser; do
  if ! MANWIDTH=80 man --warnings=w -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" \
      >"$work/$page.txt" 2>"$work/$page.err" || [ -s "$work/$page.err" ]; then
    cat "$work/$page.err" >&2
    fail "man -l $page.1.gz"
  fi
  grep -q "^NAME" "$work/$page.txt" || fail "$page(1) renders without its NAME section"
  grep -qF /usr/share/pdxbrowser/examples "$work/$page.txt" || fail "$page(1) does not name the installed sample tables"
done

bin=$root/usr/bin
for program in pdxexport pdxbrowser; do
  ! ldd "$bin/$program" | grep -q 'not found' || fail "$program misses a library: $(ldd "$bin/$program")"
  ! readelf -d "$bin/$program" | grep -qE 'RPATH|RUNPATH' || fail "$program carries a library path"
  ! grep -qF -- "$build" "$bin/$program" || fail "$program names the build folder $build"
  file "$bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
  # Debian's build flags and stripping: bound at start (relro, now), the
  # checked forms of the C library's functions (_FORTIFY_SOURCE), no
  # .comment section.
  # (Each output is read whole: grep -q would end the pipe early.)
  dynamic=$(readelf -d "$bin/$program")
  grep -qE 'FLAGS.*\bNOW\b|BIND_NOW' <<<"$dynamic" || fail "$program is not linked with -z now"
  segments=$(readelf -lW "$bin/$program")
  grep -q GNU_RELRO <<<"$segments" || fail "$program is not linked with -z relro"
  symbols=$(nm -D "$bin/$program")
  grep -qE '__[a-z_]+_chk\b' <<<"$symbols" || fail "$program calls no checked function (_FORTIFY_SOURCE)"
  sections=$(readelf -SW "$bin/$program")
  ! grep -qF ' .comment ' <<<"$sections" || fail "$program keeps its .comment section"
done

# The window starts from the installed files alone and runs until stopped.
rc=0
QT_QPA_PLATFORM=offscreen timeout 2 "$bin/pdxbrowser" >"$work/window.log" 2>&1 || rc=$?
[ "$rc" -eq 124 ] || { cat "$work/window.log" >&2; fail "the installed window ended with status $rc"; }

# The SQLite extension loads from the installed files and reads a table.
extension=$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/pdxbrowser/pdxsqlite.so
! ldd "$extension" | grep -q 'not found' || fail "pdxsqlite.so misses a library"
first_example=$(find "$root/usr/share/pdxbrowser/examples" -iname '*.db' | head -n 1)
if /usr/bin/python3 -c 'import sqlite3; sqlite3.Connection.enable_load_extension' 2>/dev/null \
    && [ -n "$first_example" ]; then
  /usr/bin/python3 -c 'import sqlite3, sys
con = sqlite3.connect(":memory:")
con.enable_load_extension(True)
con.load_extension(sys.argv[1])
con.execute("CREATE VIRTUAL TABLE t USING paradox(?)".replace("?", "'"'"'" + sys.argv[2].replace("'"'"'", "'"'"''"'"'") + "'"'"'"))
con.execute("SELECT count(*) FROM t").fetchone()' "$extension" "$first_example" \
    || fail "pdxsqlite.so does not load into Python's sqlite3"
fi

LC_ALL=C "$bin/pdxexport" --help >"$work/help.txt" || fail "pdxexport --help"
grep -q '^usage: pdxexport' "$work/help.txt" || fail "pdxexport --help prints no usage"
# The Japanese messages, found beside the installed program (share/locale
# seen from its bin folder), under a locale made here without root.
mkdir -p "$work/locales"
if localedef -c -i ja_JP -f UTF-8 "$work/locales/ja_JP.UTF-8" >/dev/null 2>&1 || [ -e "$work/locales/ja_JP.UTF-8/LC_CTYPE" ]; then
  rc=0
  LOCPATH=$work/locales LC_ALL=ja_JP.UTF-8 "$bin/pdxexport" "$root/usr/share/pdxbrowser/examples" >/dev/null 2>"$work/ja.txt" || rc=$?
  [ "$rc" -eq 2 ] && grep -qF '表が指定されていません' "$work/ja.txt" \
    || fail "the installed pdxexport speaks no Japanese under ja_JP.UTF-8 (status $rc): $(cat "$work/ja.txt")"
else
  echo "SKIP: localedef cannot make ja_JP.UTF-8: the Japanese messages are not run"
fi
examples=$root/usr/share/pdxbrowser/examples
mapfile -t tables < <("$bin/pdxexport" --list "$examples")
[ "${#tables[@]}" -ge 3 ] || fail "pdxexport --list finds ${#tables[@]} sample tables"
for table in "${tables[@]}"; do
  out=$work/$table.csv
  if "$bin/pdxexport" "$examples" "$table" "$out"; then
    [ "$(head -c 3 "$out" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$table.csv has no byte-order mark"
    [ "$(grep -c $'\r$' "$out")" -ge 2 ] || fail "$table.csv has no records with CR LF line ends"
  else
    fail "pdxexport exports no $table"
  fi
done
# A workbook, through the library the program opens when it needs it.
"$bin/pdxexport" --format xlsx "$examples" "${tables[0]}" "$work/t.xlsx" || fail "pdxexport writes no workbook"
[ "$(head -c 2 "$work/t.xlsx" 2>/dev/null)" = PK ] || fail "the workbook is no zip file"

if [ -n "$python_module" ]; then
  echo "== Python module"
  # The installed module, imported by the system's Python from the
  # temporary root, reads the installed sample tables.
  if ! PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import sys, pdxbrowser
folder = sys.argv[1]
tables = pdxbrowser.list_tables(folder)
assert tables, "no tables"
for name in tables:
    with pdxbrowser.open(folder + "/" + name) as t:
        assert len(list(t)) == len(t)
assert pdxbrowser.__doc__
' "$examples" >"$work/python.log" 2>&1; then
    cat "$work/python.log" >&2
    fail "the installed Python module cannot read the sample tables"
  fi
  file "$root/usr/lib/python3/dist-packages/$python_module" | grep -q ', stripped' || fail "the Python module is not stripped"
fi

echo "== bash completion"
# Completes in a shell with bash-completion loaded, as a user's login does.
complete_words() {
  PATH="$bin:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    compopt() { :; } # works only while readline completes a line
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _pdxexport pdxexport "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/pdxexport" "$@"
}
options=$(complete_words pdxexport --f)
[ "$options" = "$(printf '%s\n' --force --format)" ] || fail "pdxexport --f<Tab> gives '$options'"
formats=$(complete_words pdxexport --format s)
[ "$formats" = "$(printf '%s\n' sqlite sql)" ] || fail "pdxexport --format s<Tab> gives '$formats'"
mkdir -p "$work/here/sub dir"
folders=$(cd "$work/here" && complete_words pdxexport s)
[ "$folders" = "sub dir" ] || fail "pdxexport s<Tab> gives '$folders'"
names=$(complete_words pdxexport "$examples" "" | sort)
[ "$names" = "$(printf '%s\n' "${tables[@]}" | sort)" ] || fail "table names after a folder: '$names'"
names=$(complete_words pdxexport --force "$examples" "${tables[0]:0:1}")
grep -qxF -- "${tables[0]}" <<<"$names" || fail "table names from their first letter: '$names'"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "The package $(basename "$deb") passes every check."
