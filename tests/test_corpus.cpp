// Real tables written by Paradox: every table with an expected CSV beside it
// exports byte for byte to that CSV; encrypted tables are refused. Skipped
// when the shared folder of real tables is not there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "csv.h"
#include "paradox.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = PDX_SHARED_DIR "/corpus";

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Line number and both versions of the first line where a and b differ.
std::string firstDifference(const std::string& got, const std::string& want)
{
    std::size_t i = 0;
    const std::size_t n = std::min(got.size(), want.size());
    while (i < n && got[i] == want[i])
        ++i;
    const std::size_t lineStart = got.rfind('\n', i == 0 ? 0 : i - 1);
    const std::size_t from = lineStart == std::string::npos || i == 0 ? 0 : lineStart + 1;
    const auto lineAt = [from](const std::string& s) {
        const std::size_t end = s.find('\n', from);
        return from >= s.size() ? std::string("<end of file>") : s.substr(from, end == std::string::npos ? end : end - from + 1);
    };
    const auto lineNo = std::count(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(from), '\n') + 1;
    return "first difference at byte " + std::to_string(i) + ", line " + std::to_string(lineNo) + "\n  got:  "
        + lineAt(got) + "\n  want: " + lineAt(want);
}

std::vector<std::pair<fs::path, fs::path>> tablesWithExpectedCsv()
{
    std::vector<std::pair<fs::path, fs::path>> out;
    for (const auto& e : fs::recursive_directory_iterator(kCorpus)) {
        const std::string name = e.path().filename().string();
        const std::string suffix = ".expected.csv";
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
    ASSERT_FALSE(tables.empty());

    const pdx::test::TempDir tmp;
    const fs::path out = tmp / "out.csv";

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

TEST(Corpus, EncryptedTablesAreRefused)
{
    const fs::path dir = kCorpus / "paradoxdriver" / "encrypt";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << dir << " is not there";
    int seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!pdx::hasTableExtension(e.path()))
            continue;
        ++seen;
        try {
            pdx::Table::open(e.path());
            ADD_FAILURE() << e.path() << " opened";
        } catch (const pdx::Error& err) {
            EXPECT_EQ(err.code(), pdx::Error::Code::Encrypted) << err.what();
            EXPECT_NE(std::string(err.what()).find("the table is password-protected"), std::string::npos) << err.what();
        }
    }
    EXPECT_EQ(seen, 3);
}

TEST(Corpus, TablesWithoutExpectedCsvStillRead)
{
    // ROMAN8.db: code page 0, HP Roman-8 sort order; bcd.db: a BCD value with
    // a non-decimal nibble. Both must read without error.
    for (const char* rel : {"paradoxdriver/db/ROMAN8.db", "paradoxdriver/fields/bcd.db"}) {
        const fs::path p = kCorpus / rel;
        if (!fs::exists(p))
            GTEST_SKIP() << p << " is not there";
        auto t = pdx::Table::open(p);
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
