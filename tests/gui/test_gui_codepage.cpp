// SPDX-License-Identifier: MIT
// "文字コード" of the table list's context menu: the shown table and its
// export read in the chosen code page until another folder is opened, and
// the warning about a table whose code page cannot be decoded.

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "encoding.h"
#include "format/codepage.h"
#include "codepagemenu.h"
#include "gui_support.h"
#include "table_writer.h"

namespace guitest {
namespace {

using pdx::test::Value;

const QString kLatin = QStringLiteral("\u00CF\u00F0\u00E8\u00E2\u00E5\u00F2"); // CP1251 bytes read as 1252
const QString kCyrillic = QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442"); // Привет

class CodePage : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        db_ = tmp() / "db";
        fs::create_directories(db_);
        // Russian text (CP1251) in a table marked 1252, as real files have it.
        pdx::test::writeTable(db_ / "Russian.DB", {{"\xc8\xec\xff", pdx::FieldType::Alpha, 20}},
                              {{Value::text("\xcf\xf0\xe8\xe2\xe5\xf2")}});
        writeSimpleTable(db_, "Plain", 2);
    }

    void select(const QString& table)
    {
        for (int i = 0; i < form->ListView1->Count(); ++i)
            if (form->ListView1->Caption(i) == table)
                return clickItem(i);
        FAIL() << "no table " << table.toStdString();
    }
    void choose(int codePage)
    {
        QAction* a = form->CodePageMenu1->entry(codePage);
        ASSERT_NE(a, nullptr);
        a->trigger();
    }
    int checked() const { return form->CodePageMenu1->Entries->checkedAction()->data().toInt(); }
    QString title() const { return form->DataSource1->headerData(0, Qt::Horizontal).toString(); }
    QString cell() const { return form->DataSource1->index(0, 0).data().toString(); }

    fs::path db_;
};

TEST_F(CodePage, MenuOffersAutomaticAndTheCommonPages)
{
    QMenu* menu = form->CodePageMenu1->Menu;
    EXPECT_EQ(menu->title(), QStringLiteral("文字コード"));
    EXPECT_TRUE(form->PopupMenu1->actions().contains(menu->menuAction()));
    QStringList captions, expected{QStringLiteral("自動")};
    for (QAction* a : form->CodePageMenu1->Entries->actions())
        captions << a->text();
    for (const pdx::CodePageChoice& c : pdx::commonCodePages())
        expected << QString::fromUtf8(c.caption);
    EXPECT_EQ(captions, expected);
    EXPECT_TRUE(form->CodePageMenu1->Entries->isExclusive());
    EXPECT_EQ(checked(), 0);
}

// The chosen page re-shows the table, stays for other tables and for the
// export, and goes back to 自動 when a folder is opened.
TEST_F(CodePage, ChosenPageReadsTheGridAndTheExportUntilAnotherFolder)
{
    openFolder(db_);
    select(QStringLiteral("Russian"));
    EXPECT_EQ(cell(), kLatin);

    choose(1251);
    EXPECT_EQ(checked(), 1251);
    EXPECT_EQ(title(), QStringLiteral("\u0418\u043C\u044F")); // Имя
    EXPECT_EQ(cell(), kCyrillic);
    EXPECT_EQ(panel(1), TForm1::kRecordCountPrefix + "1");

    select(QStringLiteral("Plain"));
    select(QStringLiteral("Russian"));
    EXPECT_EQ(cell(), kCyrillic);

    const fs::path out = tmp() / "out";
    fs::create_directories(out);
    dialogs.saveAnswers.push_back(qpath(out / "r.csv"));
    form->CSV1->trigger();
    EXPECT_EQ(readFile(out / "r.csv"),
              "\xEF\xBB\xBF\"\u0418\u043C\u044F\"\r\n\"\u041F\u0440\u0438\u0432\u0435\u0442\"\r\n");
    EXPECT_TRUE(takeMessages().empty());

    choose(0);
    EXPECT_EQ(cell(), kLatin);

    choose(1251);
    openFolder(db_);
    EXPECT_EQ(checked(), 0);
    select(QStringLiteral("Russian"));
    EXPECT_EQ(cell(), kLatin);
    dialogs.saveAnswers.push_back(qpath(out / "r2.csv"));
    form->CSV1->trigger();
    EXPECT_EQ(readFile(out / "r2.csv"), "\xEF\xBB\xBF\"\u00C8\u00EC\u00FF\"\r\n\"" + kLatin.toStdString() + "\"\r\n");
}

// A table in a code page without a converter shows ASCII and U+FFFD, and a
// warning naming it and the page the first time it is shown after each
// folder opening.
TEST_F(CodePage, PageWithoutAConverterIsWarnedAboutOncePerFolderOpening)
{
    pdx::test::TableOptions o;
    o.codePage = 4242;
    pdx::test::writeTable(db_ / "Odd.DB", {{"Name", pdx::FieldType::Alpha, 20}}, {{Value::text("ab\xc4\xc9")}}, o);
    openFolder(db_); // shows Odd, the first table

    const auto warned = [&] {
        const auto shown = takeMessages();
        for (const auto& s : shown) {
            EXPECT_EQ(s.request.type, platform::TMsgDlgType::mtWarning);
            EXPECT_EQ(s.request.text, TCodePageMenu::unknownCodePageText(QStringLiteral("Odd"), 4242));
            EXPECT_FALSE(s.request.position.has_value()); // centred on the window
        }
        return shown.size();
    };
    EXPECT_EQ(warned(), 1u);
    EXPECT_EQ(cell(), QStringLiteral("ab\uFFFD\uFFFD"));
    EXPECT_TRUE(TCodePageMenu::unknownCodePageText(QStringLiteral("Odd"), 4242).contains(QStringLiteral("4242")));

    select(QStringLiteral("Plain"));
    select(QStringLiteral("Odd"));
    choose(1252);
    EXPECT_EQ(cell(), QStringLiteral("ab\u00C4\u00C9"));
    choose(0);
    EXPECT_EQ(warned(), 0u);

    openFolder(db_);
    EXPECT_EQ(warned(), 1u);
}

// A table whose text does not decode in its page (a 3.x table, read as
// CP932, holding Russian DOS text) is warned about with the page that reads
// it, which the menu marks; choosing it reads the table, and a table that
// decodes is not warned about and leaves no mark.
TEST_F(CodePage, TextThatDoesNotDecodeIsWarnedAboutWithThePageThatReadsIt)
{
    const std::vector<std::string> russian = {"Иванов Иван Петрович", "Москва, улица Ленина", "Санкт-Петербург",
                                              "Новосибирск", "Екатеринбург", "бухгалтерия", "отдел кадров"};
    std::vector<std::vector<Value>> records;
    for (const std::string& r : russian)
        records.push_back({Value::text(pdx::test::toCharset(r, "CP866"))});
    pdx::test::TableOptions o;
    o.versionId = 3;
    pdx::test::writeTable(db_ / "Dos.DB", {{"Name", pdx::FieldType::Alpha, 40}}, records, o);
    // Short text that does not decode either, too little to tell a page.
    pdx::test::writeTable(db_ / "Few.DB", {{"Name", pdx::FieldType::Alpha, 20}}, {{Value::text("ab\x81")}}, o);
    openFolder(db_); // shows Dos, the first table
    auto shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.type, platform::TMsgDlgType::mtWarning);
    EXPECT_EQ(shown[0].request.text, TCodePageMenu::undecodedText(QStringLiteral("Dos"), 932) + QStringLiteral("\n")
                                         + TCodePageMenu::suggestionText(866));
    EXPECT_TRUE(shown[0].request.text.contains(QStringLiteral("コードページ 866")));
    EXPECT_TRUE(shown[0].request.text.contains(QStringLiteral("\uFFFD")));
    EXPECT_EQ(form->CodePageMenu1->Suggested(), 866);
    EXPECT_EQ(form->CodePageMenu1->entry(866)->text(), QStringLiteral("DOS 866（推奨）"));

    choose(866);
    EXPECT_EQ(cell(), QString::fromStdString(russian[0]));
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(form->CodePageMenu1->entry(866)->text(), QStringLiteral("DOS 866"));
    choose(0);

    select(QStringLiteral("Few"));
    shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.text, TCodePageMenu::undecodedText(QStringLiteral("Few"), 932));
    EXPECT_EQ(form->CodePageMenu1->Suggested(), 0);
    select(QStringLiteral("Plain"));
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(form->CodePageMenu1->entry(866)->text(), QStringLiteral("DOS 866"));
}

// A suggested page that the menu does not offer is added to it while it
// is suggested.
TEST_F(CodePage, SuggestedPageOutsideTheMenuIsAddedWhileSuggested)
{
    const std::vector<std::string> greek = {"Καλημέρα κόσμε", "Αθήνα και Θεσσαλονίκη", "Γεώργιος Παπαδόπουλος",
                                            "λογιστήριο", "τμήμα προσωπικού", "Ηράκλειο Κρήτης"};
    std::vector<std::vector<Value>> records;
    for (const std::string& g : greek)
        records.push_back({Value::text(pdx::test::toCharset(g, "CP737"))});
    pdx::test::TableOptions o;
    o.versionId = 3;
    pdx::test::writeTable(db_ / "Greek.DB", {{"Name", pdx::FieldType::Alpha, 40}}, records, o);
    openFolder(db_); // shows Greek, the first table
    const auto shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].request.text.contains(TCodePageMenu::suggestionText(737)));
    QAction* added = form->CodePageMenu1->entry(737);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->text(), QStringLiteral("コードページ 737（推奨）"));
    select(QStringLiteral("Plain"));
    EXPECT_EQ(form->CodePageMenu1->entry(737), nullptr);
}

} // namespace
} // namespace guitest
