// SPDX-License-Identifier: MIT
// The find bar: opening and closing, searching forward and back with wrap,
// case and column choice; the text comparison against Qt's own.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include "cellvalue.h"
#include "ado/connection_string.h"
#include "datasource.h"
#include "findbar.h"

#include <cmath>
#include <limits>
#include "gui_support.h"
#include "table_writer.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

// Fixture with a code page 932 table whose rows hold ASCII, full-width and kanji names. It
// includes a memo with a line break and a memo whose "apple" lies after 1500 dots. Weight is a
// Number column with blanks.
class Find : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        bar = form->findChild<FindBar*>(QStringLiteral("FindBar1"));
        ASSERT_NE(bar, nullptr);
        const fs::path dir = tmp() / "db";
        fs::create_directories(dir);
        // The last memo holds "apple" past the part of a memo the grid draws.
        const std::string longMemo = std::string(1500, '.') + "apple";
        pdx::test::TableOptions o;
        // The code page lets the full-width "ＡＰＰＬＥ" and "日付" be stored as CP932 bytes.
        o.codePage = 932;
        pdx::test::writeTable(dir / "Fruit.DB",
                              {{"Name", FieldType::Alpha, 20},
                               {"Note", FieldType::Memo, 20},
                               {"Code", FieldType::Alpha, 10},
                               {"Weight", FieldType::Number}},
                              {{Value::text("apple"), Value::text("a note"), Value::text("X1"), Value::number(1)},
                               {Value::text("Banana"), Value::text("first\r\nAPPLE pie"), Value::text("X2"), Value::blank()},
                               {Value::text("cherry"), Value::blank(), Value::text("apple"), Value::number(12.5)},
                               {Value::text(pdx::test::toCp932("ＡＰＰＬＥ")), Value::text(longMemo), Value::text("X3"),
                                Value::blank()},
                               {Value::text(pdx::test::toCp932("日付")), Value::blank(), Value::text("X4"),
                                Value::number(-2.5)}},
                              o);
        openFolder(dir);
        ASSERT_EQ(form->DataSource1->rowCount(), 5);
    }
    // The grid's current cell is where each search starts and where its result is left.
    QModelIndex current() const { return form->DBGrid1->currentIndex(); }

    FindBar* bar = nullptr;
};

TEST_F(Find, TheBarIsHiddenUntilCtrlFAndEscapeClosesIt)
{
    EXPECT_FALSE(bar->isVisible());
    // While hidden the bar takes no room: the grid fills the tab sheet. Opening it makes the grid
    // shorter.
    EXPECT_EQ(form->DBGrid1->height(), form->TabSheet1->height());
    form->DBGrid1->setFocus();
    QTest::keyClick(form->DBGrid1, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->FindText->hasFocus());
    EXPECT_LT(form->DBGrid1->height(), form->TabSheet1->height());
    EXPECT_EQ(bar->MatchCase->text(), QStringLiteral("大文字と小文字を区別"));
    EXPECT_EQ(bar->AllColumns->text(), QStringLiteral("全列"));
    EXPECT_EQ(bar->ThisColumn->text(), QStringLiteral("この列のみ"));
    // Searches cover all columns by default; ThisColumn limits them to the current cell's column.
    EXPECT_TRUE(bar->AllColumns->isChecked());
    QTest::keyClick(bar->FindText, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(form->DBGrid1->hasFocus());
}

TEST_F(Find, SearchesForwardAndBackWithWrapCaseAndColumn)
{
    struct Step {
        QString text;
        bool matchCase;
        bool thisColumn;
        bool forward;
        int row, column; // the current cell afterwards
        QString message;
    };
    const QString none;
    // Each step continues from the cell the previous step left. A search starts after the current
    // cell, so "apple" at (0,0) is skipped first and only reached again by wrapping. A second
    // case-sensitive "APPLE" from (1,1) comes full turn back to the same cell and still reports
    // the wrap. With ThisColumn the column is Weight because the current cell is in column 3.
    // "2.5" finds 12.5 and then -2.5 in their grid text.
    const std::vector<Step> steps = {
        // From (0, 0), case-insensitive, all columns: memo text as the grid
        // shows it, a memo's text beyond what the grid draws, then around.
        {"apple", false, false, true, 1, 1, none},
        {"apple", false, false, true, 2, 2, none},
        {"apple", false, false, true, 3, 1, none},
        {"apple", false, false, true, 0, 0, FindBar::kWrappedToTop},
        {"apple", false, false, false, 3, 1, FindBar::kWrappedToEnd},
        {"apple", false, false, false, 2, 2, none},
        // Case counts: only the memo's "APPLE", found again after a full turn.
        {"APPLE", true, false, true, 1, 1, FindBar::kWrappedToTop},
        {"APPLE", true, false, true, 1, 1, FindBar::kWrappedToTop},
        // Full-width letters fold with their case; nothing found leaves the cell.
        {"ａｐｐｌｅ", false, false, true, 3, 0, none},
        {"ａｐｐｌｅ", true, false, true, 3, 0, FindBar::kNotFound},
        // The grid's forms: line breaks as "↵", numbers as shown.
        {"↵apple", false, false, true, 1, 1, FindBar::kWrappedToTop},
        {"2.5", false, false, true, 2, 3, none},
        {"2.5", false, false, true, 4, 3, none},
        // Only the current column (Weight): around to itself.
        {"-2.5", false, true, true, 4, 3, FindBar::kWrappedToTop},
        {"日付", false, true, true, 4, 3, FindBar::kNotFound},
        {"日付", false, false, false, 4, 0, none},
    };
    int i = 0;
    for (const Step& s : steps) {
        bar->FindText->setText(s.text);
        bar->MatchCase->setChecked(s.matchCase);
        (s.thisColumn ? bar->ThisColumn : bar->AllColumns)->setChecked(true);
        form->DBGrid1->setFocus();
        // F3 searches forward and Shift+F3 back, and either opens the bar if it is hidden.
        QTest::keyClick(form->DBGrid1, Qt::Key_F3, s.forward ? Qt::NoModifier : Qt::ShiftModifier);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(current().row(), s.row) << "step " << i;
        EXPECT_EQ(current().column(), s.column) << "step " << i;
        EXPECT_EQ(bar->Message->text(), s.message) << "step " << i;
        // The found cell is also selected, not just made current.
        EXPECT_TRUE(form->DBGrid1->selectionModel()->isSelected(current())) << "step " << i;
        ++i;
    }
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(Find, ButtonsAndReturnSearchAndTheFoundCellIsInView)
{
    const fs::path dir = tmp() / "big";
    fs::create_directories(dir);
    writeSimpleTable(dir, "Big", 3000);
    openFolder(dir);
    form->DBGrid1->setFocus();
    QTest::keyClick(form->DBGrid1, Qt::Key_F, Qt::ControlModifier);
    // Typed in upper case, the text still matches because MatchCase is off by default. The steps
    // show that row N's column 1 reads nameN.
    QTest::keyClicks(bar->FindText, "NAME2999");
    QTest::keyClick(bar->FindText, Qt::Key_Return);
    EXPECT_EQ(current(), form->DataSource1->index(2999, 1));
    const QRect cell = form->DBGrid1->visualRect(current());
    // Row 2999 lies far below the first screen, so this checks the grid scrolled the found cell
    // fully into the viewport.
    EXPECT_TRUE(form->DBGrid1->viewport()->rect().contains(cell)) << cell.y();

    bar->FindText->setText(QStringLiteral("name1"));
    // Going back from row 2999, the nearest text containing "name1" is name1999. Going forward
    // from there, no later name contains it, so the search wraps to name1 in row 1.
    QTest::mouseClick(bar->FindPrevious, Qt::LeftButton);
    EXPECT_EQ(current(), form->DataSource1->index(1999, 1));
    QTest::mouseClick(bar->FindNext, Qt::LeftButton);
    EXPECT_EQ(current(), form->DataSource1->index(1, 1));
    EXPECT_EQ(bar->Message->text(), FindBar::kWrappedToTop);
}

// A long table is read by more than one thread, chunk by chunk; the cell
// found is the first in search order all the same.
TEST_F(Find, ALongTableGivesTheFirstMatchInSearchOrder)
{
    const fs::path dir = tmp() / "long";
    fs::create_directories(dir);
    writeSimpleTable(dir, "Long", 120000);
    openFolder(dir);
    struct Step {
        bool forward;
        int row;
        QString message;
    };
    // "name11999" is in rows 11999 and 119990 to 119999.
    const std::vector<Step> steps = {
        {true, 11999, QString()},  {true, 119990, QString()}, {false, 11999, QString()},
        {false, 119999, FindBar::kWrappedToEnd}, {false, 119998, QString()},
    };
    bar->FindText->setText(QStringLiteral("name11999"));
    int i = 0;
    for (const Step& s : steps) {
        // find() is called directly with the direction, bypassing keys and buttons.
        bar->find(s.forward);
        EXPECT_EQ(current(), form->DataSource1->index(s.row, 1)) << "step " << i;
        EXPECT_EQ(bar->Message->text(), s.message) << "step " << i;
        ++i;
    }
    // Starting from the last matching row, a forward search wraps to the first match in row 11999.
    form->DBGrid1->setCurrentIndex(form->DataSource1->index(119999, 1));
    bar->find(true);
    EXPECT_EQ(current(), form->DataSource1->index(11999, 1));
    EXPECT_EQ(bar->Message->text(), FindBar::kWrappedToTop);
}

// Find and copy read cells through a cursor of their own: the text is the
// grid's, for every type.
TEST(CellTextTest, IsTheGridsTextForEveryType)
{
    // Uses a temporary folder of its own, with no window, so the test runs without the fixture.
    QTemporaryDir tmp;
    const fs::path dir(tmp.path().toStdString());
    pdx::test::TableOptions o;
    o.codePage = 932;
    // Four records over every field type: typical values, a record of default-constructed Values,
    // and two records of extreme values. The extremes include infinities, NaN, out-of-range dates,
    // times and timestamps, and the limits of the integer types.
    pdx::test::writeTable(
        dir / "All.DB",
        {{"A", FieldType::Alpha, 12}, {"D", FieldType::Date}, {"S", FieldType::Short}, {"L", FieldType::Long},
         {"C", FieldType::Currency}, {"N", FieldType::Number}, {"B", FieldType::Logical}, {"M", FieldType::Memo, 11},
         {"Bin", FieldType::Binary, 10}, {"F", FieldType::FormattedMemo, 10}, {"O", FieldType::OLE, 10},
         {"G", FieldType::Graphic, 10}, {"T", FieldType::Time}, {"TS", FieldType::Timestamp},
         {"Inc", FieldType::AutoIncrement}, {"BCD", FieldType::BCD, 3}, {"Y", FieldType::Bytes, 3}},
        {{Value::text(pdx::test::toCp932("日本\tです")), Value::date(1999, 12, 31), Value::integer(-7),
          Value::integer(123456), Value::number(9.99), Value::number(-0.125), Value::logical(false),
          Value::text("a\r\nb\tc"), Value::bytes(std::string(5000, 'x')), Value::text(pdx::test::formattedMemo("f\rg")),
          Value::bytes(pdx::test::withOlePrefix("ole")), Value::bytes(pdx::test::withGraphicPrefix("gif")),
          Value::time(3723004), Value::timestamp(2020, 2, 29, 23, 59, 58, 500), Value::integer(42), Value::bcd("-1.5"),
          Value::bytes("xyz")},
         std::vector<Value>(17),
         // Extremes of the value forms.
         {Value::text("x"), Value::integer(-5), Value::integer(-32767), Value::integer(-2147483647),
          Value::number(-std::numeric_limits<double>::infinity()), Value::number(std::nan("")),
          Value::logical(true), Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank(),
          Value::time(-1000), Value::timestamp(1e20), Value::integer(2147483647), Value::bcd("-999999.999"),
          Value::blank()},
         {Value::blank(), Value::integer(3652059), Value::blank(), Value::blank(), Value::number(1e300),
          Value::number(-1.5e-300), Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank(),
          Value::blank(), Value::time(99 * 3600000 + 1), Value::timestamp(-1e17), Value::blank(), Value::blank(),
          Value::blank()}},
        o);
    // The table is opened through an ADO connection on the folder, and a TDataSource model gives
    // the text the grid would show.
    ado::TADOConnection connection;
    connection.SetProvider(ado::kJetProvider);
    connection.SetConnectionString(ado::folderConnectionString(dir.string()));
    ado::TADOQuery query;
    query.SetConnection(&connection);
    query.SQL() = {"SELECT * FROM [All]"};
    query.Open();
    TDataSource grid;
    grid.SetDataSet(&query);
    // The Reader reads raw records from the query's table, apart from the model, as find and copy
    // do.
    cellvalue::Reader reader(*query.Table());
    // Find passes over the columns whose characters cannot make the text
    // looked for: every value's text keeps to its type's characters.
    for (int r = 0; r < 4; ++r) {
        const std::uint8_t* rec = reader.record(std::uint64_t(r));
        for (int c = 0; c < grid.columnCount(); ++c) {
            const std::string_view text = reader.text(rec, std::size_t(c), cellvalue::Form::Grid);
            // For each cell, the Reader's Grid form must equal the model's display text.
            EXPECT_EQ(QString::fromUtf8(text.data(), qsizetype(text.size())), grid.index(r, c).data().toString())
                << "row " << r << " column " << c;
            // alphabet() gives the characters a type's text may use; an empty result means no
            // limit is checked.
            const std::string_view chars = cellvalue::alphabet(query.Fields(c).type);
            if (!chars.empty()) {
                EXPECT_EQ(text.find_first_not_of(chars), std::string_view::npos)
                    << text << " in row " << r << " column " << c;
            }
        }
    }
    // The full form keeps the line breaks (as "\n") and tabs of text.
    const std::uint8_t* rec = reader.record(0);
    // Column 7 is the memo M, column 9 the formatted memo F, and column 0 the Alpha A. The Full
    // form turns CRLF and a lone CR into "\n" and keeps tabs.
    EXPECT_EQ(reader.text(rec, 7, cellvalue::Form::Full), "a\nb\tc");
    EXPECT_EQ(reader.text(rec, 9, cellvalue::Form::Full), "f\ng");
    EXPECT_EQ(reader.text(rec, 0, cellvalue::Form::Full), "日本\tです");
    grid.SetDataSet(nullptr);
}

TEST(TextMatcherTest, KnowsWhichCharactersCanHoldTheText)
{
    struct Case {
        const char* needle;
        bool caseSensitive;
        const char* alphabet;
        bool possible;
    };
    // possibleIn is true only when each character of the text looked for, folded when case is
    // ignored, can be drawn from the alphabet. "2024/01" fails on '/'. "true" passes only when
    // case is ignored, since the alphabet is upper case. An empty needle is never possible.
    const std::vector<Case> cases = {
        {"2024-01", true, "0123456789-", true}, {"2024/01", true, "0123456789-", false},
        {"true", false, "TRUEFALS", true},     {"true", true, "TRUEFALS", false},
        {"INF", false, "0123456789-.+einfa", true}, {"k1", false, "0123456789-", false},
        {"\u017F", false, "TRUEFALS", true},   // LONG S folds to 's'
        {"日", false, "0123456789-", false},  {"", false, "0123456789", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextMatcher(QString::fromUtf8(c.needle), c.caseSensitive).possibleIn(c.alphabet), c.possible)
            << c.needle << (c.caseSensitive ? " (case)" : "");
}

// The comparison gives what QString::contains gives, on any text.
TEST(TextMatcherTest, AgreesWithQtsComparison)
{
    const QStringList texts = {
        "apple pie", "APPLE", "Straße", "STRASSE", "ẞ", "ΣΊΣΥΦΟΣ", "σίσυφος", "Kelvin", "\u212Aelvin",
        "ＡＢＣ ａｂｃ", "日本語のテキスト", "İstanbul", "istanbul", "ǅemal", "ǆemal", "2024-04-01", "",
        "tab\tand↵break", "ſtraight", "Ⓐⓐ", "Ⅻ ⅻ",
    };
    const QStringList needles = {
        "apple", "APPLE", "ß", "ẞ", "ss", "σ", "Σ", "ς", "k", "K", "\u212A", "ａｂｃ", "ＡＢＣ", "日本", "テキスト",
        "i", "İ", "ǅ", "ǆ", "Ǆ", "04-01", "↵", "s", "ⓐ", "Ⓐ", "ⅻ", "Ⅻ", " ",
    };
    // Each needle is tried on each text, with case counted and with case ignored.
    for (const bool caseSensitive : {true, false}) {
        for (const QString& n : needles) {
            TextMatcher m(n, caseSensitive);
            for (const QString& t : texts) {
                const QByteArray utf8 = t.toUtf8();
                // An empty text is expected never to match, whatever QString::contains says.
                const bool expected = !t.isEmpty() && t.contains(n, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
                EXPECT_EQ(m.matches(std::string_view(utf8.data(), std::size_t(utf8.size()))), expected)
                    << n.toStdString() << " in " << t.toStdString() << (caseSensitive ? " (case)" : "");
            }
        }
    }
}

// The engine folds each character as Qt folds it (simple case folding), in
// the BMP and beyond it.
TEST(TextMatcherTest, FoldsEveryCharacterAsQtFoldsIt)
{
    int differ = 0;
    // All code points except the surrogate range D800 to DFFF, which are not characters on their
    // own.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const char32_t qt = QChar::toCaseFolded(c);
        const char32_t engine = pdx::browse::foldCase(c);
        // Only the first 20 differences are reported, but every one is counted, so a larger number
        // still fails below.
        if (qt != engine && ++differ <= 20)
            ADD_FAILURE() << std::hex << "U+" << std::uint32_t(c) << ": Qt " << std::uint32_t(qt) << ", engine "
                          << std::uint32_t(engine);
    }
    EXPECT_EQ(differ, 0);
}

// Every character that has another case, found (or not) by its other
// forms, in text and as the text looked for, as QString::contains finds it.
TEST(TextMatcherTest, AgreesWithQtsComparisonForEveryCharacterWithCase)
{
    int checked = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // The forms are the character itself, its fold, and its upper, lower and title case.
        // Characters for which all match are skipped.
        const char32_t forms[] = {c, QChar::toCaseFolded(c), QChar::toUpper(c), QChar::toLower(c),
                                  QChar::toTitleCase(c)};
        if (forms[1] == c && forms[2] == c && forms[3] == c && forms[4] == c)
            continue;
        ++checked;
        const QString needle = QString::fromUcs4(&c, 1);
        for (const char32_t f : forms) {
            // The other form inside a text, and beside ASCII.
            const QString text = QStringLiteral("x") + QString::fromUcs4(&f, 1) + QStringLiteral("y");
            const QByteArray utf8 = text.toUtf8();
            const QByteArray needleUtf8 = needle.toUtf8();
            for (const bool caseSensitive : {true, false}) {
                const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
                TextMatcher m(needle, caseSensitive);
                // Each direction is checked: c looked for inside the text holding f, and f looked
                // for in c alone. ASSERT stops at the first disagreement.
                ASSERT_EQ(m.matches(std::string_view(utf8.data(), std::size_t(utf8.size()))), text.contains(needle, cs))
                    << std::hex << "U+" << std::uint32_t(c) << " in U+" << std::uint32_t(f)
                    << (caseSensitive ? " (case)" : "");
                TextMatcher one(QString::fromUcs4(&f, 1), caseSensitive);
                ASSERT_EQ(one.matches(std::string_view(needleUtf8.data(), std::size_t(needleUtf8.size()))),
                          needle.contains(QString::fromUcs4(&f, 1), cs))
                    << std::hex << "U+" << std::uint32_t(f) << " in U+" << std::uint32_t(c)
                    << (caseSensitive ? " (case)" : "");
            }
        }
    }
    // The count shows the loop really compared characters with case; a filter that skipped them
    // all would pass otherwise.
    EXPECT_GT(checked, 2000);
}

} // namespace
} // namespace guitest
