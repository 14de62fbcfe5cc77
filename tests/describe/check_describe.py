#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Checks that a document of `pdxexport --describe` follows the layout the
# README gives ("Describing tables"), member by member and type by type.
#
#   check_describe.py FILE.json
#
# Exit status 0 when it does; otherwise each difference on a line and 1.
import json
import sys

errors = []

STR, INT, BOOL, NULL = str, int, bool, type(None)


def fail(where, what):
    errors.append(f"{where}: {what}")


def is_type(value, types):
    if not isinstance(types, tuple):
        types = (types,)
    # bool is an int in Python: keep them apart.
    if isinstance(value, bool):
        return BOOL in types
    return isinstance(value, types)


def members(where, obj, required, optional=None):
    """obj has exactly the members of `required` (name -> type or checker)
    and any of `optional`."""
    optional = optional or {}
    if not isinstance(obj, dict):
        fail(where, f"not an object: {obj!r}")
        return
    for name, kind in required.items():
        if name not in obj:
            fail(where, f"member {name!r} missing")
            continue
        check(f"{where}.{name}", obj[name], kind)
    for name, value in obj.items():
        if name in required:
            continue
        if name in optional:
            check(f"{where}.{name}", value, optional[name])
        else:
            fail(where, f"member {name!r} not in the layout")


def check(where, value, kind):
    if callable(kind) and not isinstance(kind, type):
        kind(where, value)
    elif not is_type(value, kind):
        fail(where, f"{value!r} is not {kind}")


def array_of(kind):
    def checker(where, value):
        if not isinstance(value, list):
            fail(where, "not an array")
            return
        for i, v in enumerate(value):
            check(f"{where}[{i}]", v, kind)
    return checker


def one_of(*values):
    def checker(where, value):
        if value not in values:
            fail(where, f"{value!r} is none of {values}")
    return checker


def nullable(kind):
    def checker(where, value):
        if value is not None:
            check(where, value, kind)
    return checker


def obj(required, optional=None):
    def checker(where, value):
        members(where, value, required, optional)
    return checker


def hex_string(where, value):
    if not isinstance(value, str) or len(value) % 2 or any(c not in "0123456789ABCDEF" for c in value):
        fail(where, f"{value!r} is not uppercase hexadecimal")


field_ref = (STR, INT)  # a field's name, or its number when the other table cannot be read
table_ref = obj({"stored": STR, "table": nullable(STR)})

field = obj({"name": STR, "type": STR, "type_letter": STR, "size": nullable(INT),
             "decimals": nullable(INT), "bytes": INT})
index = obj({"name": STR, "file": STR,
             "fields": array_of(obj({"name": STR, "descending": BOOL})),
             "composite": BOOL, "unique": BOOL, "case_insensitive": BOOL, "descending": BOOL,
             "maintained": BOOL, "options": INT})
rule = obj({"field": STR, "required": BOOL, "minimum": nullable(STR), "maximum": nullable(STR),
            "default": nullable(STR), "picture": nullable(STR),
            "lookup": nullable(obj({"table": table_ref,
                                    "fill": one_of("all_corresponding_fields", "this_field"),
                                    "help": BOOL}))})
update = one_of("cascade", "prohibit")
reference = obj({"name": STR, "fields": array_of(STR), "master": table_ref,
                 "master_fields": array_of(field_ref), "update": update, "index": nullable(STR)})
dependent = obj({"name": STR, "child": table_ref, "child_fields": array_of(field_ref),
                 "fields": array_of(STR), "update": update, "index": nullable(STR)})
unknown = obj({"file": STR, "offset": INT, "length": INT, "part": STR, "hex": hex_string})
finding = obj({"kind": STR, "records_lost": INT, "detail": STR},
              {"block": INT, "first_record": INT, "field": STR})

table = {
    "name": STR, "file": STR, "version_id": INT, "format": one_of("3.0", "3.5", "4.x", "5.x", "7.x"),
    "code_page": INT, "protected": BOOL, "record_count": INT, "fields": array_of(field),
    "primary_key": nullable(obj({"fields": array_of(STR), "file": nullable(STR)})),
    "indexes": array_of(index), "rules": array_of(rule), "references": array_of(reference),
    "dependents": array_of(dependent), "next_auto_increment": nullable(INT),
    "validity_file": nullable(obj({"file": STR, "version": INT})),
    "structure_files": array_of(STR), "unknown_bytes": array_of(unknown), "findings": array_of(finding),
}


def table_checker(where, value):
    if isinstance(value, dict) and "error" in value:
        members(where, value, {"name": STR, "file": STR, "error": STR})
    else:
        members(where, value, table)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    members("$", doc, {"pdxbrowser_describe": one_of(1), "folder": STR, "tables": array_of(table_checker)})
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
