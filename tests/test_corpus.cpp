// SPDX-License-Identifier: MIT
// Real tables written by Paradox: every table with an expected CSV beside it
// exports byte for byte to that CSV; protected tables do so with their
// password only. Skipped when the shared folder of real tables is not there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/crypt.h"
#include "output/csv.h"
#include "format/paradox.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Real tables live under the shared folder, and each test skips itself when its part of that
// folder is absent.
const fs::path kCorpus = PDX_SHARED_DIR "/corpus";

std::string readAll(const fs::path& p)
{
    // Binary mode keeps CR LF line ends as they are, so they reach the byte comparison unchanged.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Line number and both versions of the first line where a and b differ.
std::string firstDifference(const std::string& got, const std::string& want)
{
    // i stops at the first byte where the two differ, or at the shorter length when one is a
    // prefix of the other.
    std::size_t i = 0;
    const std::size_t n = std::min(got.size(), want.size());
    while (i < n && got[i] == want[i])
        ++i;
    // The reported line starts after the last newline before byte i. For got "a\nbc\n" and want
    // "a\nbd\n", i is 3 and that newline is at 1, so from is 2 and the lines print as bc and bd.
    const std::size_t lineStart = got.rfind('\n', i == 0 ? 0 : i - 1);
    const std::size_t from = lineStart == std::string::npos || i == 0 ? 0 : lineStart + 1;
    // Both lines are cut from the same offset, since the texts agree up to i. A text that ends at
    // or before that offset prints as <end of file>.
    const auto lineAt = [from](const std::string& s) {
        const std::size_t end = s.find('\n', from);
        return from >= s.size() ? std::string("<end of file>") : s.substr(from, end == std::string::npos ? end : end - from + 1);
    };
    const auto lineNo = std::count(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(from), '\n') + 1;
    return "first difference at byte " + std::to_string(i) + ", line " + std::to_string(lineNo) + "\n  got:  "
        + lineAt(got) + "\n  want: " + lineAt(want);
}

// Pairs each table with the file X.expected.csv beside it, where X is the table's stem and the
// table has a table extension. The list is sorted so failures show in a stable order.
std::vector<std::pair<fs::path, fs::path>> tablesWithExpectedCsv()
{
    std::vector<std::pair<fs::path, fs::path>> out;
    for (const auto& e : fs::recursive_directory_iterator(kCorpus)) {
        const std::string name = e.path().filename().string();
        const std::string suffix = ".expected.csv";
        // A name no longer than the suffix has no stem and is skipped.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string stem = name.substr(0, name.size() - suffix.size());
        for (const auto& f : fs::directory_iterator(e.path().parent_path())) {
            const fs::path& p = f.path();
            if (p.stem().string() == stem && pdx::hasTableExtension(p))
                out.emplace_back(p, e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Corpus, EveryTableExportsToItsExpectedCsv)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << kCorpus << " is not there";
    const auto tables = tablesWithExpectedCsv();
    // With an empty list the test would pass while checking nothing, so a folder that is present
    // must yield at least one pair.
    ASSERT_FALSE(tables.empty());

    const pdx::test::TempDir tmp;
    const fs::path out = tmp / "out.csv";

    // One output file is truncated and rewritten for each table. An exception is recorded and the
    // loop moves on, so one bad table does not hide the others.
    for (const auto& [table, expectedCsv] : tables) {
        SCOPED_TRACE(table.lexically_relative(kCorpus).string());
        try {
            auto t = pdx::Table::open(table);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(o, 0);
            pdx::writeCsv(*t, o, out.string());
            ::close(o);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        const std::string got = readAll(out);
        const std::string want = readAll(expectedCsv);
        if (got != want)
            ADD_FAILURE() << firstDifference(got, want);
    }
}

TEST(Corpus, ProtectedTablesReadWithTheirPasswordOnly)
{
    const fs::path dir = kCorpus / "paradoxdriver" / "encrypt";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << dir << " is not there";
    std::string line = readAll(dir / "password.txt");
    // Only the first line counts: the password ends at the first CR or LF, or at the end of the
    // file when there is none.
    line.erase(std::min(line.size(), line.find_first_of("\r\n")));
    const pdx::Password right(line);
    const pdx::test::TempDir tmp;
    const fs::path out = tmp / "out.csv";
    int seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!pdx::hasTableExtension(e.path()))
            continue;
        ++seen;
        SCOPED_TRACE(e.path().filename().string());
        // Refused without the password and with any other, by kind.
        const pdx::Password other("124"), longer("1234"), blank;
        // With no password or an empty one the open fails as NeedsPassword. A different one, even
        // the right one with a byte added, fails as WrongPassword.
        const std::pair<const pdx::Password*, pdx::Error::Code> refusals[] = {
            {nullptr, pdx::Error::Code::NeedsPassword},
            {&blank, pdx::Error::Code::NeedsPassword},
            {&other, pdx::Error::Code::WrongPassword},
            {&longer, pdx::Error::Code::WrongPassword},
        };
        for (const auto& [pw, code] : refusals) {
            try {
                pdx::OpenOptions o;
                o.password = pw;
                pdx::Table::open(e.path(), o);
                ADD_FAILURE() << "opened";
            } catch (const pdx::Error& err) {
                EXPECT_EQ(err.code(), code) << err.what();
            }
        }
        // With it: the export made by an independent reader, byte for byte.
        pdx::OpenOptions o;
        o.password = &right;
        try {
            auto t = pdx::Table::open(e.path(), o);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            pdx::writeCsv(*t, fd, out.string());
            ::close(fd);
        } catch (const std::exception& err) {
            ADD_FAILURE() << err.what();
            continue;
        }
        const std::string got = readAll(out);
        const std::string want = readAll(dir / (e.path().stem().string() + ".with-password.csv"));
        if (got != want)
            ADD_FAILURE() << firstDifference(got, want);
    }
    // The folder must hold exactly three tables, so a table that goes missing fails here.
    EXPECT_EQ(seen, 3);
}

TEST(Corpus, TablesWithoutExpectedCsvStillRead)
{
    // ROMAN8.db: code page 0, HP Roman-8 sort order; bcd.db: a BCD value with
    // a non-decimal nibble. Both must read without error.
    for (const char* rel : {"paradoxdriver/db/ROMAN8.db", "paradoxdriver/fields/bcd.db"}) {
        // A missing file skips the rest of the test, including any table after it.
        const fs::path p = kCorpus / rel;
        if (!fs::exists(p))
            GTEST_SKIP() << p << " is not there";
        auto t = pdx::Table::open(p);
        // These tables only have to open with records and export without throwing; their output is
        // not compared.
        EXPECT_GT(t->recordCount(), 0u);
        const pdx::test::TempDir tmp;
        const fs::path csv = tmp / "out.csv";
        const int o = ::open(csv.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(o, 0);
        EXPECT_NO_THROW(pdx::writeCsv(*t, o, csv.string())) << rel;
        ::close(o);
    }
}

} // namespace
