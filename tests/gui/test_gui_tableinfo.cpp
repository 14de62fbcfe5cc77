// SPDX-License-Identifier: MIT
// "表の情報…" of the table list's context menu: the menu itself, and the
// dialog for a table of every field type, for protected and damaged tables
// and for each Paradox version.

#include <QContextMenuEvent>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTest>

#include "codepagemenu.h"
#include "gui_support.h"
#include "structure_writer.h"
#include "table_writer.h"
#include "tableinfo.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

// Fixture for the table-information dialog: each test writes tables into `db_`, opens that folder
// in the main window, and reads back what the dialog showed through `showInfo`.
class TableInfoTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Each test gets its own folder under the test's temporary directory, so the tables of one
        // test never appear in another's list.
        db_ = tmp() / "db";
        fs::create_directories(db_);
    }

    // Opens the dialog for list item `index` through the context menu and
    // returns what it showed.
    struct Shown {
        QString title;
        std::map<QString, QString> summary;
        std::vector<QStringList> files, fields;
        std::vector<QStringList> indexes, rules, references; // empty: the list is not shown
    };
    // Right-presses the item's centre, then sends the context-menu event itself so the popup opens
    // on that item. It checks the entry is enabled, hides the menu, and triggers the entry with a
    // callback that copies the dialog's contents into `Shown` while it is open.
    Shown showInfo(int index)
    {
        TListView* list = form->ListView1;
        const QPoint at = list->visualItemRect(list->topLevelItem(index)).center();
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &menu);
        EXPECT_TRUE(form->PopupMenu1->isVisible());
        EXPECT_TRUE(form->menuTableInfo->isEnabled());
        form->PopupMenu1->hide();

        Shown shown;
        // The callback runs while the dialog is up, so every read happens before the dialog is
        // gone; `ASSERT_NE` only leaves the lambda, not the test.
        dialogs.whileDialogShown = [&](QDialog& d) {
            auto* dialog = dynamic_cast<TTableInfoDialog*>(&d);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->parentWidget(), form.get());
            shown.title = dialog->windowTitle();
            for (int r = 0; r < dialog->Summary->rowCount(); ++r) {
                const auto* label = qobject_cast<QLabel*>(dialog->Summary->itemAt(r, QFormLayout::LabelRole)->widget());
                // Keyed by label text, so the summary's row order is not checked, and a repeated
                // label would keep only its last value.
                shown.summary[label->text()] = dialog->SummaryValue(label->text());
            }
            const auto rows = [](const QTableWidget* t) {
                std::vector<QStringList> out;
                for (int r = 0; r < t->rowCount(); ++r) {
                    QStringList cells;
                    for (int c = 0; c < t->columnCount(); ++c)
                        cells << t->item(r, c)->text();
                    out.push_back(cells);
                }
                return out;
            };
            shown.files = rows(dialog->FileList);
            shown.fields = rows(dialog->FieldList);
            // A list the dialog does not create is a null pointer, and its vector stays empty, so
            // a shown but empty list looks the same as a missing one.
            if (dialog->IndexList)
                shown.indexes = rows(dialog->IndexList);
            if (dialog->RuleList)
                shown.rules = rows(dialog->RuleList);
            if (dialog->ReferenceList)
                shown.references = rows(dialog->ReferenceList);
        };
        // Exactly one dialog must open per trigger; comparing against the count before allows
        // several calls in one test.
        const int before = dialogs.dialogsShown;
        form->menuTableInfo->trigger();
        EXPECT_EQ(dialogs.dialogsShown, before + 1);
        return shown;
    }

    // Linear search by caption; on a miss it records a failure and returns 0, so the test goes on
    // against the first item instead of crashing.
    int itemOf(const QString& table) const
    {
        for (int i = 0; i < form->ListView1->Count(); ++i)
            if (form->ListView1->Caption(i) == table)
                return i;
        ADD_FAILURE() << "no table " << table.toStdString();
        return 0;
    }

    // Groups digits the way the dialog does, e.g. 2048 becomes "2,048", so expected file sizes
    // need not know the written table's byte count.
    QString sizeOf(const fs::path& p) const { return QLocale(QLocale::Japanese, QLocale::Japan).toString(qulonglong(fs::file_size(p))); }

    fs::path db_;
};

// The given values, then blanks up to 17 fields.
std::vector<Value> rowOf(std::vector<Value> values)
{
    // Pads with default values, which the table writer stores as blanks; 17 is the field count of
    // the table in the next test.
    values.resize(17);
    return values;
}

TEST_F(TableInfoTest, EveryFieldTypeWithItsFilesAndKeys)
{
    pdx::test::TableOptions o;
    // The summary below expects this version id to read "Paradox 7.x" and block size code 4 to
    // read "4,096 バイト".
    o.versionId = 0x0C;
    o.codePage = 932;
    o.keyFields = 2;
    o.blockSizeCode = 4;
    pdx::test::writeTable(db_ / "Every.DB",
                          {{"Code", FieldType::Alpha, 20},
                           {pdx::test::toCp932("日付"), FieldType::Date},
                           {"Short", FieldType::Short},
                           {"Long", FieldType::Long},
                           {"Money", FieldType::Currency},
                           {"Number", FieldType::Number},
                           {"Flag", FieldType::Logical},
                           {"Memo", FieldType::Memo, 40},
                           {"Binary", FieldType::Binary, 10},
                           {"Rich", FieldType::FormattedMemo, 20},
                           {"Ole", FieldType::OLE, 15},
                           {"Picture", FieldType::Graphic, 12},
                           {"Time", FieldType::Time},
                           {"Stamp", FieldType::Timestamp},
                           {"Counter", FieldType::AutoIncrement},
                           {"Amount", FieldType::BCD, 3},
                           {"Raw", FieldType::Bytes, 5}},
                          {rowOf({Value::text("A"), Value::date(2024, 1, 2)}), rowOf({Value::text("B"), Value::date(2024, 1, 3)})},
                          o);
    // The other files of the table, and one of another table.
    writeFile(db_ / "Every.PX", std::string(2048, '\0'));
    // Lower-case on purpose: the file list still counts it as the table's, and sorts it after
    // "Every.VAL" as if case were ignored.
    writeFile(db_ / "every.X02", "index");
    writeFile(db_ / "Every.VAL", "checks");
    // Shares the prefix "Every" but is another table; none of its files may appear in Every's file
    // list.
    writeSimpleTable(db_, "Everyday", 1);
    openFolder(db_);

    const Shown s = showInfo(itemOf("Every"));
    EXPECT_EQ(s.title, QStringLiteral("表の情報 - Every"));
    EXPECT_EQ(s.summary, (std::map<QString, QString>{{"表名", "Every"},
                                                     {"状態", "正常"},
                                                     {"バージョン", "Paradox 7.x"},
                                                     {"コードページ", "932"},
                                                     {"ブロックサイズ", "4,096 バイト"},
                                                     {"レコード数", "2"},
                                                     {"キーフィールド数", "2"}}));
    // The hand-written files give known sizes: 2048 zero bytes, "checks" is 6 bytes, "index" is 5.
    EXPECT_EQ(s.files, (std::vector<QStringList>{{"Every.DB", sizeOf(db_ / "Every.DB")},
                                                 {"Every.MB", sizeOf(db_ / "Every.MB")},
                                                 {"Every.PX", "2,048"},
                                                 {"Every.VAL", "6"},
                                                 {"every.X02", "5"}}));
    // The size column of blob fields is the declared size less 10: Memo 40 shows 30, Binary 10
    // shows 0, Picture 12 shows 2. BCD's 3 goes in the fifth column instead, and "*" marks the two
    // key fields.
    const std::vector<QStringList> fields = {
        {"1", "Code", "英数字 (A)", "20", "", "*"},
        {"2", "日付", "日付 (D)", "", "", "*"},
        {"3", "Short", "短整数 (S)", "", "", ""},
        {"4", "Long", "長整数 (I)", "", "", ""},
        {"5", "Money", "通貨 ($)", "", "", ""},
        {"6", "Number", "数値 (N)", "", "", ""},
        {"7", "Flag", "論理 (L)", "", "", ""},
        {"8", "Memo", "メモ (M)", "30", "", ""},
        {"9", "Binary", "バイナリ (B)", "0", "", ""},
        {"10", "Rich", "書式付きメモ (F)", "10", "", ""},
        {"11", "Ole", "OLE (O)", "5", "", ""},
        {"12", "Picture", "グラフィック (G)", "2", "", ""},
        {"13", "Time", "時刻 (T)", "", "", ""},
        {"14", "Stamp", "タイムスタンプ (@)", "", "", ""},
        {"15", "Counter", "自動インクリメント (+)", "", "", ""},
        {"16", "Amount", "BCD (#)", "", "3", ""},
        {"17", "Raw", "バイト (Y)", "5", "", ""},
    };
    EXPECT_EQ(s.fields, fields);
}

TEST_F(TableInfoTest, ProtectedDamagedAndEveryVersion)
{
    const std::vector<pdx::test::FieldSpec> fields = {{"Name", FieldType::Alpha, 10}, {"Note", FieldType::Memo, 20}};
    const std::vector<std::vector<Value>> rows = {{Value::text("x"), Value::text(std::string(100, 'n'))}};
    pdx::test::TableOptions o;
    // A protected table is reported as such; its structure is not read, so there is no version row
    // and no fields, yet its two files are listed.
    o.passwordKey = 0x1234ABCD;
    pdx::test::writeTable(db_ / "Secret.DB", fields, rows, o);
    writeBrokenTable(db_, "Broken");
    // Records the end of the file cuts off.
    const pdx::test::TableLayout cut = pdx::test::writeTable(db_ / "Cut.DB", fields, {rows[0], rows[0], rows[0]});
    // The file ends one byte past two records' length after the last block's start plus 6, so a
    // record the table counts is cut short.
    pdx::test::truncateFile(cut.dbPath, cut.blockOffset(cut.chain.back()) + 6 + 2 * cut.recordSize + 1);
    pdx::test::TableOptions noMb;
    noMb.writeMb = false;
    // Without the .MB its memo cannot be read; the table is reported damaged but still opens.
    pdx::test::writeTable(db_ / "NoMb.DB", fields, rows, noMb);
    for (int version : {3, 4, 9, 0x0B}) {
        pdx::test::TableOptions v;
        v.versionId = version;
        // `std::to_string(0x0B)` gives "11", so this table is named "V11".
        pdx::test::writeTable(db_ / ("V" + std::to_string(version) + ".DB"), {{"Name", FieldType::Alpha, 10}}, {}, v);
    }
    openFolder(db_);
    // Drains the warning the damaged tables may raise when the folder opens, so later checks start
    // clean.
    takeMessages(); // the first table of the list may not open

    Shown s = showInfo(itemOf("Secret"));
    EXPECT_EQ(s.summary["状態"], QStringLiteral("保護されています"));
    EXPECT_FALSE(s.summary["詳細"].isEmpty());
    EXPECT_EQ(s.summary.count("バージョン"), 0u);
    EXPECT_EQ(s.files.size(), 2u); // Secret.DB, Secret.MB
    EXPECT_TRUE(s.fields.empty());

    for (const char* table : {"Broken", "Cut", "NoMb"}) {
        SCOPED_TRACE(table);
        // `s` is reassigned on each pass; after the loop it holds NoMb's dialog, which the next
        // check relies on.
        s = showInfo(itemOf(table));
        EXPECT_EQ(s.summary["状態"], QStringLiteral("破損しています"));
        EXPECT_FALSE(s.summary["詳細"].isEmpty());
    }
    EXPECT_EQ(s.fields.size(), 2u); // NoMb opens: its fields show

    const std::map<QString, QString> versions = {
        {"V3", "Paradox 3.0"}, {"V4", "Paradox 3.5"}, {"V9", "Paradox 4.x"}, {"V11", "Paradox 5.x"}};
    for (const auto& [table, text] : versions) {
        s = showInfo(itemOf(table));
        EXPECT_EQ(s.summary["バージョン"], text);
        EXPECT_EQ(s.summary["状態"], QStringLiteral("正常"));
        EXPECT_EQ(s.summary["レコード数"], QStringLiteral("0"));
    }
}

// A record count in the header unlike the blocks': the window shows the
// table without a damage warning (its records are all there), and the
// dialog says both counts in one line.
TEST_F(TableInfoTest, AStaleRecordCountIsMentionedButNoWarning)
{
    pdx::test::TableOptions o;
    // The header claims 1500 records while 1201 are written, so the two counts disagree.
    o.numRecords = 1500;
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 1201; ++i)
        recs.push_back({Value::integer(i)});
    pdx::test::writeTable(db_ / "Stale.DB", {{"N", FieldType::Long}}, recs, o);
    openFolder(db_);
    EXPECT_TRUE(takeMessages().empty());
    // The grid shows the records actually present, not the header's count.
    EXPECT_EQ(form->DataSource1->rowCount(), 1201);

    const Shown s = showInfo(itemOf("Stale"));
    EXPECT_EQ(s.summary.at("状態"), QStringLiteral("正常"));
    EXPECT_EQ(s.summary.at("レコード数"), QStringLiteral("1,201"));
    // Both counts are grouped by thousands in one note, and the status stays normal.
    EXPECT_EQ(s.summary.at("注意"), QStringLiteral("ヘッダーの件数 1,500 件、実際の件数 1,201 件"));
    EXPECT_TRUE(takeMessages().empty());
}

// The menu's entry needs a selected table.
// The structure a real table's files describe: its indexes, the checks of
// its fields and its links to a master table, with the master's field
// names. A table without structure files shows none of the lists.
TEST_F(TableInfoTest, IndexesRulesAndReferentialIntegrityOfARealTable)
{
    // A corpus folder outside the repository; the test is skipped where it is absent.
    const fs::path dir = PDX_SHARED_DIR "/corpus/paradoxdriver/joins";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << dir << " is not there";
    openFolder(dir);
    takeMessages();
    const Shown s = showInfo(itemOf("multiple"));
    // One row per index, with "*" in the last column for both.
    EXPECT_EQ(s.indexes, (std::vector<QStringList>{{"FK", "FK", "", "", "", "*"}, {"FK2", "FK2", "", "", "", "*"}}));
    EXPECT_EQ(s.rules, (std::vector<QStringList>{{"FK", "*", "", "", "", "", ""},
                                                 {"A", "", "", "", "", "[(*3{#}) ]*3{#}-*4{#}", ""}}));
    // Each link names its own field, the master table and its field, and the update rule: "連動"
    // here, "禁止" for fk2's link.
    EXPECT_EQ(s.references, (std::vector<QStringList>{{"fk2", "FK2", "primary", "ID", "連動"},
                                                      {"fk_multiple_primary", "FK", "primary", "ID", "連動"}}));

    const Shown fk2 = showInfo(itemOf("fk2"));
    EXPECT_EQ(fk2.references, (std::vector<QStringList>{{"reference", "FK", "primary", "ID", "禁止"}}));
    const Shown origin = showInfo(itemOf("origin"));
    ASSERT_EQ(origin.rules.size(), 1u);
    // Origin's single rule ends with the other table's name, "destination".
    EXPECT_EQ(origin.rules[0].back(), QStringLiteral("destination"));

    const Shown plain = showInfo(itemOf("destination"));
    // Destination has none of the structure files, so all three lists are missing.
    EXPECT_TRUE(plain.indexes.empty() && plain.rules.empty() && plain.references.empty());
}

// A written table: the minimum, maximum and default in the value forms of
// the grid's text.
TEST_F(TableInfoTest, RulesOfAWrittenTable)
{
    const std::vector<pdx::test::FieldSpec> fields = {{"Qty", FieldType::Short}, {"Day", FieldType::Date}};
    pdx::test::writeTable(db_ / "Rules.DB", fields, {});
    pdx::test::ValContents v;
    // Field 0 is required with minimum 1, maximum 99 and default 5; field 1 is optional with a
    // minimum date and a picture.
    v.checks.push_back({0, true, Value::integer(1), Value::integer(99), Value::integer(5), {}, {}, 0});
    v.checks.push_back({1, false, Value::date(2000, 1, 1), {}, {}, "##/##/##", {}, 0});
    pdx::test::writeValFile(db_ / "Rules.DB", fields, v);
    openFolder(db_);
    const Shown s = showInfo(itemOf("Rules"));
    // A date shows as year-month-day, and "*" marks the required field.
    EXPECT_EQ(s.rules, (std::vector<QStringList>{{"Qty", "*", "1", "99", "5", "", ""},
                                                 {"Day", "", "2000-01-01", "", "", "##/##/##", ""}}));
    // No index file was written, so the index list is not shown.
    EXPECT_TRUE(s.indexes.empty());
}

TEST_F(TableInfoTest, TheEntryNeedsASelectedTable)
{
    writeSimpleTable(db_, "A", 1);
    openFolder(db_);
    EXPECT_EQ(form->ListView1->PopupMenu, form->PopupMenu1);
    // The popup holds exactly two entries, in this order: table information, then the code-page
    // submenu.
    EXPECT_EQ(form->PopupMenu1->actions(),
              (QList<QAction*>{form->menuTableInfo, form->CodePageMenu1->Menu->menuAction()}));
    EXPECT_EQ(form->menuTableInfo->text(), QStringLiteral("表の情報…"));
    // Clicking at index -1 leaves no item selected.
    clickItem(-1);
    ASSERT_EQ(form->ListView1->ItemIndex(), -1);
    // A keyboard context menu, so no mouse press can select an item first.
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5), form->ListView1->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form->ListView1->viewport(), &menu);
    EXPECT_TRUE(form->PopupMenu1->isVisible());
    EXPECT_FALSE(form->menuTableInfo->isEnabled());
    form->PopupMenu1->hide();
    // Triggering a disabled action does nothing, so no dialog may open.
    form->menuTableInfo->trigger();
    EXPECT_EQ(dialogs.dialogsShown, 0);
}

} // namespace
} // namespace guitest
