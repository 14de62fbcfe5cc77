// SPDX-License-Identifier: MIT
// pdxexport's JSON and NDJSON, and blob values written out as files with
// --blobs: the built binary run on small folders.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "output/blob_files.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q.push_back(c);
    }
    return q + "'";
}

// Every file under `dir`, as paths relative to it.
std::set<std::string> filesUnder(const fs::path& dir)
{
    std::set<std::string> found;
    if (!fs::exists(dir))
        return found;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory())
            found.insert(fs::relative(e.path(), dir).string());
    return found;
}

class JsonExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = tmp.path / "db";
        out = tmp.path / "out";
        fs::create_directories(db);
        fs::create_directories(out);
    }

    // Runs pdxexport with `args` in the folder `cwd` (the test's folder
    // when empty).
    Result run(const std::vector<std::string>& args, const fs::path& cwd = {})
    {
        std::string cmd = "cd " + shellQuote((cwd.empty() ? tmp.path : cwd).string()) + " && " + shellQuote(PDX_PDXEXPORT);
        for (const auto& a : args)
            cmd += " " + shellQuote(a);
        const fs::path o = tmp.path / "stdout", e = tmp.path / "stderr";
        cmd += " >" + shellQuote(o.string()) + " 2>" + shellQuote(e.string()) + " </dev/null";
        const int st = std::system(cmd.c_str());
        Result r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = readFileBytes(o);
        r.err = readFileBytes(e);
        fs::remove(o);
        fs::remove(e);
        return r;
    }

    // A table of every kind of value: one record of values, one blank.
    void writeEveryKind()
    {
        writeTable(db / "Kinds.DB",
            {{"Text", pdx::FieldType::Alpha, 20}, {"Short", pdx::FieldType::Short}, {"Long", pdx::FieldType::Long},
                {"Num", pdx::FieldType::Number}, {"Money", pdx::FieldType::Currency}, {"Yes", pdx::FieldType::Logical},
                {"Day", pdx::FieldType::Date}, {"At", pdx::FieldType::Time}, {"When", pdx::FieldType::Timestamp},
                {"Dec", pdx::FieldType::BCD, 4}, {"Raw", pdx::FieldType::Bytes, 4}, {"Memo", pdx::FieldType::Memo, 11},
                {"Pic", pdx::FieldType::Graphic, 10}},
            {{Value::text("say \"hi\"\\\x01\t\n"), Value::integer(-7), Value::integer(2147483647), Value::number(0.1),
                 Value::number(-1e300), Value::logical(false), Value::date(2024, 1, 31), Value::time(49500250),
                 Value::timestamp(2024, 1, 31, 13, 45, 0, 250), Value::bcd("-12345678901234567890.0001"),
                 Value::bytes(std::string("\xFF\0\x01", 3)), Value::text("line 1\r\nline \x1F 2"),
                 Value::bytes(withGraphicPrefix(std::string("\x89PNG\r\n\x1a\n", 8) + "rest"))},
                std::vector<Value>(13, Value::blank())});
    }

    TempDir tmp;
    fs::path db, out;
};

// Every kind of value in its JSON form, and blank as null; NDJSON the same
// objects a line each. Written out here by hand: numbers as the CSV writes
// them, BCD exact, text escaped, binary in base64.
TEST_F(JsonExport, WritesEveryKindOfValue)
{
    writeEveryKind();
    const std::string first = "{\"Text\":\"say \\\"hi\\\"\\\\\\u0001\\t\\n\",\"Short\":-7,\"Long\":2147483647,"
                              "\"Num\":0.1,\"Money\":-1e+300,\"Yes\":false,\"Day\":\"2024-01-31\","
                              "\"At\":\"13:45:00.250\",\"When\":\"2024-01-31T13:45:00.250\","
                              "\"Dec\":\"-12345678901234567890.0001\",\"Raw\":\"/wABAA==\","
                              "\"Memo\":\"line 1\\r\\nline \\u001f 2\",\"Pic\":\"iVBORw0KGgpyZXN0\"}";
    const std::string blank = "{\"Text\":null,\"Short\":null,\"Long\":null,\"Num\":null,\"Money\":null,\"Yes\":null,"
                              "\"Day\":null,\"At\":null,\"When\":null,\"Dec\":null,\"Raw\":null,\"Memo\":null,\"Pic\":null}";
    Result r = run({"--format", "json", db.string(), "Kinds"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[\n" + first + ",\n" + blank + "\n]\n");
    r = run({"--format", "ndjson", db.string(), "Kinds"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, first + "\n" + blank + "\n");

    // Escapes far into a value, past bytes that need none, and none at all.
    writeTable(db / "Long.DB", {{"T", pdx::FieldType::Alpha, 40}},
        {{Value::text("abcdefghijklmnopq\x1Fr\"s\\")}, {Value::text("abcdefghijklmnopqrstuvwxyz")}});
    EXPECT_EQ(run({"--format", "ndjson", db.string(), "Long"}).out,
        "{\"T\":\"abcdefghijklmnopq\\u001fr\\\"s\\\\\"}\n{\"T\":\"abcdefghijklmnopqrstuvwxyz\"}\n");

    // An empty table is an empty array, or nothing.
    writeTable(db / "Empty.DB", {{"A", pdx::FieldType::Alpha, 5}}, {});
    EXPECT_EQ(run({"--format", "json", db.string(), "Empty"}).out, "[\n]\n");
    EXPECT_EQ(run({"--format", "ndjson", db.string(), "Empty"}).out, "");
}

// A table long enough for several threads: the array has one comma
// between objects whichever thread formatted them, and none before the
// first.
TEST_F(JsonExport, ManyRecordsMakeOneArray)
{
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 300000; ++i)
        recs.push_back({Value::integer(i), Value::text(std::string(i % 50, 'x'))});
    writeTable(db / "Big.DB", {{"N", pdx::FieldType::Long}, {"T", pdx::FieldType::Alpha, 60}}, recs);
    const Result r = run({"--format", "json", db.string(), "Big", (out / "big.json").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = readFileBytes(out / "big.json");
    ASSERT_TRUE(text.starts_with("[\n{\"N\":0,\"T\":null},\n{\"N\":1,\"T\":\"x\"},\n"));
    std::size_t objects = 0, at = 0;
    while ((at = text.find("\n{\"N\":", at)) != std::string::npos) {
        const std::size_t next = text.find("\"N\":", at) + 4;
        EXPECT_EQ(std::strtoul(text.c_str() + next, nullptr, 10), objects) << "at " << at;
        EXPECT_EQ(text[at - 1], objects == 0 ? '[' : ',');
        ++objects;
        ++at;
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_EQ(objects, 300000u);
    EXPECT_TRUE(text.ends_with("}\n]\n"));
}

// JSON is UTF-8, with no header line and its own line ends: the options
// that would change those are usage errors, as is --blobs where values do
// not go into cells, and --blobs-only without --blobs.
TEST_F(JsonExport, RefusesOptionsThatDoNotFit)
{
    writeEveryKind();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--format", "json", "--encoding", "cp932"}, "--format json and ndjson are written in UTF-8 only"},
        {{"--encoding", "utf-16le", "--format", "ndjson"}, "--format json and ndjson are written in UTF-8 only"},
        {{"--format", "json", "--eol", "lf"}, "--eol goes with --format csv or tsv only"},
        {{"--format", "ndjson", "--no-header"}, "--no-header goes with --format csv or tsv only"},
        {{"--format", "sqlite", "--blobs", "b"}, "--blobs goes with --format csv, tsv, json or ndjson only"},
        {{"--blobs-only"}, "--blobs-only goes with --blobs"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(db.string());
        args.push_back("Kinds");
        args.push_back((out / "x").string());
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "pdxexport: " + c.message);
    }
    EXPECT_TRUE(filesUnder(out).empty());
    EXPECT_FALSE(fs::exists(tmp.path / "b"));
    // UTF-8 is what JSON is: saying so is no error, and no byte-order mark
    // is written.
    const Result r = run({"--format", "json", "--encoding", "utf-8", db.string(), "Kinds"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("[\n{"));
}

// --blobs: each value a file under DIR/TABLE/FIELD named by its record, the
// cell its path from the output's folder; blank values no file and an
// empty cell (null in JSON).
TEST_F(JsonExport, BlobsGoToFilesNamedByRecord)
{
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "png bytes";
    const std::string jpg = "\xFF\xD8\xFF\xE0 jpeg bytes";
    const std::string gif = "GIF89a gif bytes";
    const std::string bmp = "BM" + std::string(20, '\0');
    writeTable(db / "Pics.DB",
        {{"Id", pdx::FieldType::Long}, {"Pic", pdx::FieldType::Graphic, 10}, {"Note", pdx::FieldType::Memo, 11},
            {"Data", pdx::FieldType::Binary, 10}, {"Obj", pdx::FieldType::OLE, 10}},
        {{Value::integer(1), Value::bytes(withGraphicPrefix(png)), Value::text("caf\xE9 \"1\""),
             Value::bytes(std::string("\0\1\2", 3)), Value::bytes(withOlePrefix("ole"))},
            {Value::integer(2), Value::bytes(withGraphicPrefix(jpg)), Value::blank(), Value::blank(), Value::blank()},
            {Value::integer(3), Value::bytes(withGraphicPrefix(gif)), Value::text(""), Value::blank(), Value::blank()},
            {Value::integer(4), Value::bytes(withGraphicPrefix(bmp)), Value::blank(), Value::blank(), Value::blank()},
            {Value::integer(5), Value::bytes(withGraphicPrefix("unknown")), Value::blank(), Value::blank(), Value::blank()}});
    Result r = run({"--blobs", "files", "--encoding", "utf-8-nobom", "--eol", "lf", db.string(), "Pics", "out/p.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(out / "p.csv"),
        "\"Id\",\"Pic\",\"Note\",\"Data\",\"Obj\"\n"
        "1,\"../files/Pics/Pic/000001.png\",\"../files/Pics/Note/000001.txt\",\"../files/Pics/Data/000001.bin\","
        "\"../files/Pics/Obj/000001.bin\"\n"
        "2,\"../files/Pics/Pic/000002.jpg\",,,\n"
        "3,\"../files/Pics/Pic/000003.gif\",,,\n"
        "4,\"../files/Pics/Pic/000004.bmp\",,,\n"
        "5,\"../files/Pics/Pic/000005.bin\",,,\n");
    const fs::path files = tmp.path / "files";
    EXPECT_EQ(filesUnder(files),
        (std::set<std::string>{"Pics/Pic/000001.png", "Pics/Pic/000002.jpg", "Pics/Pic/000003.gif",
            "Pics/Pic/000004.bmp", "Pics/Pic/000005.bin", "Pics/Note/000001.txt", "Pics/Data/000001.bin",
            "Pics/Obj/000001.bin"}));
    EXPECT_EQ(readFileBytes(files / "Pics/Pic/000001.png"), png);
    EXPECT_EQ(readFileBytes(files / "Pics/Pic/000002.jpg"), jpg);
    EXPECT_EQ(readFileBytes(files / "Pics/Note/000001.txt"), "caf\xC3\xA9 \"1\""); // UTF-8
    EXPECT_EQ(readFileBytes(files / "Pics/Data/000001.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(readFileBytes(files / "Pics/Obj/000001.bin"), "ole");

    // Again, the files exist: refused without --force, and nothing changes.
    writeFileBytes(files / "Pics/Pic/000001.png", "mine");
    r = run({"--blobs", "files", "--format", "ndjson", db.string(), "Pics", "out/p.ndjson"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists (--force replaces it)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out / "p.ndjson"));
    EXPECT_EQ(readFileBytes(files / "Pics/Pic/000001.png"), "mine");

    // With --force they are replaced; JSON cells the same paths, blank null;
    // to standard output the paths are from the current folder.
    r = run({"--force", "--blobs", "files", "--format", "ndjson", db.string(), "Pics"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(files / "Pics/Pic/000001.png"), png);
    EXPECT_TRUE(r.out.starts_with("{\"Id\":1,\"Pic\":\"files/Pics/Pic/000001.png\",\"Note\":\"files/Pics/Note/000001.txt\""))
        << r.out;
    EXPECT_NE(r.out.find("{\"Id\":2,\"Pic\":\"files/Pics/Pic/000002.jpg\",\"Note\":null,\"Data\":null,\"Obj\":null}\n"),
        std::string::npos);

    // --blobs-only: the files and no table.
    fs::remove_all(files);
    r = run({"--blobs", "files", "--blobs-only", db.string(), "Pics"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(filesUnder(files).size(), 8u);
    EXPECT_EQ(readFileBytes(files / "Pics/Pic/000003.gif"), gif);
}

// Table and field names that would lead out of DIR, or hold control
// characters, each become one safe component; names that differ only in
// case get folders of their own. With --all the cells are paths from
// OUTDIR.
TEST_F(JsonExport, HostileNamesStayInsideTheBlobFolder)
{
    const std::vector<std::string> names = {"../up", "a/b", "c\x01\x7F" "d", ".", "..", "x\\y", "Note", "NOTE",
        std::string(300, 'z')};
    std::vector<FieldSpec> fields;
    std::vector<Value> rec;
    for (const std::string& n : names) {
        fields.push_back({n, pdx::FieldType::Memo, 11});
        rec.push_back(Value::text("v"));
    }
    writeTable(db / "T\x02..DB", fields, {rec});
    writeTable(db / "t\x03..db", {{"../../../../escape", pdx::FieldType::Binary, 10}}, {{Value::bytes("b")}});
    const Result r = run({"--all", "--blobs", "files", db.string(), "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path files = tmp.path / "files";
    const std::string z(100, 'z');
    EXPECT_EQ(filesUnder(files),
        (std::set<std::string>{"T_./_.._up/000001.txt", "T_./a_b/000001.txt", "T_./c__d/000001.txt",
            "T_./_./000001.txt", "T_./_../000001.txt", "T_./x_y/000001.txt", "T_./Note/000001.txt",
            "T_./NOTE~2/000001.txt", "T_./" + z + "/000001.txt", "t_.~2/_.._.._.._.._escape/000001.bin"}));
    // Nothing beside the blob folder but the output folder and the tables.
    EXPECT_EQ(entries(tmp.path), (std::set<std::string>{"db", "files", "out"}));
    const std::string csv = readFileBytes(out / "T\x02..csv");
    EXPECT_NE(csv.find("\"../files/T_./_.._up/000001.txt\""), std::string::npos) << csv;

    EXPECT_EQ(pdx::safeComponent(std::string("a\0b", 3)), "a_b");
    EXPECT_EQ(pdx::safeComponent(""), "_");
    EXPECT_EQ(pdx::safeComponent("\xC2\x85" "c1"), "_c1");
    // Cut at a character boundary: 99 bytes, then a 2-byte character.
    EXPECT_EQ(pdx::safeComponent(std::string(99, 'a') + "\xC3\xA9"), std::string(99, 'a'));
}

// An export stopped by a signal leaves every blob file whole or absent,
// and no temporary name.
TEST_F(JsonExport, InterruptedExportLeavesNoPartialFile)
{
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 20000; ++i)
        recs.push_back({Value::integer(i), Value::text(std::string(2000 + i % 100, char('a' + i % 26)))});
    writeTable(db / "Memos.DB", {{"N", pdx::FieldType::Long}, {"M", pdx::FieldType::Memo, 11}}, recs);
    const fs::path files = tmp.path / "files";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string dir = files.string(), folder = db.string(), target = (out / "m.json").string();
        execl(PDX_PDXEXPORT, PDX_PDXEXPORT, "--format", "json", "--blobs", dir.c_str(), folder.c_str(), "Memos",
            target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Stopped while it writes, as far as the machine lets us.
    for (int k = 0; k < 500 && filesUnder(files).size() < 200; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    for (const std::string& f : filesUnder(files)) {
        ASSERT_FALSE(fs::path(f).filename().string().starts_with(".")) << f;
        const int n = std::stoi(fs::path(f).stem().string()) - 1;
        EXPECT_EQ(readFileBytes(files / f), recs[static_cast<std::size_t>(n)][1].asString()) << f;
    }
    if (WIFSIGNALED(st)) {
        EXPECT_FALSE(fs::exists(out / "m.json"));
    }
    EXPECT_TRUE(entries(out).empty() || entries(out) == std::set<std::string>{"m.json"});
}

} // namespace
