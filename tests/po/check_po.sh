#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Keeps the translations of pdxexport's messages complete: extracts the
# messages from the sources as they are now (po/extract.sh) and fails when
# a message is missing from a po/LANG.po, or is there untranslated or fuzzy,
# or when msgfmt --check finds fault with a catalogue (a translated format
# whose values differ from its message's, a bad header).
#
#   check_po.sh SOURCE_DIR
set -euo pipefail

src=$1
for tool in xgettext msgfmt msgcmp; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (Debian package gettext)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$src/po/extract.sh" "$work/pdxexport.pot"
[ "$(grep -c '^msgid ' "$work/pdxexport.pot")" -gt 100 ] || { echo "FAIL: the extraction found almost no messages"; exit 1; }

failures=0
shopt -s nullglob
catalogues=("$src"/po/*.po)
[ "${#catalogues[@]}" -gt 0 ] || { echo "FAIL: no catalogue in $src/po"; exit 1; }
for po in "${catalogues[@]}"; do
  lang=$(basename "$po" .po)
  # Every message of the sources, translated: msgcmp takes untranslated
  # and fuzzy entries of the catalogue for missing ones.
  if ! msgcmp "$po" "$work/pdxexport.pot" 2>"$work/$lang.cmp"; then
    cat "$work/$lang.cmp"
    echo "FAIL: $lang.po lacks translations of the messages above"
    failures=$((failures + 1))
  fi
  if ! msgfmt --check --statistics -o /dev/null "$po" 2>"$work/$lang.fmt"; then
    cat "$work/$lang.fmt"
    echo "FAIL: msgfmt --check finds fault with $lang.po"
    failures=$((failures + 1))
  fi
  if grep -qE 'fuzzy|untranslated' "$work/$lang.fmt"; then
    cat "$work/$lang.fmt"
    echo "FAIL: $lang.po has fuzzy or untranslated messages"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "OK: ${#catalogues[@]} catalogue(s) translate every message"
