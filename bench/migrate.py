#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of pdxexport --to against the servers' own loaders fed with our
output, on the same servers in the same run: on the 1,000,000-record table
of bench/gentable, and on a folder of 2,000 small tables (gentable --tables).

    tests/migrate/with_servers.sh bench/migrate.py [--build build-bench] [--gentable PATH]
        [--records 1000000] [--tables 2000] [--small-records 10] [--runs 3] [--inserts]
        [--only 1m|small] [--skip REGEX] [--no-results]

PostgreSQL: pdxexport --to postgresql:// (COPY fed as the records are read)
against our CSV followed by psql's \\copy, pgloader loading our CSV, and
pgloader loading our --format sqlite export. MariaDB: pdxexport --to
mariadb:// (LOAD DATA LOCAL fed the same way) against our CSV followed by
LOAD DATA LOCAL INFILE through the mariadb client (--inserts: also our
MySQL script's multi-row INSERTs through it). Each figure is the median of
--runs runs of wall time and of CPU time (user + system of every process of
the way, servers not counted), and the largest peak memory of our
pdxexport. The servers are with_servers.sh's (PDX_PG_SOCKDIR,
PDX_MY_SOCKET). Writes bench/RESULTS-migrate.md unless --no-results.
Nothing here fails on a time."""
import argparse
import datetime
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "bench", "work")


def run(cmd, env=None, stdin=None):
    """Wall time, CPU time (user + system) and peak RSS (KiB) of one process."""
    memfile = os.path.join(WORK, ".mem")
    t0 = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", memfile] + cmd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env, stdin=stdin)
    wall = time.perf_counter() - t0
    with open(memfile) as f:
        user, system, rss = f.read().split()[-3:]
    return Cost(wall, float(user) + float(system), int(rss))


class Cost:
    """What a way cost: wall and CPU seconds, peak memory (KiB) of pdxexport."""

    def __init__(self, wall=0.0, cpu=0.0, rss=0):
        self.wall, self.cpu, self.rss = wall, cpu, rss

    def __add__(self, other):
        return Cost(self.wall + other.wall, self.cpu + other.cpu, max(self.rss, other.rss))


def other(cost):
    """A step of another program: its time counts, its memory is not ours."""
    return Cost(cost.wall, cost.cpu, 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--gentable", default=None)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--records", type=int, default=1000000)
    ap.add_argument("--tables", type=int, default=2000)
    ap.add_argument("--small-records", type=int, default=10)
    ap.add_argument("--inserts", action="store_true")
    ap.add_argument("--only", choices=("1m", "small"))
    ap.add_argument("--skip", default=None, help="a regular expression of ways left out")
    ap.add_argument("--no-results", action="store_true")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    pdxexport = os.path.join(build, "cli", "pdxexport")
    gentable = args.gentable or os.path.join(build, "bench", "gentable")
    pgdir, pguser, mysock = os.environ["PDX_PG_SOCKDIR"], os.environ["PDX_PG_USER"], os.environ["PDX_MY_SOCKET"]
    n = args.records
    big = f"T{n}"
    folder = os.path.join(WORK, "tables")
    os.makedirs(folder, exist_ok=True)
    if not os.path.exists(os.path.join(folder, big + ".DB")):
        print(f"generating {big}", flush=True)
        subprocess.run([gentable, folder, big, str(n)], check=True)
    small = os.path.join(WORK, f"small{args.tables}")
    if not os.path.isdir(small):
        print(f"generating {args.tables} tables", flush=True)
        os.makedirs(small)
        subprocess.run([gentable, small, "T", str(args.small_records), "--tables", str(args.tables)], check=True)
    out = os.path.join(WORK, "migrate")
    os.makedirs(out, exist_ok=True)
    os.chmod(out, 0o755)

    psql = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pgdir, "-U", pguser, "-d", "pdx"]
    mariadb = ["mariadb", "--no-defaults", "-S", mysock, "-u", "root", "--local-infile=1", "pdx"]
    pg_uri = f"postgresql:///pdx?host={pgdir}&user={pguser}"
    my_uri = f"mariadb://root@localhost/pdx?socket={mysock}"
    pgloader_uri = f"postgresql://{pguser}@unix:{pgdir}:5432/pdx"

    def sql_pg(s):
        subprocess.run(psql + ["-c", s], check=True, stdout=subprocess.DEVNULL)

    def sql_my(s):
        subprocess.run(mariadb + ["-e", s], check=True)

    def fresh():
        sql_pg("DROP SCHEMA public CASCADE; CREATE SCHEMA public")
        sql_my("DROP DATABASE pdx; CREATE DATABASE pdx CHARACTER SET utf8mb4")

    def script(dialect, src, names):
        """Our script's CREATE TABLEs and what follows the data, apart."""
        text = subprocess.run([pdxexport, "--format", "sql", "--dialect", dialect, src] + names + ["-"],
                              capture_output=True, check=True).stdout.decode("utf-8")
        create, after, keep = [], [], None
        for line in text.splitlines():
            if line.startswith("CREATE TABLE"):
                keep = create
            elif line.startswith(("ALTER TABLE", "CREATE INDEX", "CREATE UNIQUE INDEX")):
                after.append(line)
            if keep is not None:
                keep.append(line)
                if line.startswith(");") or line.startswith(") ENGINE"):
                    keep = None
        return "\n".join(create) + "\n", "\n".join(after)

    figures = {}
    expected_rows = 0

    def rows_loaded(label):
        """The rows of every table of the database the way loaded into."""
        if "MariaDB" in label:
            tables = subprocess.run(mariadb + ["-N", "-e", "SELECT table_name FROM information_schema.tables "
                                               "WHERE table_schema = 'pdx'"], capture_output=True, text=True,
                                    check=True).stdout.split()
            counts = subprocess.run(mariadb + ["-N"], input="".join(f"SELECT count(*) FROM `{t}`;\n" for t in tables),
                                    capture_output=True, text=True, check=True).stdout.split()
            return sum(int(c) for c in counts)
        q = ("SELECT coalesce(sum((xpath('/row/c/text()', query_to_xml(format('SELECT count(*) AS c FROM %I.%I', "
             "schemaname, tablename), false, true, '')))[1]::text::bigint), 0) FROM pg_tables WHERE schemaname "
             "NOT IN ('pg_catalog', 'information_schema')")
        return int(subprocess.run(psql + ["-t", "-A", "-c", q], capture_output=True, text=True,
                                  check=True).stdout.strip())

    def measure(label, fn):
        if args.skip and re.search(args.skip, label):
            return
        costs = []
        for _ in range(args.runs):
            fresh()
            try:
                costs.append(fn())
                loaded = rows_loaded(label)
                if loaded != expected_rows:
                    figures[label] = None
                    print(f"{label}: failed: {loaded} rows loaded of {expected_rows}", flush=True)
                    return
            except subprocess.CalledProcessError as e:
                figures[label] = None
                print(f"{label}: failed: {' '.join(map(str, e.cmd[5:]))[:200]}", flush=True)
                return
        c = Cost(statistics.median(x.wall for x in costs), statistics.median(x.cpu for x in costs),
                 max(x.rss for x in costs))
        figures[label] = c
        print(f"{label}: {c.wall:.2f} s wall, {c.cpu:.2f} s CPU, peak {c.rss / 1024:.1f} MiB", flush=True)

    def timed_sql(argv, text):
        path = os.path.join(out, ".step.sql")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        with open(path, "rb") as f:
            return other(run(argv, stdin=f))

    def csv_export(src, names):
        if names:
            return run([pdxexport, "--encoding", "utf-8-nobom", "--eol", "lf", "--force", src, names[0],
                        os.path.join(out, names[0] + ".csv")])
        return run([pdxexport, "--encoding", "utf-8-nobom", "--eol", "lf", "--force", "--all", src, out])

    def tables_of(src, names):
        return names or sorted(f[:-3] for f in os.listdir(src) if f.upper().endswith(".DB"))

    for key, src, names, what in (("1m", folder, [big], f"{n:,}-record table"),
                                  ("small", small, [], f"{args.tables:,} tables of {args.small_records} records")):
        if args.only and args.only != key:
            continue
        every = ["--all"] if not names else []
        expected_rows = sum(int(x.split("\t")[-1]) for x in subprocess.run(
            [pdxexport, "--count", "--all", src], capture_output=True, text=True, check=True).stdout.splitlines()
            if not names or x.split("\t")[0] in names)

        def pg_direct():
            return run([pdxexport, "--to", pg_uri] + every + [src] + names)

        # The tables as pdxexport makes them, for the servers' own loaders,
        # and what follows the data as pdxexport does it.
        def pg_copy_of_csv():
            create, after = script("postgresql", src, names)
            c = csv_export(src, names) + timed_sql(psql, create)
            copies = "".join(f"\\copy \"{t}\" FROM '{os.path.join(out, t + '.csv')}' WITH (FORMAT csv, HEADER true)\n"
                             for t in tables_of(src, names))
            return c + timed_sql(psql, copies) + timed_sql(psql, after + "\n")

        def pgloader_csv():
            create, after = script("postgresql", src, names)
            c = csv_export(src, names) + timed_sql(psql, create)
            loads = "".join(f"LOAD CSV FROM '{os.path.join(out, t + '.csv')}' INTO {pgloader_uri} "
                            f"TARGET TABLE '\"{t}\"' WITH skip header = 1, fields optionally enclosed by '\"', "
                            f"fields escaped by double-quote, fields terminated by ',';\n"
                            for t in tables_of(src, names))
            path = os.path.join(out, "load.pgloader")
            with open(path, "w", encoding="utf-8") as f:
                f.write(loads)
            return c + other(run(["pgloader", "--quiet", path])) + timed_sql(psql, after + "\n")

        def pgloader_sqlite():
            db = os.path.join(out, "t.sqlite")
            if os.path.exists(db):
                os.remove(db)
            c = run([pdxexport, "--format", "sqlite"] + (["--all"] if not names else []) + [src] + names + [db])
            return c + other(run(["pgloader", "--quiet", db, pgloader_uri]))

        def my_direct():
            return run([pdxexport, "--to", my_uri] + every + [src] + names)

        # One transaction for the whole run, as the client's load below has.
        def my_direct_one_transaction():
            return run([pdxexport, "--to", my_uri, "--single-transaction"] + every + [src] + names)

        def my_load_of_csv():
            create, after = script("mysql", src, names)
            c = csv_export(src, names) + timed_sql(mariadb, create)
            loads = "".join(f"LOAD DATA LOCAL INFILE '{os.path.join(out, t + '.csv')}' INTO TABLE `{t}` "
                            f"CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' "
                            f"LINES TERMINATED BY '\\n' IGNORE 1 LINES;\n" for t in tables_of(src, names))
            return c + timed_sql(mariadb, "SET SESSION sql_mode='NO_AUTO_VALUE_ON_ZERO'; START TRANSACTION;\n"
                                 + loads + "COMMIT;\n" + after + "\n")

        # The multi-row INSERTs of the MySQL script, through the client.
        def my_inserts():
            path = os.path.join(out, "t.mysql.sql")
            c = run([pdxexport, "--format", "sql", "--dialect", "mysql", "--force", src] + names + [path])
            with open(path, "rb") as f:
                return c + other(run(mariadb, stdin=f))

        measure(f"{what}: PostgreSQL: pdxexport --to", pg_direct)
        measure(f"{what}: PostgreSQL: CSV export + psql \\copy", pg_copy_of_csv)
        measure(f"{what}: PostgreSQL: CSV export + pgloader", pgloader_csv)
        measure(f"{what}: PostgreSQL: --format sqlite + pgloader", pgloader_sqlite)
        measure(f"{what}: MariaDB: pdxexport --to", my_direct)
        measure(f"{what}: MariaDB: pdxexport --to --single-transaction", my_direct_one_transaction)
        measure(f"{what}: MariaDB: CSV export + mariadb LOAD DATA LOCAL", my_load_of_csv)
        if args.inserts:
            measure(f"{what}: MariaDB: --format sql --dialect mysql + mariadb (multi-row INSERTs)", my_inserts)

    lines = ["| way | wall (s) | CPU (s) | pdxexport peak (MiB) |", "|---|---:|---:|---:|"]
    for label, c in figures.items():
        if c is None:
            lines.append(f"| {label} | failed | | |")
        else:
            lines.append(f"| {label} | {c.wall:.2f} | {c.cpu:.2f} | {c.rss / 1024:.1f} |")
    print("\n".join(lines))
    if not args.no_results:
        with open(os.path.join(ROOT, "bench", "RESULTS-migrate.md"), "w") as f:
            f.write("# Benchmark results: loading into database servers\n\n")
            f.write(f"Run on {datetime.date.today().isoformat()}, {os.cpu_count()} cores, median of {args.runs} "
                    f"run(s) of wall and of CPU time (user + system of our and the clients' processes, not the "
                    f"servers'); the servers of tests/migrate/with_servers.sh (Unix sockets, no fsync). Peak "
                    f"memory: pdxexport's. Made by `bench/migrate.py`.\n\n")
            f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
