// SPDX-License-Identifier: MIT
// Text that does not decode in a table's code page: the U+FFFD counted
// while its text is read, the page suggested from a sample of it, and what
// pdxexport says about it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "encoding.h"
#include "format/codepage.h"
#include "format/codepage_guess.h"
#include "format/paradox.h"
#include "output/csv.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace {

using namespace pdx::test;
using pdx::FieldType;
namespace fs = std::filesystem;

const std::vector<std::string> kRussian = {
    "Иванов Иван Петрович", "Москва, улица Ленина, дом 5", "Санкт-Петербург", "Новосибирск",
    "Екатеринбург", "Прохоров Сергей Николаевич", "бухгалтерия", "отдел кадров", "Смирнова Ольга",
    "поставщик запчастей", "Кузнецов Алексей", "договор на поставку оборудования",
};
// Serbian: its ђ is 0x90 in CP1251, a byte without a character in CP1252.
const std::vector<std::string> kSerbian = {
    "Ђорђе Петровић", "Београд, улица Краља Милана", "Нови Сад", "Крагујевац", "ђак и учитељ",
    "Драгана Ђурђевић", "предузеће за трговину", "Суботица", "Ђурђевдан", "Милош Обреновић",
};
const std::vector<std::string> kWestern = {
    "Le garçon a mangé une crème brûlée", "Un café très élégant près de la gare", "Les élèves étudient le français",
    "Hôtel de la Forêt, Bâle", "François Lefèvre", "rue de l'Église à Besançon", "Noël à Orléans",
    "Société générale", "la fenêtre du salon", "Jérôme et Hélène",
};
const std::vector<std::string> kJapanese = {"山田太郎", "東京都千代田区", "ｶﾀｶﾅ", "請求書の発行"};

// A table "T" of one Alpha field holding `texts` in `charset`.
void writeTextTable(const fs::path& file, int version, int headerCodePage, const std::vector<std::string>& texts,
                    const std::string& charset)
{
    TableOptions o;
    o.versionId = version;
    o.codePage = headerCodePage;
    std::vector<std::vector<Value>> records;
    for (const std::string& t : texts)
        records.push_back({Value::text(toCharset(t, charset)), Value::integer(static_cast<std::int64_t>(records.size()))});
    writeTable(file, {{"Text", FieldType::Alpha, 60}, {"N", FieldType::Long}}, records, o);
}

// The table's CSV; the table's count of U+FFFD is then that of its text.
std::string exported(const pdx::Table& t, const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pdx::writeCsv(t, fd, file.string());
    ::close(fd);
    return readFileBytes(file);
}

std::uint64_t replacementsIn(const std::string& utf8)
{
    std::uint64_t n = 0;
    for (std::size_t at = utf8.find("\uFFFD"); at != std::string::npos; at = utf8.find("\uFFFD", at + 3))
        ++n;
    return n;
}

TEST(CodePageGuess, SuggestsThePageThatReadsTheTextOnlyWhenItDoesNotDecode)
{
    struct Case {
        const char* what;
        int version;
        int headerCodePage; // 3.x tables have no word for it: read as CP932
        const std::vector<std::string>* texts;
        const char* charset;
        int readAs;
        int suggested; // 0: none
    };
    const Case cases[] = {
        {"Russian DOS text, 3.x", 3, 0, &kRussian, "CP866", 932, 866},
        {"Russian Windows text, 3.x", 3, 0, &kRussian, "CP1251", 932, 1251},
        {"Western Windows text, 3.x", 3, 0, &kWestern, "CP1252", 932, 1252},
        {"Serbian Windows text under a 1252 word", 0x0C, 1252, &kSerbian, "CP1251", 1252, 1251},
        {"Japanese text, 3.x", 3, 0, &kJapanese, "CP932", 932, 0},
        {"Russian DOS text under its own word", 0x0C, 866, &kRussian, "CP866", 866, 0},
        {"Serbian text under its own word", 0x0C, 1251, &kSerbian, "CP1251", 1251, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeTextTable(dir / "T.DB", c.version, c.headerCodePage, *c.texts, c.charset);
        const auto t = pdx::Table::open(dir / "T.DB");
        ASSERT_EQ(t->codePage(), c.readAs);
        const std::string csv = exported(*t, dir / "T.csv");
        EXPECT_EQ(t->decoder().replaced(), replacementsIn(csv));
        EXPECT_EQ(t->decoder().replaced() != 0, c.suggested != 0);
        const pdx::CodePageGuess g = pdx::guessCodePage(*t);
        EXPECT_EQ(g.codePage, c.suggested);
        if (c.suggested != 0) {
            // The suggested page reads the table exactly.
            pdx::OpenOptions o;
            o.codePage = c.suggested;
            const auto right = pdx::Table::open(dir / "T.DB", o);
            const std::string fixed = exported(*right, dir / "T2.csv");
            EXPECT_EQ(right->decoder().replaced(), 0u);
            for (const std::string& text : *c.texts)
                EXPECT_NE(fixed.find(text), std::string::npos) << text;
        }
    }
}

TEST(CodePageGuess, LittleOrMixedTextGivesNoSuggestion)
{
    // Too few letters to tell the pages apart, and bytes that read as
    // letters of no one script in any page.
    const std::vector<std::vector<std::string>> samples = {
        {"\xE9t\xE9"},
        {"caf\xE9", "\xFC" "ber"},
        {"\x80\x81\x82\x83 \x84\x85", "\xC0\xFF\x90\x9D\xA0 \xB0\xB1\xDB\xDC", "\xF0\xF1\x8D\x8F\xEE"},
    };
    for (const auto& sample : samples) {
        const pdx::CodePageGuess g = pdx::guessCodePage(sample, 932);
        EXPECT_NE(g.replaced, 0u);
        EXPECT_EQ(g.codePage, 0);
    }
    // A sample that decodes is left alone.
    EXPECT_EQ(pdx::guessCodePage({toCharset("Привет, мир", "CP866")}, 866).replaced, 0u);
    EXPECT_EQ(pdx::guessCodePage({toCharset("Привет, мир", "CP866")}, 866).codePage, 0);
}

TEST(CodePageGuess, CountsEveryReplacementOfEachTableApart)
{
    // Each table counts its own text, not that of another table in the
    // same page, nor the bytes one reads through the shared decoder.
    TempDir dir;
    writeTextTable(dir / "A.DB", 3, 0, kRussian, "CP866");
    writeTextTable(dir / "B.DB", 3, 0, kJapanese, "CP932");
    const auto a = pdx::Table::open(dir / "A.DB");
    const auto b = pdx::Table::open(dir / "B.DB");
    exported(*a, dir / "A.csv");
    const std::string csv = exported(*b, dir / "B.csv");
    EXPECT_NE(a->decoder().replaced(), 0u);
    EXPECT_EQ(b->decoder().replaced(), 0u);
    EXPECT_EQ(pdx::TextDecoder::forCodePage(932)->toUtf8("\x81"), "\uFFFD");
    EXPECT_EQ(b->decoder().replaced(), 0u);
    // A value cut in pieces (a memo written a piece at a time) counts a
    // pair split between pieces once, as one character.
    const auto counted = pdx::TextDecoder::counting(pdx::TextDecoder::forCodePage(932));
    const std::string bytes = "\x93\x8C\x81";
    std::string out(9, '\0');
    std::size_t used = 0;
    char* e = counted->writeUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), 3, out.data(), true, &used);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(counted->replaced(), 0u);
    counted->writeUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, 1, e);
    EXPECT_EQ(counted->replaced(), 1u);
}

TEST(CodePageGuess, NamesAndNumbersAsMessagesWriteThem)
{
    EXPECT_EQ(pdx::codePageName(932), "CP932");
    EXPECT_EQ(pdx::codePageName(20866), "KOI8-R");
    const std::pair<std::uint64_t, const char*> numbers[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {16560, "16,560"}, {1234567, "1,234,567"}};
    for (const auto& [n, text] : numbers)
        EXPECT_EQ(pdx::groupedNumber(n), text);
}

// pdxexport's run: status and standard error.
struct ExportRun {
    int status = -1;
    std::string err;
};

ExportRun pdxexport(const std::vector<std::string>& args, const fs::path& scratch)
{
    std::string cmd = "'" PDX_PDXEXPORT "'";
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    cmd += " >/dev/null 2>'" + (scratch / "stderr").string() + "'";
    const int st = std::system(cmd.c_str());
    ExportRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = readFileBytes(scratch / "stderr");
    return r;
}

TEST(CodePageGuess, PdxexportSaysWhatDidNotDecodeAndWhichPageReadsIt)
{
    TempDir tmp;
    const fs::path db = tmp / "db", out = tmp / "out", scratch = tmp.path;
    fs::create_directories(db);
    writeTextTable(db / "RU.DB", 3, 0, kRussian, "CP866");
    writeTextTable(db / "JA.DB", 3, 0, kJapanese, "CP932");
    writeTextTable(db / "SR.DB", 0x0C, 1252, kSerbian, "CP1251");
    const auto count = [&](const char* table) {
        const auto t = pdx::Table::open(db / table);
        return pdx::groupedNumber(replacementsIn(exported(*t, tmp / "count.csv")));
    };
    const std::string ru = "pdxexport: warning: " + count("RU.DB") + " characters of \"RU\" did not decode as CP932; "
                           "--codepage 866 reads them\n";
    const std::string sr = "pdxexport: warning: " + count("SR.DB") + " character" + (count("SR.DB") == "1" ? "" : "s")
        + " of \"SR\" did not decode as CP1252; --codepage 1251 reads " + (count("SR.DB") == "1" ? "it" : "them")
        + "\n";

    ExportRun r = pdxexport({db.string(), "RU"}, scratch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ru);
    r = pdxexport({db.string(), "JA"}, scratch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = pdxexport({"--codepage", "866", db.string(), "RU"}, scratch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = pdxexport({"--all", db.string(), out.string()}, scratch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ru + sr);
    r = pdxexport({"--format", "sqlite", db.string(), "RU", (tmp / "ru.sqlite").string()}, scratch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ru);
}

} // namespace
