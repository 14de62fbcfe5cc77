// SPDX-License-Identifier: MIT
// The SQLite module "paradox" (sqlite/paradox_vtab.h): its virtual tables
// hold what the SQLite export stores, seeks give what full scans give,
// protected and damaged tables open through its options, writes are
// refused, and the built extension loads into Python's sqlite3 module.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "files/output_target.h"
#include "output/export_sqlite.h"
#include "paradox_vtab.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

const fs::path kCorpus = PDX_SHARED_DIR "/corpus";

std::string sqlString(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        q.push_back(c);
        if (c == '\'')
            q.push_back('\'');
    }
    return q + "'";
}

// A connection with the module registered.
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const std::string& file = ":memory:")
    {
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(pdx::sqlite::registerParadoxModule(db), SQLITE_OK);
    }
    ~Db() { sqlite3_close(db); }

    // Runs `sql`; "" when it succeeds, else SQLite's message.
    std::string exec(const std::string& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK)
            return "";
        std::string m = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        return m.empty() ? "error" : m;
    }

    // Every row of `sql`, each value as "type:text" (blobs in hex), so that
    // two results compare by type and value.
    std::vector<std::string> rows(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                static const char* const types[] = {"?", "int", "real", "text", "blob", "null"};
                const int t = sqlite3_column_type(st, i);
                row += std::string(i ? "|" : "") + types[t] + ":";
                if (t == SQLITE_BLOB) {
                    const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
                    char hex[3];
                    for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
                        std::snprintf(hex, sizeof hex, "%02X", b[k]);
                        row += hex;
                    }
                } else if (t == SQLITE_FLOAT) {
                    char d[32];
                    std::snprintf(d, sizeof d, "%.17g", sqlite3_column_double(st, i));
                    row += d;
                } else if (t != SQLITE_NULL) {
                    row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                }
            }
            out.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE)
            out.push_back("error: " + std::string(sqlite3_errmsg(db)));
        sqlite3_finalize(st);
        return out;
    }
};

// The corpus's tables that open without a password.
std::vector<fs::path> corpusTables()
{
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(kCorpus)) {
        if (!pdx::hasTableExtension(e.path()) || e.path().parent_path().filename() == "encrypt")
            continue;
        try {
            pdx::Table::open(e.path());
            out.push_back(e.path());
        } catch (const std::exception&) {
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ParadoxModule, CorpusTablesHoldWhatTheSqliteExportStores)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << kCorpus << " is not there";
    const std::vector<fs::path> tables = corpusTables();
    ASSERT_GT(tables.size(), 40u);
    const TempDir tmp;
    const fs::path file = tmp / "export.sqlite";
    {
        pdx::SqliteExport out(pdx::OutputTarget::forPath(file.string(), pdx::ReplacePolicy::refuse()));
        for (std::size_t i = 0; i < tables.size(); ++i)
            out.addTable(*pdx::Table::open(tables[i]), "t" + std::to_string(i));
        out.close();
    }
    Db db;
    ASSERT_EQ(db.exec("ATTACH " + sqlString(file.string()) + " AS e"), "");
    for (std::size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(tables[i].lexically_relative(kCorpus).string());
        const std::string t = "t" + std::to_string(i);
        ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE " + t + " USING paradox(" + sqlString(tables[i].string()) + ")"), "");
        // The same names and types, in the same order.
        EXPECT_EQ(db.rows("SELECT name, type FROM pragma_table_info('" + t + "', 'main')"),
            db.rows("SELECT name, type FROM pragma_table_info('" + t + "', 'e')"));
        // The same rows, rowid included, value for value and type for type;
        // where the export's primary key is one INTEGER column, that column
        // is its rowid, and the rows come in the same order.
        const bool keyIsRowid =
            db.rows("SELECT count(*), min(type) FROM pragma_table_info('" + t + "', 'e') WHERE pk > 0")
            == std::vector<std::string>{"int:1|text:INTEGER"};
        const std::string rows = keyIsRowid ? "SELECT * FROM " : "SELECT rowid, * FROM ";
        const std::vector<std::string> got = db.rows(rows + "main." + t);
        EXPECT_EQ(got, db.rows(rows + "e." + t));
        EXPECT_EQ(db.rows("SELECT count(*) FROM main." + t), db.rows("SELECT count(*) FROM e." + t));
    }
}

// Queries over the joins folder, through the virtual tables and through
// the SQLite export of the same tables: one answer.
TEST(ParadoxModule, JoinsGiveWhatTheSameQueryGivesOnTheExport)
{
    const fs::path dir = kCorpus / "paradoxdriver" / "joins";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << dir << " is not there";
    const TempDir tmp;
    const fs::path file = tmp / "joins.sqlite";
    Db virt;
    {
        pdx::SqliteExport out(pdx::OutputTarget::forPath(file.string(), pdx::ReplacePolicy::refuse()));
        for (const auto& e : fs::directory_iterator(dir)) {
            if (!pdx::hasTableExtension(e.path()))
                continue;
            const std::string name = e.path().stem().string();
            out.addTable(*pdx::Table::open(e.path()), name);
            ASSERT_EQ(virt.exec("CREATE VIRTUAL TABLE \"" + name + "\" USING paradox(" + sqlString(e.path().string())
                          + ")"),
                "");
        }
        out.close();
    }
    Db exported(file.string());
    const char* const queries[] = {
        "SELECT * FROM C JOIN A ON C.A = A.A JOIN B ON C.B = B.B ORDER BY C.C",
        "SELECT A.A, count(C.C) FROM A LEFT JOIN C ON C.A = A.A GROUP BY A.A ORDER BY 1",
        "SELECT joina.ID, joinb.Id FROM joina LEFT JOIN joinb ON joina.ID = joinb.Id ORDER BY 1, 2",
        "SELECT o.*, d.NAME FROM origin o JOIN destination d ON o.FK = d.ID ORDER BY o.ID",
        "SELECT * FROM multiple m LEFT JOIN to_multiple t ON t.FK = m.ID ORDER BY m.ID, t.ID",
        "SELECT count(*), sum(ID1), max(Name) FROM two",
        "SELECT * FROM fk4 WHERE ID IN (SELECT ID FROM fk3) ORDER BY ID",
        "SELECT * FROM \"case\" ORDER BY 1",
        "SELECT typeof(ID), ID FROM \"primary\" ORDER BY ID DESC",
    };
    for (const char* q : queries) {
        SCOPED_TRACE(q);
        const std::vector<std::string> got = virt.rows(q);
        EXPECT_EQ(got, exported.rows(q));
    }
    // At least one of them joins rows.
    EXPECT_FALSE(virt.rows(queries[0]).empty());
}

// A keyed table of `n` records in blocks of 7 whose numbers are not in
// chain order, with a primary index of two levels written beside it.
// `stale`: the index's entries name the wrong data blocks.
struct KeyedTable {
    fs::path db;
    std::vector<std::int64_t> keys;
};

KeyedTable writeKeyedTable(const fs::path& dir, pdx::FieldType keyType, int n, bool stale = false)
{
    KeyedTable t;
    t.db = dir / "KEYED.DB";
    TableOptions options;
    options.keyFields = 1;
    options.blockSizeCode = 1;
    options.recordsPerBlock = 7;
    const int blocks = (n + 6) / 7;
    for (int b = 0; b < blocks; ++b)
        options.blockNumbers.push_back(static_cast<std::uint16_t>((b * 37) % blocks + 1));
    std::vector<std::vector<Value>> records;
    for (int i = 0; i < n; ++i) {
        const std::int64_t k = 2 * i - 300; // gaps: odd values are missing
        t.keys.push_back(k);
        records.push_back({keyType == pdx::FieldType::Number ? Value::number(double(k) / 2) : Value::integer(k),
            Value::text("r" + std::to_string(i))});
    }
    const TableLayout layout = writeTable(t.db,
        {{"K", keyType, keyType == pdx::FieldType::Short ? 2 : keyType == pdx::FieldType::Long ? 4 : 8},
            {"Name", pdx::FieldType::Alpha, 10}},
        records, options);
    const std::uint32_t keyLen = keyType == pdx::FieldType::Short ? 2 : keyType == pdx::FieldType::Long ? 4 : 8;
    const auto encodeKey = [&](std::int64_t k) {
        return keyType == pdx::FieldType::Number ? encodeDouble(double(k) / 2)
            : keyLen == 2                        ? encodeInt16(k)
                                                 : encodeInt32(k);
    };
    // An entry per data block, 20 to an index block: two levels.
    std::vector<std::pair<std::string, std::uint16_t>> entries;
    for (int b = 0; b < blocks; ++b) {
        const std::size_t named = static_cast<std::size_t>(stale ? blocks - 1 - b : b);
        entries.emplace_back(encodeKey(t.keys[static_cast<std::size_t>(b) * 7]), layout.chain[named]);
    }
    writePrimaryIndex(dir / "KEYED.PX", {"K", keyType, static_cast<int>(keyLen)}, entries, 20);
    return t;
}

TEST(ParadoxModule, SeeksGiveWhatFullScansGive)
{
    struct Case {
        pdx::FieldType type;
        bool stale;
    };
    const Case cases[] = {{pdx::FieldType::Long, false}, {pdx::FieldType::Short, false},
        {pdx::FieldType::Number, false}, {pdx::FieldType::Long, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + (c.stale ? " stale index" : ""));
        const TempDir tmp;
        const KeyedTable t = writeKeyedTable(tmp.path, c.type, 1000, c.stale);
        Db db;
        ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE t USING paradox(" + sqlString(t.db.string()) + ")"), "");
        ASSERT_EQ(db.rows("SELECT count(*) FROM t"), std::vector<std::string>{"int:1000"});
        // The key's first field is sought through the index.
        const std::vector<std::string> plan = db.rows("EXPLAIN QUERY PLAN SELECT * FROM t WHERE K = 4");
        ASSERT_FALSE(plan.empty());
        EXPECT_NE(plan[0].find("INDEX 80:"), std::string::npos) << plan[0];
        const double scale = c.type == pdx::FieldType::Number ? 0.5 : 1;
        const auto v = [&](double k) {
            char b[32];
            std::snprintf(b, sizeof b, "%.17g", k * scale);
            return std::string(b);
        };
        // Values below, at, between and above the keys, block edges among them.
        for (double k : {-400.0, -300.0, -299.0, -286.0, -272.0, -2.0, 0.0, 1.0, 13.0, 14.0, 1000.0, 1396.0, 1697.0,
                 1698.0, 1699.0, 5000.0}) {
            SCOPED_TRACE(k);
            for (const char* op : {"=", "<", "<=", ">", ">="}) {
                const std::string where = std::string(op) + " " + v(k);
                EXPECT_EQ(db.rows("SELECT rowid, * FROM t WHERE K " + where),
                    db.rows("SELECT rowid, * FROM t WHERE +K " + where))
                    << where;
            }
            const std::string range = " BETWEEN " + v(k) + " AND " + v(k + 30);
            EXPECT_EQ(db.rows("SELECT rowid, * FROM t WHERE K" + range), db.rows("SELECT rowid, * FROM t WHERE +K" + range));
        }
        // Text compares as SQLite compares it with a numeric column: '4' is 4.
        EXPECT_EQ(db.rows("SELECT * FROM t WHERE K = '" + v(4) + "'"), db.rows("SELECT * FROM t WHERE +K = " + v(4)));
        EXPECT_EQ(db.rows("SELECT * FROM t WHERE K = NULL"), std::vector<std::string>{});
        // rowid: points and ranges, in and out of the table.
        for (const char* where : {"rowid = 1", "rowid = 1000", "rowid = 1001", "rowid = 0", "rowid = -5",
                 "rowid = 500.5", "rowid BETWEEN 6 AND 9", "rowid > 990", "rowid >= 990 AND rowid < 995",
                 "rowid < 3", "rowid > 2000", "rowid <= 7.5", "rowid = 'x'"}) {
            SCOPED_TRACE(where);
            const std::vector<std::string> sought = db.rows(std::string("SELECT rowid, * FROM t WHERE ") + where);
            EXPECT_EQ(sought, db.rows(std::string("SELECT rowid, * FROM t WHERE +") + where));
        }
        EXPECT_EQ(db.rows("SELECT rowid, K FROM t WHERE rowid = 3")[0], "int:3|" + std::string(c.type == pdx::FieldType::Number ? "real:-148" : "int:-296"));
    }
}

TEST(ParadoxModule, ProtectedTablesOpenWithTheirPasswordFile)
{
    const fs::path dir = kCorpus / "paradoxdriver" / "encrypt";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << dir << " is not there";
    const std::string table = sqlString((dir / "encrypted.db").string());
    Db db;
    const std::string refused = db.exec("CREATE VIRTUAL TABLE t USING paradox(" + table + ")");
    EXPECT_NE(refused.find("password"), std::string::npos) << refused;
    const TempDir tmp;
    writeFileBytes(tmp / "wrong", "124\n");
    EXPECT_NE(db.exec("CREATE VIRTUAL TABLE t USING paradox(" + table + ", password_file=" + sqlString((tmp / "wrong").string()) + ")"), "");
    ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE t USING paradox(" + table + ", password_file="
                  + sqlString((dir / "password.txt").string()) + ")"),
        "");
    const std::vector<std::string> rows = db.rows("SELECT * FROM t ORDER BY rowid");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "int:1|text:Value 1");
    EXPECT_EQ(rows[3], "int:4|text:Last one");
}

TEST(ParadoxModule, OptionsAreCheckedAndCodePagesApply)
{
    const TempDir tmp;
    // "Ä" in code page 850 is 0x8E; in 1252 that byte is "Ž".
    writeTable(tmp / "CP.DB", {{"T", pdx::FieldType::Alpha, 4}}, {{Value::text("\x8E")}});
    const std::string path = sqlString((tmp / "CP.DB").string());
    Db db;
    ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE a USING paradox(" + path + ")"), "");
    ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE b USING paradox(" + path + ", codepage=850)"), "");
    EXPECT_EQ(db.rows("SELECT T FROM a"), std::vector<std::string>{"text:\xC5\xBD"});
    EXPECT_EQ(db.rows("SELECT T FROM b"), std::vector<std::string>{"text:\xC3\x84"});
    for (const char* bad : {"codepage=none", "salvage=yes", "colour=red", "password_file=/nonexistent/pw", "plain"}) {
        SCOPED_TRACE(bad);
        const std::string m = db.exec("CREATE VIRTUAL TABLE c USING paradox(" + path + ", " + bad + ")");
        EXPECT_NE(m.find("paradox"), std::string::npos) << m;
    }
    EXPECT_NE(db.exec("CREATE VIRTUAL TABLE c USING paradox()"), "");
    EXPECT_NE(db.exec("CREATE VIRTUAL TABLE c USING paradox('/nonexistent/X.DB')"), "");
}

TEST(ParadoxModule, DamagedTablesReadWithSalvageOnly)
{
    const TempDir tmp;
    std::vector<std::vector<Value>> records;
    for (int i = 1; i <= 40; ++i)
        records.push_back({Value::integer(i), Value::text("v" + std::to_string(i))});
    TableOptions options;
    options.recordsPerBlock = 10;
    const TableLayout layout = writeTable(tmp / "CUT.DB",
        {{"N", pdx::FieldType::Long, 4}, {"S", pdx::FieldType::Alpha, 8}}, records, options);
    // The file ends in the middle of the last block's fifth record.
    truncateFile(layout.dbPath, layout.blockOffset(layout.chain.back()) + 6 + 4 * layout.recordSize + 3);
    const std::string path = sqlString(layout.dbPath.string());
    Db db;
    const std::string plain = db.exec("CREATE VIRTUAL TABLE t USING paradox(" + path + ")");
    if (plain.empty()) {
        // Opened: reading the cut block fails, for values and for counting.
        EXPECT_NE(db.rows("SELECT * FROM t").back().rfind("error: ", 0), std::string::npos);
        EXPECT_NE(db.rows("SELECT count(*) FROM t").back().rfind("error: ", 0), std::string::npos);
    }
    ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE s USING paradox(" + path + ", salvage=1)"), "");
    EXPECT_EQ(db.rows("SELECT count(*), max(N) FROM s"), std::vector<std::string>{"int:34|int:34"});
    EXPECT_EQ(db.rows("SELECT S FROM s WHERE N = 34"), std::vector<std::string>{"text:v34"});
}

TEST(ParadoxModule, WritesAreRefused)
{
    const TempDir tmp;
    writeTable(tmp / "RO.DB", {{"N", pdx::FieldType::Long, 4}}, {{Value::integer(1)}, {Value::integer(2)}});
    const std::string before = readFileBytes(tmp / "RO.DB");
    Db db;
    ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE t USING paradox(" + sqlString((tmp / "RO.DB").string()) + ")"), "");
    for (const char* write : {"INSERT INTO t VALUES (3)", "UPDATE t SET N = 5", "DELETE FROM t WHERE N = 1",
             "REPLACE INTO t(rowid, N) VALUES (1, 9)"}) {
        SCOPED_TRACE(write);
        const std::string m = db.exec(write);
        EXPECT_NE(m.find("read only"), std::string::npos) << m;
    }
    EXPECT_EQ(db.rows("SELECT N FROM t"), (std::vector<std::string>{"int:1", "int:2"}));
    EXPECT_EQ(readFileBytes(tmp / "RO.DB"), before);
    // Dropping the virtual table leaves the table's files.
    EXPECT_EQ(db.exec("DROP TABLE t"), "");
    EXPECT_EQ(readFileBytes(tmp / "RO.DB"), before);
}

TEST(ParadoxModule, TheTableValuedFunctionGivesARowPerValue)
{
    const TempDir tmp;
    writeTable(tmp / "TV.DB", {{"N", pdx::FieldType::Long, 4}, {"When", pdx::FieldType::Date, 4}},
        {{Value::integer(7), Value::date(2024, 2, 29)}, {Value::blank(), Value::blank()}});
    Db db;
    const std::string path = sqlString((tmp / "TV.DB").string());
    EXPECT_EQ(db.rows("SELECT record, field, value FROM paradox(" + path + ")"),
        (std::vector<std::string>{"int:1|text:N|int:7", "int:1|text:When|text:2024-02-29", "int:2|text:N|null:",
            "int:2|text:When|null:"}));
    EXPECT_EQ(db.rows("SELECT count(*) FROM paradox(" + path + ", 'codepage=850') WHERE field = 'N'"),
        std::vector<std::string>{"int:2"});
    EXPECT_NE(db.exec("SELECT * FROM paradox"), "");
}

TEST(ParadoxModule, TheExtensionLoadsIntoPython)
{
    // Debian's Python, whose sqlite3 module loads extensions (a Python
    // built without that cannot).
    if (std::system("/usr/bin/python3 -c 'import sqlite3; sqlite3.Connection.enable_load_extension' >/dev/null 2>&1")
        != 0)
        GTEST_SKIP() << "no /usr/bin/python3 whose sqlite3 module loads extensions";
    const TempDir tmp;
    writeTable(tmp / "PY.DB", {{"N", pdx::FieldType::Long, 4}, {"Price", pdx::FieldType::Number, 8}},
        {{Value::integer(1), Value::number(0.1)}, {Value::integer(2), Value::number(2.5)}});
    const fs::path script = tmp / "load.py";
    writeFileBytes(script,
        "import sqlite3, sys\n"
        "con = sqlite3.connect(':memory:')\n"
        "con.enable_load_extension(True)\n"
        "con.load_extension(sys.argv[1])\n"
        "con.execute(\"CREATE VIRTUAL TABLE t USING paradox('%s')\" % sys.argv[2].replace(\"'\", \"''\"))\n"
        "rows = con.execute('SELECT N, Price, typeof(Price) FROM t ORDER BY N').fetchall()\n"
        "print(rows)\n");
    const fs::path out = tmp / "out.txt";
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + std::string(PDX_SQLITE_EXTENSION_FILE) + "' '"
        + (tmp / "PY.DB").string() + "' >'" + out.string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readFileBytes(out);
    EXPECT_EQ(readFileBytes(out), "[(1, 0.1, 'real'), (2, 2.5, 'real')]\n");
}

} // namespace
