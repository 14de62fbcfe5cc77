#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Extracts pdxexport's messages into a template with xgettext.
#
#   po/extract.sh OUTPUT.pot
#
# The messages: pdxexport's own (cli/) and those of the engine's rooms it
# prints (db/files, db/format, db/output), marked by tr(), trf(), trn(),
# trnf(), message() and N_() (db/files/i18n.h). The build's target
# pdxexport-pot writes po/pdxexport.pot with it; tests/po/check_po.sh
# compares a fresh extraction with po/ja.po.
set -euo pipefail

output=$1
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mapfile -t sources < <(ls cli/*.cpp db/files/*.cpp db/format/*.cpp db/output/*.cpp | LC_ALL=C sort)
xgettext --language=C++ --from-code=UTF-8 --sort-by-file --no-wrap \
  --package-name=pdxexport --msgid-bugs-address=maintainers@users.noreply.c-seed-b49544d5.example \
  --keyword= --keyword=tr --keyword=trf --keyword=message \
  --keyword=trn:1,2 --keyword=trnf:1,2 --keyword=N_ \
  --flag=trf:1:c-format --flag=message:1:c-format --flag=trnf:1:c-format --flag=trnf:2:c-format \
  --add-comments=TRANSLATORS: \
  --output="$output" "${sources[@]}"
