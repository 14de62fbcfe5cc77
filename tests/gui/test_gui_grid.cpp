// SPDX-License-Identifier: MIT
// The grid's model over a query: structure, lazy reading, cell texts.

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ado/connection_string.h"
#include "datasource.h"
#include "gui_support.h"
#include "table_writer.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

// Runs the model over a query without a window. Members are destroyed in reverse order, so the
// model goes first, then the query, the connection and last the temporary folder.
class Grid : public ::testing::Test {
protected:
    void open(const std::string& table)
    {
        connection_.SetProvider(ado::kJetProvider);
        connection_.SetConnectionString(ado::folderConnectionString(dir_.string()));
        query_.SetConnection(&connection_);
        // The table name is put in square brackets inside the SELECT.
        query_.SQL() = {"SELECT * FROM [" + table + "]"};
        query_.Open();
    }
    QString cell(int r, int c) const { return model_.index(r, c).data().toString(); }

    pdx::test::TempDir tmpDir_;
    // Initialised from tmpDir_, which is declared above, so the folder already exists when dir_
    // takes its path.
    const fs::path dir_ = tmpDir_.path;
    ado::TADOConnection connection_;
    ado::TADOQuery query_;
    TDataSource model_;
};

TEST_F(Grid, PassesTheModelTesterThroughOpenAndClose)
{
    writeSimpleTable(dir_, "T", 40);
    writeSimpleTable(dir_, "E", 0);
    // Fatal mode: any rule of the item model broken by a later call or signal ends the test at
    // once.
    QAbstractItemModelTester tester(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model_.SetDataSet(&query_);
    // Open, close and reopen each reset the model once, giving the 3 counted below.
    QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);

    open("T");
    EXPECT_EQ(model_.rowCount(), 40);
    EXPECT_EQ(model_.columnCount(), 2);
    EXPECT_EQ(model_.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Id"));
    EXPECT_EQ(model_.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_EQ(cell(39, 0), QStringLiteral("39"));
    EXPECT_EQ(cell(39, 1), QStringLiteral("name39"));
    EXPECT_FALSE(model_.flags(model_.index(0, 0)) & Qt::ItemIsEditable);
    // The row indicator marks the current record.
    EXPECT_EQ(model_.headerData(0, Qt::Vertical).toString(), QStringLiteral("▶"));
    // Moving the current record takes the marker off row 0 and puts it on row 5.
    model_.setCurrentRow(5);
    EXPECT_EQ(model_.headerData(0, Qt::Vertical).toString(), QString());
    EXPECT_EQ(model_.headerData(5, Qt::Vertical).toString(), QStringLiteral("▶"));

    // Closing the query empties the model down to zero rows and zero columns.
    query_.Close();
    EXPECT_EQ(model_.rowCount(), 0);
    EXPECT_EQ(model_.columnCount(), 0);

    query_.SQL() = {"SELECT * FROM [E]"};
    query_.Open();
    // An empty table still has its two columns.
    EXPECT_EQ(model_.rowCount(), 0);
    EXPECT_EQ(model_.columnCount(), 2);
    EXPECT_EQ(resets.count(), 3);
    // Detaches the model from the query before the fixture's members are destroyed.
    model_.SetDataSet(nullptr);
}

TEST_F(Grid, ReadsOnlyTheRowsAskedForAndKeepsTheCacheSmall)
{
    const int n = 20000;
    writeSimpleTable(dir_, "Big", n);
    model_.SetDataSet(&query_);
    open("Big");
    EXPECT_EQ(model_.rowCount(), n);
    // Opening gives the row count without reading any row, so the cache is still empty.
    EXPECT_EQ(model_.cachedRows(), 0u);
    EXPECT_EQ(cell(n - 1, 1), QStringLiteral("name19999"));
    // Reading the last cell caches that one row only.
    EXPECT_EQ(model_.cachedRows(), 1u);
    // Every 7th row across the table is 2858 reads, yet the cache must stay within kCacheRows, so
    // rows read earlier have to be dropped as new ones come in.
    for (int r = 0; r < n; r += 7)
        ASSERT_EQ(cell(r, 0), QString::number(r));
    EXPECT_LE(model_.cachedRows(), TDataSource::kCacheRows);
    model_.SetDataSet(nullptr);
}

TEST_F(Grid, CellTexts)
{
    // The memo mixes CRLF, LF and CR breaks; each kind shows as a single ↵ in the cell.
    const std::string memo = "first line\r\nsecond line\nthird\rfourth and more text than the leader holds";
    const std::string binary(1234, '\x5a');
    pdx::test::TableOptions o;
    // Code page 932 so that the text written through toCp932 reads back as the same Japanese
    // string.
    o.codePage = 932;
    pdx::test::writeTable(
        dir_ / "Kinds.DB",
        {{"Alpha", FieldType::Alpha, 20},
         {"Memo", FieldType::Memo, 20},
         {"Binary", FieldType::Binary, 10},
         {"Graphic", FieldType::Graphic, 10},
         {"Bytes", FieldType::Bytes, 6},
         {"Number", FieldType::Number},
         {"Date", FieldType::Date},
         {"Logical", FieldType::Logical},
         {"BCD", FieldType::BCD, 2}},
        {{Value::text(pdx::test::toCp932("日本語テキスト")), Value::text(memo), Value::bytes(binary),
          Value::bytes(pdx::test::withGraphicPrefix("GIF89a")), Value::bytes("\x01\x02"), Value::number(12.5),
          Value::date(2024, 4, 1), Value::logical(true), Value::bcd("-1234.50")},
         {Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank(),
          Value::blank(), Value::blank(), Value::blank()}},
        o);
    model_.SetDataSet(&query_);
    open("Kinds");

    struct Case {
        int column;
        QString text;
    };
    // Column 3 (Graphic) is left out here; only the start of its text is checked below.
    const std::vector<Case> filled = {
        {0, QStringLiteral("日本語テキスト")},
        {1, QStringLiteral("first line↵second line↵third↵fourth and more text than the leader holds")},
        {2, QStringLiteral("(バイナリ 1,234 バイト)")},
        {4, QStringLiteral("(バイナリ 6 バイト)")},
        {5, QStringLiteral("12.5")},
        {6, QStringLiteral("2024-04-01")},
        {7, QStringLiteral("TRUE")},
        {8, QStringLiteral("-1234.50")},
    };
    for (const Case& c : filled)
        EXPECT_EQ(cell(0, c.column), c.text) << "column " << c.column;
    EXPECT_TRUE(cell(0, 3).startsWith(QStringLiteral("(バイナリ "))) << cell(0, 3).toStdString();
    // The second record is blank in every field, and each column shows empty text for it.
    for (int c = 0; c < model_.columnCount(); ++c)
        EXPECT_EQ(cell(1, c), QString()) << "blank in column " << c;
    // Number cells are aligned to the right.
    EXPECT_EQ(model_.index(0, 5).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    model_.SetDataSet(nullptr);
}

TEST_F(Grid, AValueThatCannotBeReadShowsAMarker)
{
    pdx::test::TableOptions o;
    o.writeMb = false; // the memo needs the .MB, which is missing
    pdx::test::writeTable(dir_ / "NoMb.DB", {{"Name", FieldType::Alpha, 10}, {"Memo", FieldType::Memo, 11}},
                          {{Value::text("ok"), Value::text(std::string(200, 'm'))}}, o);
    model_.SetDataSet(&query_);
    open("NoMb");
    EXPECT_EQ(cell(0, 0), QStringLiteral("ok"));
    // Only the memo fails; the name beside it still reads, and the marker comes with a non-empty
    // tooltip.
    EXPECT_EQ(cell(0, 1), TDataSource::errorMarker());
    EXPECT_FALSE(model_.index(0, 1).data(Qt::ToolTipRole).toString().isEmpty());
    model_.SetDataSet(nullptr);
}

} // namespace
} // namespace guitest
