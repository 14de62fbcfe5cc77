#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders man pages as man(1) shows them, with every warning of groff on
# (man --warnings=w: groff -ww), at a terminal's usual width and at a wide
# one, and fails on any warning or a page without the sections every page
# of the project has.
#
#   check_man.sh PAGE...
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for page in "$@"; do
  name=$(basename "$page")
  for width in 80 132; do
    if ! MANWIDTH=$width man --warnings=w -E UTF-8 -l "$page" >"$work/text" 2>"$work/err" \
        || [ -s "$work/err" ]; then
      sed 's/^/  /' "$work/err" >&2
      fail "$name at width $width: man reports warnings"
    fi
  done
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    # Examples are of commands to type: the window has none beyond its
    # two options.
    [ "$section" = EXAMPLES ] && [ "$name" = pdxbrowser.1 ] && continue
    grep -qx "$section" "$work/text" || fail "$name has no section $section"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "The man pages render without a warning."
