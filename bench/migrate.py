#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of pdxexport --to on the 1,000,000-record table, against the
servers' own loaders fed with our CSV, on the same servers in the same run.

    tests/migrate/with_servers.sh bench/migrate.py [--build build-bench] [--gentable PATH]
        [--records 1000000] [--runs 1] [--no-results]

Figures (wall time, peak memory of pdxexport): pdxexport --to postgresql://
(COPY fed as the records are read) against our CSV export followed by psql's
\\copy of it; pdxexport --to mariadb:// (LOAD DATA LOCAL fed the same way)
against the CSV followed by LOAD DATA LOCAL INFILE through the mariadb
client, and against our MySQL script's multi-row INSERTs through it. The servers
are with_servers.sh's (PDX_PG_SOCKDIR, PDX_MY_SOCKET). Writes
bench/RESULTS-migrate.md unless --no-results. Nothing here fails on a time."""
import argparse
import datetime
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "bench", "work")


def run(cmd, env=None, stdin=None):
    """Wall time and peak RSS (KiB) of one process."""
    memfile = os.path.join(WORK, ".mem")
    t0 = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", memfile] + cmd, check=True, stdout=subprocess.DEVNULL,
                   env=env, stdin=stdin)
    wall = time.perf_counter() - t0
    with open(memfile) as f:
        return wall, int(f.read().split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--gentable", default=None)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--records", type=int, default=1000000)
    ap.add_argument("--no-results", action="store_true")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    pdxexport = os.path.join(build, "cli", "pdxexport")
    gentable = args.gentable or os.path.join(build, "bench", "gentable")
    pgdir, pguser, mysock = os.environ["PDX_PG_SOCKDIR"], os.environ["PDX_PG_USER"], os.environ["PDX_MY_SOCKET"]
    n = args.records
    name = f"T{n}"
    folder = os.path.join(WORK, "tables")
    os.makedirs(folder, exist_ok=True)
    if not os.path.exists(os.path.join(folder, name + ".DB")):
        print(f"generating {name}", flush=True)
        subprocess.run([gentable, folder, name, str(n)], check=True)
    out = os.path.join(WORK, "migrate")
    os.makedirs(out, exist_ok=True)
    csv = os.path.join(out, "t.csv")
    os.chmod(out, 0o755)

    psql = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pgdir, "-U", pguser, "-d", "pdx"]
    mariadb = ["mariadb", "--no-defaults", "-S", mysock, "-u", "root", "--local-infile=1", "pdx"]
    pg_uri = f"postgresql:///pdx?host={pgdir}&user={pguser}"
    my_uri = f"mariadb://root@localhost/pdx?socket={mysock}"

    def sql_pg(s):
        subprocess.run(psql + ["-c", s], check=True, stdout=subprocess.DEVNULL)

    def sql_my(s):
        subprocess.run(mariadb + ["-e", s], check=True)

    figures = {}

    def measure(label, fn):
        walls, rss = [], []
        for _ in range(args.runs):
            w, r = fn()
            walls.append(w)
            rss.append(r)
        figures[label] = (statistics.median(walls), max(rss))
        print(f"{label}: {figures[label][0]:.2f} s, peak {figures[label][1] / 1024:.1f} MiB", flush=True)

    def pg_direct():
        sql_pg(f'DROP TABLE IF EXISTS "{name}"')
        return run([pdxexport, "--to", pg_uri, folder, name])

    # The table as pdxexport makes it, emptied, for the servers' own
    # loaders (and its key, added after the data as pdxexport does).
    def pg_copy_of_csv():
        sql_pg(f'DROP TABLE IF EXISTS "{name}"')
        subprocess.run(["sh", "-c", f"{pdxexport} --format sql --dialect postgresql {folder} {name} - | "
                        f"sed -n '/^CREATE TABLE/,/^);/p' | " + " ".join(psql)], check=True)
        w1, r1 = run([pdxexport, "--encoding", "utf-8-nobom", "--eol", "lf", "--force", folder, name, csv])
        w2, r2 = run(psql + ["-c", f"\\copy \"{name}\" FROM '{csv}' WITH (FORMAT csv, HEADER true)"])
        after = subprocess.run(["sh", "-c", f"{pdxexport} --format sql --dialect postgresql {folder} {name} - | "
                                f"grep '^ALTER TABLE'"], capture_output=True, text=True).stdout
        t0 = time.perf_counter()
        if after:
            sql_pg(after)
        return w1 + w2 + time.perf_counter() - t0, max(r1, r2)

    def my_direct():
        sql_my(f"DROP TABLE IF EXISTS `{name}`")
        return run([pdxexport, "--to", my_uri, folder, name])

    def my_load_of_csv():
        sql_my(f"DROP TABLE IF EXISTS `{name}`")
        create = subprocess.run(["sh", "-c", f"{pdxexport} --format sql --dialect mysql {folder} {name} - | "
                                 f"sed -n '/^CREATE TABLE/,/^) ENGINE/p'"], capture_output=True, text=True).stdout
        sql_my(create)
        w1, r1 = run([pdxexport, "--encoding", "utf-8-nobom", "--eol", "lf", "--force", folder, name, csv])
        w2, r2 = run(mariadb + ["-e", f"SET SESSION sql_mode='NO_AUTO_VALUE_ON_ZERO'; START TRANSACTION; "
                                      f"LOAD DATA LOCAL INFILE '{csv}' INTO TABLE `{name}` CHARACTER SET utf8mb4 "
                                      f"FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' LINES TERMINATED BY '\\n' "
                                      f"IGNORE 1 LINES; COMMIT"])
        return w1 + w2, max(r1, r2)

    # The multi-row INSERTs of the MySQL script, through the client: what
    # loading by INSERTs instead of LOAD DATA would cost.
    def my_inserts():
        sql_my(f"DROP TABLE IF EXISTS `{name}`")
        script = os.path.join(out, "t.mysql.sql")
        w1, r1 = run([pdxexport, "--format", "sql", "--dialect", "mysql", "--force", folder, name, script])
        with open(script, "rb") as f:
            w2, r2 = run(mariadb, stdin=f)
        return w1 + w2, max(r1, r2)

    measure("PostgreSQL: pdxexport --to", pg_direct)
    measure("PostgreSQL: CSV export + psql \\copy", pg_copy_of_csv)
    measure("MariaDB: pdxexport --to", my_direct)
    measure("MariaDB: CSV export + mariadb LOAD DATA LOCAL", my_load_of_csv)
    measure("MariaDB: --format sql --dialect mysql + mariadb (multi-row INSERTs)", my_inserts)

    lines = ["| figure | value |", "|---|---:|"]
    for label, (wall, rss) in figures.items():
        lines.append(f"| {label}: time (s) | {wall:.2f} |")
        lines.append(f"| {label}: peak memory (MiB) | {rss / 1024:.1f} |")
    print("\n".join(lines))
    if not args.no_results:
        with open(os.path.join(ROOT, "bench", "RESULTS-migrate.md"), "w") as f:
            f.write("# Benchmark results: loading into database servers\n\n")
            f.write(f"Run on {datetime.date.today().isoformat()}, {os.cpu_count()} cores, table of {n:,} records "
                    f"(bench/gentable), median of {args.runs} run(s); the servers of tests/migrate/with_servers.sh "
                    f"(Unix sockets, no fsync). Peak memory: pdxexport's, or the larger of the two processes. "
                    f"Made by `bench/migrate.py`.\n\n")
            f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
