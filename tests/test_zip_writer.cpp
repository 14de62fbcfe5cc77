// SPDX-License-Identifier: MIT
// The zip writer's archives read back by Python's zipfile (and by unzip
// where it is installed): every entry's bytes and CRC, deflated on the
// caller's thread, one or two others, at several levels and with ZIP64
// records forced; a full disk fails the archive with the output's message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "files/error.h"
#include "output/zip_writer.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Exit status of a shell command; its output (both streams) in `out`.
int shell(const std::string& cmd, std::string& out)
{
    TempDir t;
    const int st = std::system((cmd + " >" + quoted((t / "o").string()) + " 2>&1").c_str());
    out = readFileBytes(t / "o");
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string python()
{
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Entries of every shape: empty, short, long and compressible, long and
// random (deflate stores it), and one whose bytes come through room() in
// pieces of random sizes across many hand-overs.
std::vector<std::pair<std::string, std::string>> sampleEntries()
{
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < 3 * pdx::ZipWriter::kHandOver + 17)
        text += "<row r=\"" + std::to_string(text.size()) + "\"><c><v>" + std::to_string(rng() % 1000) + "</v></c></row>";
    std::string noise(pdx::ZipWriter::kHandOver + 5, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    return {{"[Content_Types].xml", "<Types/>"}, {"empty", ""}, {"xl/worksheets/sheet1.xml", text},
            {"xl/media/noise.bin", noise}, {"xl/worksheets/sheet2.xml", text + noise + text}};
}

void writeArchive(int fd, const pdx::ZipOptions& o, const std::vector<std::pair<std::string, std::string>>& entries)
{
    pdx::ZipWriter zip(fd, "out.zip", o);
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, data] = entries[i];
        if (i % 2 == 0) {
            zip.add(name, data);
            continue;
        }
        zip.begin(name, true);
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t n = std::min<std::size_t>(data.size() - at, 1 + rng() % 70000);
            char* p = zip.room(n);
            std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n), p);
            zip.commit(p + n);
            at += n;
        }
        zip.end();
    }
    zip.finish();
}

TEST(ZipWriter, ArchivesReadBackEntryForEntry)
{
    struct Case {
        const char* what;
        pdx::ZipOptions options;
    };
    const Case cases[] = {
        {"two threads, level 1", {1, 2, false}},
        {"the caller's thread, level 6", {6, 0, false}},
        {"one thread, level 2", {2, 1, false}},
        {"ZIP64 forced", {2, 2, true}},
        {"ZIP64 forced, the caller's thread", {3, 0, true}},
    };
    const auto entries = sampleEntries();
    const char* script = R"PY(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad:
        sys.exit("bad CRC: " + bad)
    for n, i in enumerate(z.infolist()):
        print(i.filename, i.compress_type, i.file_size)
        with open(os.path.join(sys.argv[2], str(n)), "wb") as f:
            f.write(z.read(i))
)PY";
    std::string ignored;
    const bool haveUnzip = shell("unzip -v", ignored) == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path out = dir / "out.zip";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        writeArchive(fd, c.options, entries);
        ::close(fd);
        writeFileBytes(dir / "read.py", script);
        fs::create_directory(dir / "x");
        std::string listing;
        ASSERT_EQ(shell(python() + " " + quoted((dir / "read.py").string()) + " " + quoted(out.string()) + " " +
                            quoted((dir / "x").string()),
                      listing),
            0)
            << listing;
        std::string expected;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            expected += entries[i].first + " 8 " + std::to_string(entries[i].second.size()) + "\n";
            EXPECT_EQ(readFileBytes(dir / "x" / std::to_string(i)), entries[i].second) << entries[i].first;
        }
        EXPECT_EQ(listing, expected);
        const std::string bytes = readFileBytes(out);
        EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos, c.options.forceZip64);
        if (haveUnzip) {
            std::string test;
            EXPECT_EQ(shell("unzip -tq " + quoted(out.string()), test), 0) << test;
        }
    }
}

TEST(ZipWriter, AFullDiskFailsTheArchive)
{
    for (const int threads : {2, 0}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            GTEST_SKIP() << "no /dev/full";
        std::string message;
        try {
            writeArchive(fd, {1, threads, false}, sampleEntries());
        } catch (const pdx::EngineError& e) {
            message = e.what();
            EXPECT_EQ(e.kind(), pdx::EngineError::Kind::CannotWrite);
        }
        ::close(fd);
        EXPECT_EQ(message, "cannot write \"out.zip\": No space left on device");
    }
}

} // namespace
