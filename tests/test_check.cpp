// SPDX-License-Identifier: MIT
// A folder's health report: the primary index read against the data, the
// findings on damaged, protected and locked tables, and pdxexport --check
// end to end (its exit status, JSON read back by python3, the CSV report).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/crypt.h"
#include "format/primary_index.h"
#include "format/table_check.h"
#include "output/check_report.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::FieldType;
using pdx::TableHealth;

namespace {

// A keyed table of `records` records, `perBlock` a block, with its primary
// index; key values 10, 20, 30 ...
TableLayout writeKeyed(const fs::path& db, int records, int perBlock, std::string password = {})
{
    // Marking one key field makes Id, the first field, the primary key. The records per block set
    // how many data blocks the chain gets: the TWO case below writes 300 records at one a block,
    // and the checker reports 300 data blocks.
    TableOptions o;
    o.keyFields = 1;
    o.recordsPerBlock = perBlock;
    o.password = std::move(password);
    std::vector<std::vector<Value>> recs;
    // Keys start at 10 because i starts at 1, and the index tests check the first entry's key
    // against encodeInt32(10).
    for (int i = 1; i <= records; ++i)
        recs.push_back({Value::integer(10 * i), Value::text("name " + std::to_string(i))});
    // Callers keep the returned layout to build the .PX with writePrimaryIndex and to find a
    // block's offset in the chain when they damage the file.
    return writeTable(db, {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 16}}, recs, o);
}

// A table with a memo field whose third value lies in the .MB.
TableLayout writeMemos(const fs::path& db, TableOptions o = {})
{
    // Always four records a block, whatever the caller set, while its other options such as
    // numRecords or writeMb pass through unchanged.
    o.recordsPerBlock = 4;
    std::vector<std::vector<Value>> recs;
    for (int i = 1; i <= 12; ++i)
        recs.push_back({Value::integer(i), Value::text(i == 3 ? std::string(300, 'm') : "short")});
    return writeTable(db, {{"Id", FieldType::Long}, {"Note", FieldType::Memo, 20}}, recs, o);
}

// Throwing instead of returning end() keeps a missing table from being read through a bad
// reference, and the message names the table.
const TableHealth& find(const pdx::FolderHealth& h, const std::string& table)
{
    const auto it = std::find_if(h.tables.begin(), h.tables.end(), [&](const TableHealth& t) { return t.table == table; });
    if (it == h.tables.end())
        throw std::runtime_error("no table " + table);
    return *it;
}

// Only the codes are compared, so a finding's wording can change without breaking the
// expectations.
std::vector<std::string> codes(const std::vector<pdx::CheckProblem>& problems)
{
    std::vector<std::string> out;
    for (const auto& p : problems)
        out.push_back(p.code);
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Single quotes make the shell take every character literally; each quote inside becomes '\''
// (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// status stays -1 unless the program exited normally.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// env is put before the command unquoted, so a string such as "PDXEXPORT_PASSWORD=wrong" reaches
// the shell as a variable assignment for that one command.
Outcome pdxexport(const TempDir& tmp, const std::vector<std::string>& args, const std::string& env = "")
{
    std::string cmd = env + (env.empty() ? "" : " ") + shellQuote(PDX_PDXEXPORT);
    for (const auto& a : args)
        cmd += " " + shellQuote(a);
    const fs::path o = tmp.path / "stdout", e = tmp.path / "stderr";
    // Output goes to files read back below, and input comes from /dev/null, so the program never
    // waits on the terminal.
    cmd += " >" + shellQuote(o.string()) + " 2>" + shellQuote(e.string()) + " </dev/null";
    const int st = std::system(cmd.c_str());
    Outcome r;
    // A run ended by a signal gives -1, which no expected status matches.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readFileBytes(o);
    r.err = readFileBytes(e);
    fs::remove(o);
    fs::remove(e);
    return r;
}

} // namespace

// The index reader against tables the writer indexes: one level and two,
// an empty table; and the ways an index can stop agreeing with its table.
TEST(PrimaryIndex, AgreesWithItsTableOnOneOrTwoLevelsAndNamesWhatIsStale)
{
    // ONE puts 30 records at 7 a block under one index level, TWO puts 300 records at one a block
    // under two levels, and EMPTY has no records and no levels.
    TempDir tmp;
    struct Case {
        const char* name;
        int records, perBlock, levels;
    } cases[] = {{"ONE", 30, 7, 1}, {"TWO", 300, 1, 2}, {"EMPTY", 0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TableLayout l = writeKeyed(tmp.path / (std::string(c.name) + ".DB"), c.records, c.perBlock);
        const fs::path px = writePrimaryIndex(l);
        const auto index = pdx::readPrimaryIndex(*pdx::fileSource(px));
        EXPECT_EQ(index.levels, c.levels);
        // A table with records needs one index entry for each block in its chain. An empty table
        // needs none, so its expected count is 0 however long its chain is.
        EXPECT_EQ(index.entries.size(), l.chain.size() - (c.records == 0 ? l.chain.size() : 0));
        if (!index.entries.empty()) {
            // The first and last entries must point at the chain's ends, and the first must carry
            // the first record's key.
            EXPECT_EQ(index.entries.front().block, l.chain.front());
            EXPECT_EQ(index.entries.back().block, l.chain.back());
            EXPECT_EQ(index.entries.front().key, encodeInt32(10));
        }
    }
    const pdx::FolderHealth healthy = pdx::checkFolder(tmp.str(), {});
    for (const TableHealth& t : healthy.tables) {
        SCOPED_TRACE(t.table);
        EXPECT_EQ(t.primaryIndex, TableHealth::PrimaryIndex::Consistent);
        // gtest builds the message only when the expectation fails, so front() is called only when
        // problems is not empty.
        EXPECT_TRUE(t.problems.empty()) << t.problems.front().text.english;
    }
    EXPECT_TRUE(healthy.healthy());

    // Stale: the table written again with other keys, another count, or
    // more blocks after its index; an index without its table's key.
    const fs::path oneIndex = tmp.path / "ONE.PX";
    // A valid index taken from another table, to put beside PLAIN later.
    const std::string oneIndexBytes = readFileBytes(oneIndex);
    {
        // Same count and block layout as before, but keys 11, 22, 33 ... So only the keys disagree
        // with ONE.PX, starting at its first block.
        std::vector<std::vector<Value>> recs;
        for (int i = 1; i <= 30; ++i)
            recs.push_back({Value::integer(11 * i), Value::text("changed")});
        TableOptions o;
        o.keyFields = 1;
        o.recordsPerBlock = 7;
        writeTable(tmp.path / "ONE.DB", {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 16}}, recs, o);
    }
    // 301 records at one a block make one block more than the 300 in TWO's old index.
    writeKeyed(tmp.path / "TWO.DB", 301, 1); // one block more than its index knows
    writeKeyed(tmp.path / "EMPTY.DB", 0, 1);
    // Only the first 0x40 bytes of the .PX stay, which the checker rejects as too short for a
    // header.
    writeFileBytes(tmp.path / "EMPTY.PX", readFileBytes(tmp.path / "EMPTY.PX").substr(0, 0x40)); // cut header
    writeTable(tmp.path / "PLAIN.DB", {{"A", FieldType::Long}}, {{Value::integer(1)}});
    // PLAIN has no key field, so any index next to it is reported as stale.
    writeFileBytes(tmp.path / "PLAIN.PX", oneIndexBytes);
    const pdx::FolderHealth stale = pdx::checkFolder(tmp.str(), {});
    EXPECT_FALSE(stale.healthy());
    // Each table's expected state, and a phrase its first problem must contain. A phrase is
    // checked instead of the whole text, which also carries counts and names.
    const std::map<std::string, std::pair<TableHealth::PrimaryIndex, std::string>> expected = {
        {"ONE", {TableHealth::PrimaryIndex::Stale, "another key than the first record of block 1"}},
        {"TWO", {TableHealth::PrimaryIndex::Stale, "points to 300 data blocks, the table has 301"}},
        {"EMPTY", {TableHealth::PrimaryIndex::Unreadable, "too short for an index header"}},
        {"PLAIN", {TableHealth::PrimaryIndex::Stale, "the table has no key"}},
    };
    for (const auto& [table, what] : expected) {
        SCOPED_TRACE(table);
        const TableHealth& t = find(stale, table);
        EXPECT_EQ(t.primaryIndex, what.first);
        ASSERT_FALSE(t.problems.empty());
        EXPECT_NE(t.problems.front().text.english.find(what.second), std::string::npos)
            << t.problems.front().text.english;
    }
}

// An index whose tree points outside the file, back at itself or holds
// impossible counts is an error naming the file, never a crash or a loop.
TEST(PrimaryIndex, ADamagedTreeIsAnErrorNotACrash)
{
    TempDir tmp;
    const TableLayout l = writeKeyed(tmp.path / "T.DB", 300, 1);
    const fs::path px = writePrimaryIndex(l);
    const std::string good = readFileBytes(px);
    // The root block number is a little-endian 16-bit word at 0x1E.
    const std::uint16_t root = static_cast<std::uint16_t>(static_cast<unsigned char>(good[0x1E]) | (static_cast<unsigned char>(good[0x1F]) << 8));
    // Blocks are counted from 1 after a 2048-byte first block, so root 3 lies at 2048 + 2 * 2048 =
    // 6144.
    const std::uint64_t rootAt = 2048 + std::uint64_t(root - 1) * 2048;
    struct Patch {
        const char* what;
        std::uint64_t at;
        std::string bytes;
    } patches[] = {
        {"root past the end", 0x1E, std::string("\x00\x10", 2)},
        {"root 0", 0x1E, std::string("\x00\x00", 2)},
        {"levels 200", 0x20, std::string("\xC8", 1)},
        {"a child that is the root", rootAt + 6 + 4, std::string(1, static_cast<char>(0x80)) + std::string(1, static_cast<char>(root))},
        {"an impossible count", rootAt + 4, std::string("\xF0\x7F", 2)},
        {"a block size code 0", 0x05, std::string(1, '\0')},
        {"an index file of another type", 0x04, std::string(1, '\x04')},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        // Each patch starts from the good bytes, so every case holds one fault only.
        writeFileBytes(px, good);
        patchFile(px, p.at, p.bytes);
        // A read that succeeds fails the case. Only pdx::Error is caught, so any other exception
        // still fails it, and the message must name the file, T.PX.
        try {
            pdx::readPrimaryIndex(*pdx::fileSource(px));
            ADD_FAILURE() << "read";
        } catch (const pdx::Error& e) {
            EXPECT_NE(std::string(e.what()).find("T.PX"), std::string::npos) << e.what();
        }
    }
    // The file now ends 100 bytes into the block after the first one.
    truncateFile(px, 2048 + 100);
    EXPECT_THROW(pdx::readPrimaryIndex(*pdx::fileSource(px)), pdx::Error);
}

// Each damaged fixture gives its own finding, with what salvage keeps;
// the healthy tables beside them stay healthy.
TEST(Check, NamesEachKindOfDamageAndWhatSalvageKeeps)
{
    TempDir tmp;
    writeTable(tmp.path / "Fine.DB", {{"A", FieldType::Alpha, 8}}, {{Value::text("a")}, {Value::text("b")}});
    writePrimaryIndex(writeKeyed(tmp.path / "Indexed.DB", 20, 5));
    const TableLayout cut = writeKeyed(tmp.path / "Cut.DB", 20, 5);
    // Keeps the first two records of the third block after its 6 leading bytes: 2 full blocks of 5
    // plus 2 make 12 records, and 8 of the 20 are lost.
    truncateFile(cut.dbPath, cut.blockOffset(cut.chain[2]) + 6 + 2 * cut.recordSize);
    const TableLayout broken = writeKeyed(tmp.path / "Broken.DB", 20, 5);
    // Puts 90 in the first 16-bit word of the second block in the chain. The check reports
    // chain-out-of-range, but salvage still reaches all 20 records.
    patchU16(broken.dbPath, broken.blockOffset(broken.chain[1]), 90);
    TableOptions stale;
    // The header claims 25 records while writeMemos writes 12, which is what record-count-differs
    // compares.
    stale.numRecords = 25;
    writeMemos(tmp.path / "Count.DB", stale);
    writeMemos(tmp.path / "NoBlobs.DB");
    fs::remove(tmp.path / "NoBlobs.MB");
    // Two protected tables: the password given below opens Secret but not Other.
    writeKeyed(tmp.path / "Secret.DB", 3, 5, "secret");
    writeKeyed(tmp.path / "Other.DB", 3, 5, "other password");

    const pdx::Password password("secret");
    pdx::CheckOptions options;
    // options holds only a pointer, so password must outlive the checkFolder call.
    options.password = &password;
    const pdx::FolderHealth h = pdx::checkFolder(tmp.str(), options);
    EXPECT_FALSE(h.healthy());
    // Fine, Indexed, Cut, Broken, Count, NoBlobs, Secret and Other: eight tables, and none of them
    // is skipped for being damaged.
    ASSERT_EQ(h.tables.size(), 8u);

    EXPECT_TRUE(find(h, "Fine").problems.empty());
    EXPECT_EQ(find(h, "Fine").primaryIndex, TableHealth::PrimaryIndex::None);
    // Keyed without its index: said.
    EXPECT_EQ(find(h, "Cut").primaryIndex, TableHealth::PrimaryIndex::Missing);
    EXPECT_TRUE(find(h, "Indexed").problems.empty());
    EXPECT_EQ(find(h, "Indexed").records, 20u);

    const TableHealth& c = find(h, "Cut");
    EXPECT_TRUE(has(codes(c.problems), "records-cut")) << ::testing::PrintToString(codes(c.problems));
    EXPECT_EQ(c.salvageRecords, 12u);
    EXPECT_EQ(pdx::recordsLost(c.damage), 8u);

    const TableHealth& b = find(h, "Broken");
    EXPECT_TRUE(has(codes(b.problems), "chain-out-of-range")) << ::testing::PrintToString(codes(b.problems));
    EXPECT_EQ(b.salvageRecords, 20u);

    const TableHealth& n = find(h, "Count");
    EXPECT_EQ(codes(n.problems), std::vector<std::string>{"record-count-differs"});
    EXPECT_EQ(n.headerRecords, 25u);
    EXPECT_EQ(n.records, 12u);
    EXPECT_EQ(n.blob, TableHealth::Blob::Present);

    const TableHealth& m = find(h, "NoBlobs");
    EXPECT_EQ(m.blob, TableHealth::Blob::Missing);
    EXPECT_TRUE(has(codes(m.problems), "blob-file-missing")) << ::testing::PrintToString(codes(m.problems));

    EXPECT_EQ(find(h, "Secret").protection, TableHealth::Protection::Opened);
    EXPECT_EQ(find(h, "Secret").records, 3u);
    EXPECT_EQ(find(h, "Other").protection, TableHealth::Protection::WrongPassword);
    EXPECT_EQ(codes(find(h, "Other").problems), std::vector<std::string>{"wrong-password"});
    // With no password at all, Secret is reported as needing one, not as having a wrong one.
    const pdx::FolderHealth without = pdx::checkFolder(tmp.str(), {});
    EXPECT_EQ(find(without, "Secret").protection, TableHealth::Protection::NeedsPassword);
    EXPECT_EQ(codes(find(without, "Secret").problems), std::vector<std::string>{"needs-password"});
}

namespace {

// What python3 makes of `json`: a line per table "FOLDER/TABLE STATUS
// CODE,CODE", then "healthy BOOL", "locks FILE,FILE" and "version N".
std::string readBackJson(const TempDir& tmp, const std::string& json)
{
    // The JSON goes through a file because python3 reads it by path. Its own output is captured in
    // python.out with stderr merged.
    const fs::path file = tmp.path / "check.json", out = tmp.path / "python.out";
    writeFileBytes(file, json);
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "for t in d['tables']:\n"
        "    print((t['folder'] + '/' if t['folder'] else '') + t['table'], t['status'],\n"
        "          ','.join(p['code'] for p in t['problems']))\n"
        "print('healthy', d['healthy'])\n"
        "print('locks', ','.join(l['file'] for l in d['lock_files']))\n"
        "print('version', d['pdxbrowser_check'])\n";
    writeFileBytes(tmp.path / "read.py", script);
    const std::string cmd = "python3 " + shellQuote((tmp.path / "read.py").string()) + " " + shellQuote(file.string())
        + " >" + shellQuote(out.string()) + " 2>&1";
    // A failing script returns its output under a prefix, so the comparison shows what went wrong
    // instead of an empty string.
    if (std::system(cmd.c_str()) != 0)
        return "python3 failed: " + readFileBytes(out);
    return readFileBytes(out);
}

} // namespace

// Healthy folders answer 0; problems 3 with each named in the text, the
// JSON (read back by python3) and the CSV report; a folder that cannot be
// read 1; a command line that makes no sense 2.
TEST(CheckCommand, ExitStatusTextJsonAndCsvReport)
{
    TempDir tmp;
    // The sub folder is reached only with --recursive.
    const fs::path good = tmp.path / "good", bad = tmp.path / "bad";
    fs::create_directories(good / "sub");
    fs::create_directories(bad);
    writeTable(good / "Plain.DB", {{"A", FieldType::Alpha, 8}}, {{Value::text("a")}});
    writePrimaryIndex(writeKeyed(good / "Keyed.DB", 40, 6));
    writeMemos(good / "sub" / "Inner.DB");

    Outcome r = pdxexport(tmp, {"--check", good.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Keyed "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("consistent"), std::string::npos) << r.out;
    // Without --recursive Inner is not reported, which leaves Plain and Keyed as the 2 tables
    // counted.
    EXPECT_EQ(r.out.find("Inner"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 tables, 0 with problems"), std::string::npos) << r.out;
    r = pdxexport(tmp, {"--check", "--recursive", "--format", "json", good.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // A table with no problems prints an empty join after its status, so each line ends in "ok "
    // with a trailing space.
    EXPECT_EQ(readBackJson(tmp, r.out), "Keyed ok \nPlain ok \nsub/Inner ok \nhealthy True\nlocks \nversion 1\n");

    const TableLayout cut = writeKeyed(bad / "Cut.DB", 20, 5);
    writePrimaryIndex(cut);
    // Three full blocks of 5 plus one record: 16 kept and 4 lost, as the text report below states.
    truncateFile(cut.dbPath, cut.blockOffset(cut.chain[3]) + 6 + cut.recordSize);
    TableOptions count;
    count.numRecords = 99;
    writeMemos(bad / "Count.DB", count);
    writeMemos(bad / "Memo.DB");
    fs::remove(bad / "Memo.MB");
    writeKeyed(bad / "Secret.DB", 3, 5, "right");
    const TableLayout stale = writeKeyed(bad / "Stale.DB", 12, 4);
    writePrimaryIndex(stale);
    // Changes the first key of the second block to 77, so index entry 2 alone disagrees with the
    // data.
    patchFile(stale.dbPath, stale.blockOffset(stale.chain[1]) + 6, encodeInt32(77));
    // The wrong password in the environment makes Secret unreadable. The other tables still have
    // problems, so the status is 3.
    r = pdxexport(tmp, {"--check", "--format", "json", "--report", (tmp.path / "report.csv").string(), bad.string()},
                  "PDXEXPORT_PASSWORD=wrong");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(readBackJson(tmp, r.out),
              "Count problems record-count-differs\n"
              "Cut problems records-cut,primary-index-stale\n"
              "Memo problems blob-file-missing\n"
              "Secret unreadable wrong-password\n"
              "Stale problems primary-index-stale\n"
              "healthy False\nlocks \nversion 1\n");
    const std::string csv = readFileBytes(tmp.path / "report.csv");
    EXPECT_TRUE(csv.starts_with("\"folder\",\"table\",\"file\",\"status\",")) << csv;
    EXPECT_NE(csv.find(",\"Secret\",\"Secret.DB\",unreadable,"), std::string::npos) << csv;
    // One header line and one line for each of the five tables.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
    // The report is never written over a table's file, nor over a file
    // without --force.
    r = pdxexport(tmp, {"--check", "--report", (tmp.path / "report.csv").string(), bad.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    // Even with --force, a report path that is a table's own file is refused, and Cut.DB keeps its
    // truncated size.
    r = pdxexport(tmp, {"--check", "--report", (bad / "Cut.DB").string(), "--force", bad.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(readFileBytes(cut.dbPath).size(), cut.blockOffset(cut.chain[3]) + 6 + cut.recordSize);

    // The text: a line a table, its problems indented below it.
    r = pdxexport(tmp, {"--check", bad.string()}, "PDXEXPORT_PASSWORD=right");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("\n    primary index entry 2 has another key than the first record of block 2 (1 entries "
                         "differ)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("salvage would recover 16 records (4 lost)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Secret "), std::string::npos);

    // A folder that does not exist is a read failure: 1, not 2.
    EXPECT_EQ(pdxexport(tmp, {"--check", (tmp.path / "missing").string()}).status, 1);
    // Each of these is a usage error: no folder, a table name with --check, options --check does
    // not take, or a table name with --recursive.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--check"},
             {"--check", good.string(), "Plain"},
             {"--check", "--all", good.string()},
             {"--check", "--format", "csv", good.string()},
             {"--recursive", good.string(), "Plain"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(pdxexport(tmp, args).status, 2);
    }
}

// Lock files: a table's own NAME.LCK and a table file named in the
// folder's lock file name their tables; lock files that name none are
// said as such. Either is a problem: a copy taken while an application
// writes may be inconsistent.
TEST(CheckCommand, LockFilesNameTheTablesTheyLock)
{
    TempDir tmp;
    for (const char* t : {"Orders", "Items", "Staff"})
        writeTable(tmp.path / (std::string(t) + ".DB"), {{"A", FieldType::Alpha, 8}}, {{Value::text("a")}});
    // The lower-case name still matches Orders, so the match ignores case.
    writeFileBytes(tmp.path / "orders.lck", std::string(32, '\0'));
    writeFileBytes(tmp.path / "PDOXUSRS.LCK",
                   std::string("\x01\x00", 2) + std::string(20, '\0') + "C:\\DATA\\ITEMS.DB" + std::string(10, '\0'));
    writeFileBytes(tmp.path / "PDOXUSRS.NET", std::string(64, '\x07'));
    Outcome r = pdxexport(tmp, {"--check", "--format", "json", tmp.str()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(readBackJson(tmp, r.out),
              "Items problems locked\nOrders problems locked\nStaff ok \nhealthy False\n"
              "locks orders.lck,PDOXUSRS.LCK,PDOXUSRS.NET\nversion 1\n");
    r = pdxexport(tmp, {"--check", tmp.str()});
    EXPECT_NE(r.out.find("a lock file names the table: an application may be writing it"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the folder holds lock files (orders.lck, PDOXUSRS.LCK, PDOXUSRS.NET)"), std::string::npos)
        << r.out;

    fs::remove(tmp.path / "orders.lck");
    // This content names no table, so all three tables become ok. The folder stays unhealthy
    // because lock files remain.
    writeFileBytes(tmp.path / "PDOXUSRS.LCK", std::string(200, '\xFF')); // names nothing readable
    r = pdxexport(tmp, {"--check", "--format", "json", tmp.str()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(readBackJson(tmp, r.out),
              "Items ok \nOrders ok \nStaff ok \nhealthy False\nlocks PDOXUSRS.LCK,PDOXUSRS.NET\nversion 1\n");
}

// The real tables: healthy ones healthy. STATES has a key and no .PX in
// the corpus, and fk4.val names the table's third field B where the table
// has B1; the protected tables need their password.
TEST(CheckCommand, TheCorpusIsHealthyButForWhatItLacks)
{
    const fs::path corpus = fs::path(PDX_SHARED_DIR) / "corpus";
    // Without the shared corpus the test is skipped, not failed.
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    TempDir tmp;
    // The password 123 is given so the protected corpus tables open instead of being reported.
    Outcome r = pdxexport(tmp, {"--check", "--recursive", "--format", "json", corpus.string()}, "PDXEXPORT_PASSWORD=123");
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string lines = readBackJson(tmp, r.out);
    std::istringstream in(lines);
    int tables = 0;
    for (std::string line; std::getline(in, line);) {
        // The summary lines are skipped, so only table lines are counted.
        if (line.starts_with("healthy") || line.starts_with("locks") || line.starts_with("version"))
            continue;
        ++tables;
        // Everything from the first space on (status and codes) is compared, so the folder prefix
        // before the name does not matter.
        if (line.find("/STATES ") != std::string::npos)
            EXPECT_EQ(line.substr(line.find(' ')), " problems primary-index-missing");
        else if (line.find("/fk4 ") != std::string::npos)
            EXPECT_EQ(line.substr(line.find(' ')), " problems structure-differs");
        else
            EXPECT_TRUE(line.ends_with(" ok ")) << line;
    }
    // More than 50 table lines guards against a run that found almost nothing yet reported every
    // table as ok.
    EXPECT_GT(tables, 50);
}
