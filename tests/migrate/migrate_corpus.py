#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every table of the corpus that has an expected CSV, moved by pdxexport
into PostgreSQL and MariaDB (--to) and through SQL scripts for psql, mariadb
and sqlite3 (--format sql), then read back: the same rows as the CSV (exact
NUMERIC, dates, times, bytes), the primary key in the catalog; and the
structure (indexes, NOT NULL, DEFAULT, CHECK, FOREIGN KEY, comments) the
same in the catalog whether loaded directly or by the script (SQLite: the
script against the --format sqlite export).

Run under with_servers.sh, which starts the servers:
  with_servers.sh migrate_corpus.py PDXEXPORT CORPUS_DIR
"""
import csv
import functools
import io
import os
import re
import struct
import subprocess
import sys
import tempfile

PDXEXPORT, CORPUS = sys.argv[1], sys.argv[2]
csv.field_size_limit(sys.maxsize)
PG_DIR, PG_USER = os.environ["PDX_PG_SOCKDIR"], os.environ["PDX_PG_USER"]
MY_SOCK = os.environ["PDX_MY_SOCKET"]
failures = []


def run(cmd, input=None, **kw):
    # Bytes both ways: text mode would turn the values' CR LF into LF.
    r = subprocess.run(cmd, capture_output=True, input=None if input is None else input.encode("utf-8"), **kw)
    r.stdout = r.stdout.decode("utf-8")
    r.stderr = r.stderr.decode("utf-8", "replace")
    return r


def psql(db, sql, schema=None):
    env = dict(os.environ)
    if schema:
        env["PGOPTIONS"] = "-c search_path=" + schema
    r = run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", PG_DIR, "-U", PG_USER, "-d", db, "-c", sql], env=env)
    if r.returncode != 0:
        raise RuntimeError("psql: " + r.stderr)
    return r.stdout


def mariadb(sql, db=None, stdin=None):
    cmd = ["mariadb", "--no-defaults", "-S", MY_SOCK, "-u", "root", "-B"]
    if db:
        cmd.append(db)
    r = run(cmd + ([] if stdin is not None else ["-e", sql]), input=stdin)
    if r.returncode != 0:
        raise RuntimeError("mariadb: " + r.stderr)
    return r.stdout


def pg_uri(schema):
    return "postgresql:///pdx?host=%s&user=%s&options=-csearch_path%%3D%s" % (PG_DIR, PG_USER, schema)


def my_uri(db):
    return "mariadb://root@localhost/%s?socket=%s" % (db, MY_SOCK)


def tables_with_csv():
    """(folder, table name, expected csv path, key field count)"""
    out = []
    for root, _, files in os.walk(CORPUS):
        for f in sorted(files):
            if f.endswith(".expected.csv"):
                name = f[: -len(".expected.csv")]
                db = next(x for x in files if os.path.splitext(x)[0] == name and x.lower().endswith(".db"))
                with open(os.path.join(root, db), "rb") as h:
                    keys = struct.unpack_from("<H", h.read(0x25), 0x23)[0]
                out.append((root, name, os.path.join(root, f), keys))
    return out


def expected_rows(path):
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.reader(f))
    # A record whose one value is blank is an empty line.
    return rows[0], [r if r else [""] * len(rows[0]) for r in rows[1:]]


def norm_time(v):
    # HH:MM:SS[.fff] as the CSV writes it: milliseconds only when not 0.
    m = re.match(r"^(\d\d:\d\d:\d\d)(?:\.(\d+))?$", v)
    if not m:
        return v
    frac = ((m.group(2) or "") + "000")[:3]
    return m.group(1) + ("." + frac if frac != "000" else "")


def norm(v, kind):
    if v is None:
        return ""
    if kind == "bool":
        return {"t": "TRUE", "f": "FALSE", "1": "TRUE", "0": "FALSE", "TRUE": "TRUE", "FALSE": "FALSE"}.get(v, v)
    if kind == "float":
        try:
            return repr(float(v))
        except ValueError:
            return v
    if kind == "time":
        return norm_time(v)
    if kind == "timestamp" and len(v) > 11:
        return v[:11] + norm_time(v[11:])
    if kind == "hex":
        return v.upper()
    return v


def kind_of(data_type):
    t = data_type.lower()
    if t in ("boolean", "tinyint"):
        return "bool"
    if t in ("double precision", "double", "real"):
        return "float"
    if t.startswith("time") and "stamp" not in t:
        return "time"
    if t.startswith("timestamp") or t == "datetime":
        return "timestamp"
    if t in ("bytea", "longblob", "blob"):
        return "hex"
    return "text"


def compare(label, header, expected, got, kinds):
    exp = sorted(tuple(norm(v if v != "" else None, k) for v, k in zip(r, kinds)) for r in expected)
    have = sorted(tuple(norm(v, k) for v, k in zip(r, kinds)) for r in got)
    if len(exp) != len(have):
        failures.append("%s: %d rows, expected %d" % (label, len(have), len(exp)))
        return
    for a, b in zip(exp, have):
        if a != b:
            diff = [(header[i], x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y]
            failures.append("%s: row differs: %s" % (label, diff[:3]))
            return


@functools.lru_cache(maxsize=None)
def pg_catalog(schema):
    """table -> ([(column, data type)], primary key columns), in one call:
    each psql starts a server process, which a loaded machine makes slow."""
    out = psql("pdx", "COPY (SELECT c.table_name, c.column_name, c.data_type, (SELECT count(*) FROM pg_index i "
               "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) WHERE i.indisprimary AND "
               "i.indrelid = format('%%I.%%I', c.table_schema, c.table_name)::regclass AND a.attname = c.column_name) "
               "FROM information_schema.columns c WHERE c.table_schema = '%s' ORDER BY c.table_name, "
               "c.ordinal_position) TO STDOUT (FORMAT csv)" % schema)
    tables = {}
    for table, column, dt, pk in csv.reader(io.StringIO(out)):
        cols, keys = tables.setdefault(table, ([], []))
        cols.append((column, dt))
        if pk != "0":
            keys.append(column)
    return tables


def pg_read(schema, table):
    cols, keys = pg_catalog(schema)[table]
    exprs = []
    for name, dt in cols:
        q = '"%s"' % name.replace('"', '""')
        exprs.append("upper(encode(%s, 'hex'))" % q if dt == "bytea" else q)
    out = psql("pdx", 'COPY (SELECT %s FROM %s."%s") TO STDOUT (FORMAT csv, FORCE_QUOTE *)'
               % (", ".join(exprs), schema, table.replace('"', '""')))
    rows = [[None if v == "" else v for v in r] or [None] for r in csv.reader(io.StringIO(out))]
    # FORCE_QUOTE quotes every value but NULL: an unquoted empty field is NULL.
    raw = list(csv.reader(io.StringIO(out), quoting=csv.QUOTE_NONE))
    for r, q in zip(rows, raw):
        for i, v in enumerate(q):
            if v == '""':
                r[i] = ""
    return [c[0] for c in cols], [kind_of(c[1]) for c in cols], rows, len(keys)


@functools.lru_cache(maxsize=None)
def my_catalog(db):
    out = mariadb("SELECT c.table_name, c.column_name, c.data_type, c.column_type, c.column_key FROM "
                  "information_schema.columns c WHERE c.table_schema = '%s' ORDER BY c.table_name, "
                  "c.ordinal_position" % db).split("\n")[1:-1]
    tables = {}
    for line in out:
        table, column, dt, ct, key = line.split("\t")
        cols, keys = tables.setdefault(table, ([], []))
        cols.append((column, dt, ct))
        if key == "PRI":
            keys.append(column)
    return tables


def my_read(db, table):
    cols, keys = my_catalog(db)[table]
    exprs = []
    for name, dt, ct in cols:
        q = "`%s`" % name.replace("`", "``")
        exprs.append("HEX(%s)" % q if dt == "longblob" else "HEX(CAST(%s AS CHAR))" % q)
    out = mariadb("SELECT %s FROM `%s`" % (", ".join(exprs), table.replace("`", "``")), db).split("\n")[1:-1]
    rows = [[None if v == "NULL" else v if dt == "longblob" else bytes.fromhex(v).decode("utf-8")
             for v, (_, dt, _) in zip(line.split("\t"), cols)] for line in out]
    kinds = ["bool" if ct == "tinyint(1)" else kind_of(dt) for _, dt, ct in cols]
    return [c[0] for c in cols], kinds, rows, len(keys)


def sqlite_read(path, table, header):
    q = '"%s"' % table.replace('"', '""')
    info = run(["sqlite3", "-csv", path, "PRAGMA table_info(%s)" % q]).stdout
    cols = list(csv.reader(io.StringIO(info)))
    exprs = ["hex(\"%s\")" % c[1] if c[2] == "BLOB" else "quote(\"%s\")" % c[1] for c in cols]
    out = run(["sqlite3", "-csv", path, "SELECT %s FROM %s" % (", ".join(exprs), q)]).stdout
    rows = []
    for r in csv.reader(io.StringIO(out)):
        r = r or [""]
        vals = []
        for c, v in zip(cols, r):
            if c[2] == "BLOB":
                vals.append(v or None)
            elif v == "NULL":
                vals.append(None)
            elif v.startswith("'"):
                vals.append(v[1:-1].replace("''", "'"))
            else:
                vals.append(v)
        rows.append(vals)
    kinds = ["float" if c[2] == "REAL" else "hex" if c[2] == "BLOB" else "text" for c in cols]
    keys = sum(1 for c in cols if c[5] != "0")
    return [c[1] for c in cols], kinds, rows, keys


def fix_sqlite_bools(expected, kinds, rows):
    # SQLite keeps Logical as 1 / 0.
    for i in range(len(kinds)):
        if any(r[i] in ("TRUE", "FALSE") for r in expected):
            kinds[i] = "bool"


def check(label, header, expected, keys, read):
    try:
        names, kinds, rows, pk = read()
    except Exception as e:  # noqa: BLE001
        failures.append("%s: cannot read back: %s" % (label, e))
        return
    if names != header:
        failures.append("%s: columns %s, expected %s" % (label, names, header))
        return
    if pk != keys:
        failures.append("%s: %d primary key columns, expected %d" % (label, pk, keys))
    compare(label, header, expected, rows, kinds)


def pg_structure(schema):
    """The structure of a schema's tables as lines, the schema's name left out."""
    out = psql("pdx", "COPY (SELECT tablename || ' ' || indexdef FROM pg_indexes WHERE schemaname = '{s}' "
               "UNION ALL SELECT r.relname || ' ' || c.conname || ' ' || pg_get_constraintdef(c.oid) "
               "FROM pg_constraint c JOIN pg_class r ON r.oid = c.conrelid JOIN pg_namespace n ON "
               "n.oid = r.relnamespace WHERE n.nspname = '{s}' "
               "UNION ALL SELECT table_name || ' ' || column_name || ' ' || is_nullable || ' ' || "
               "coalesce(column_default, '') FROM information_schema.columns WHERE table_schema = '{s}' "
               "UNION ALL SELECT r.relname || ' ' || d.objsubid || ' ' || d.description FROM pg_description d "
               "JOIN pg_class r ON r.oid = d.objoid JOIN pg_namespace n ON n.oid = r.relnamespace "
               "WHERE n.nspname = '{s}' ORDER BY 1) TO STDOUT".format(s=schema))
    return sorted(line.replace(schema + ".", "") for line in out.splitlines())


def my_structure(db):
    out = mariadb("SELECT concat_ws(' ', table_name, index_name, non_unique, seq_in_index, column_name, "
                  "collation, sub_part) FROM information_schema.statistics WHERE table_schema = '{d}' "
                  "UNION ALL SELECT concat_ws(' ', table_name, column_name, is_nullable, column_default, "
                  "column_comment) FROM information_schema.columns WHERE table_schema = '{d}' "
                  "UNION ALL SELECT concat_ws(' ', table_name, constraint_name, check_clause) FROM "
                  "information_schema.check_constraints WHERE constraint_schema = '{d}' "
                  "UNION ALL SELECT concat_ws(' ', table_name, constraint_name, referenced_table_name, "
                  "update_rule) FROM information_schema.referential_constraints WHERE constraint_schema = '{d}'"
                  .format(d=db)).split("\n")[1:-1]
    return sorted(out)


def sqlite_structure(path):
    """Indexes, foreign keys and each column's NOT NULL, default and place
    in the primary key."""
    out = run(["sqlite3", path, "SELECT 'index ' || sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
               "UNION ALL SELECT 'fk ' || m.name || ' ' || f.\"from\" || ' ' || f.\"table\" || ' ' || f.\"to\" || ' ' || "
               "f.on_update FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
               "UNION ALL SELECT 'column ' || m.name || ' ' || c.name || ' ' || c.\"notnull\" || ' ' || "
               "coalesce(c.dflt_value, '') || ' pk ' || c.pk FROM sqlite_master m JOIN pragma_table_info(m.name) c "
               "WHERE m.type = 'table' ORDER BY 1"]).stdout
    return sorted(out.splitlines())


def sqlite_links_hold(path):
    """With PRAGMA foreign_keys=ON: foreign_key_check finds nothing, and a
    row of each child written again (an update of its link columns to
    themselves, a copy of it inserted) meets no "foreign key mismatch" (a
    master without a key to refer to). Returns what failed ("" none)."""
    children = run(["sqlite3", "-separator", "|", path,
                    "SELECT DISTINCT m.name, f.\"from\" FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f "
                    "WHERE m.type = 'table'"]).stdout.splitlines()
    script = "PRAGMA foreign_keys=ON;\nPRAGMA foreign_key_check;\n"
    for line in children:
        table, column = line.split("|", 1)
        t, c = '"%s"' % table.replace('"', '""'), '"%s"' % column.replace('"', '""')
        script += "UPDATE %s SET %s = %s WHERE rowid = (SELECT min(rowid) FROM %s);\n" % (t, c, c, t)
        script += "INSERT INTO %s SELECT * FROM %s LIMIT 1;\n" % (t, t)
    p = run(["sqlite3", path], input=script)
    problems = [l for l in (p.stdout + p.stderr).splitlines()
                if "UNIQUE constraint failed" not in l and "NOT NULL constraint failed" not in l]
    if not children:
        problems.append("no foreign key in the export")
    return "; ".join(problems)


def load_folder(folder, schema, work):
    """Every table of `folder` into the schema and database `schema` (--to)
    and `schema`s (the scripts, and the SQLite file `schema`.sqlite).
    Returns the failures of each way, by way."""
    psql("pdx", "CREATE SCHEMA %s; CREATE SCHEMA %ss" % (schema, schema))
    mariadb("CREATE DATABASE %s CHARACTER SET utf8mb4; CREATE DATABASE %ss CHARACTER SET utf8mb4" % (schema, schema))
    failed = {}
    for way, target in (("--to postgresql", pg_uri(schema)), ("--to mariadb", my_uri(schema))):
        r = run([PDXEXPORT, "--to", target, "--all", folder])
        if r.returncode != 0:
            failed[way] = r.stderr
    for dialect in ("postgresql", "mysql", "sqlite"):
        way = "%s script" % dialect
        script = os.path.join(work, "%s.%s.sql" % (schema, dialect))
        r = run([PDXEXPORT, "--format", "sql", "--dialect", dialect, folder, script])
        if r.returncode != 0:
            failed[way] = r.stderr
            continue
        with open(script, encoding="utf-8", newline="") as f:
            text = f.read()
        if dialect == "postgresql":
            env = dict(os.environ, PGOPTIONS="-c search_path=%ss" % schema)
            p = run(["psql", "-X", "-q", "-h", PG_DIR, "-U", PG_USER, "-d", "pdx", "-f", script], env=env)
        elif dialect == "mysql":
            p = run(["mariadb", "--no-defaults", "-S", MY_SOCK, "-u", "root", schema + "s"], input=text)
        else:
            p = run(["sqlite3", "-bail", os.path.join(work, schema + ".sqlite")], input=text)
        if p.returncode != 0 or "ERROR" in p.stderr or "Error" in p.stderr:
            failed[way] = p.stderr[:500]
    r = run([PDXEXPORT, "--format", "sqlite", "--all", folder, os.path.join(work, schema + ".export.sqlite")])
    if r.returncode != 0:
        failed["--format sqlite"] = r.stderr
    # The scripts make the same structure as the direct loads.
    for way, direct, script in (
            ("postgresql script", lambda: pg_structure(schema), lambda: pg_structure(schema + "s")),
            ("mysql script", lambda: my_structure(schema), lambda: my_structure(schema + "s")),
            ("sqlite script", lambda: sqlite_structure(os.path.join(work, schema + ".export.sqlite")),
             lambda: sqlite_structure(os.path.join(work, schema + ".sqlite")))):
        if way in failed or "--format sqlite" in failed:
            continue
        a, b = direct(), script()
        if a != b:
            failed[way + " structure"] = "direct load %s, script %s" % (
                [x for x in a if x not in b], [x for x in b if x not in a])
        if way == "sqlite script" and os.path.basename(folder) == "joins":
            why = sqlite_links_hold(os.path.join(work, schema + ".export.sqlite"))
            if why:
                failed["--format sqlite links"] = why
        if os.path.basename(folder) == "joins" and not any("FOREIGN KEY" in x or x.startswith("fk ") or
                                                           "CASCADE" in x for x in a):
            failed[way + " structure"] = "no foreign key in joins: %s" % a
    return failed


def main():
    tables = [t for t in tables_with_csv() if len(sys.argv) < 4 or sys.argv[3] in t[2]]
    work = tempfile.mkdtemp()
    folders = sorted(set(t[0] for t in tables))
    schemas = {f: "f%d_%d" % (os.getpid(), i) for i, f in enumerate(folders)}
    failed = {f: load_folder(f, schemas[f], work) for f in folders}
    for folder, name, csv_path, keys in tables:
        header, expected = expected_rows(csv_path)
        label = os.path.relpath(csv_path, CORPUS)
        schema = schemas[folder]
        ways = (("--to postgresql", lambda: pg_read(schema, name)),
                ("--to mariadb", lambda: my_read(schema, name)),
                ("postgresql script", lambda: pg_read(schema + "s", name)),
                ("mysql script", lambda: my_read(schema + "s", name)),
                ("sqlite script", lambda: sqlite_read(os.path.join(work, schema + ".sqlite"), name, header)))
        for way, reader in ways:
            if way in failed[folder]:
                continue
            if way == "sqlite script":
                names, kinds, rows, pk = reader()
                fix_sqlite_bools(expected, kinds, rows)
                if pk != keys:
                    failures.append("%s (%s): %d primary key columns, expected %d" % (label, way, pk, keys))
                compare("%s (%s)" % (label, way), header, expected, rows, kinds)
            else:
                check("%s (%s)" % (label, way), header, expected, keys, reader)
    for folder in folders:
        for way, why in failed[folder].items():
            failures.append("%s: %s failed: %s" % (os.path.relpath(folder, CORPUS), way, why))
    print("%d tables checked in %d folders" % (len(tables), len(folders)))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
