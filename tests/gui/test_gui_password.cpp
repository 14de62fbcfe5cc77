// SPDX-License-Identifier: MIT
// Protected tables in the window: the password box, a wrong password, a
// cancelled one, and the password remembered for the folder's tables.

#include <QAction>

#include "gui_support.h"
#include "table_writer.h"

namespace guitest {
namespace {

using pdx::test::Value;

// The folder holds Plain with 2 records and Secret protected by "pw"; opening it shows Plain
// first, and Secret is item 1 in the list.
class Passwords : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        db_ = tmp() / "db";
        fs::create_directories(db_);
        writeSimpleTable(db_, "Plain", 2);
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 3; ++i)
            rows.push_back({Value::integer(i), Value::text(std::string(300 + i, char('a' + i)))});
        pdx::test::TableOptions o;
        o.password = "pw";
        pdx::test::writeTable(db_ / "Secret.DB", {{"Id", pdx::FieldType::Long}, {"Note", pdx::FieldType::Memo, 20}},
                              rows, o);
        openFolder(db_);
        ASSERT_EQ(form->ListView1->Caption(1), QStringLiteral("Secret"));
    }

    // Shows Secret with the password box answered by `answers`.
    void showSecret(std::deque<std::optional<QString>> answers)
    {
        // Each box takes the next answer in order; std::nullopt stands for cancel.
        dialogs.passwordAnswers = std::move(answers);
        clickItem(1);
        // Answers left over mean fewer boxes were shown than the test expected.
        EXPECT_TRUE(dialogs.passwordAnswers.empty()) << "fewer boxes than answers";
    }

    QString cell(int row, int column) const
    {
        return form->DataSource1->data(form->DataSource1->index(row, column)).toString();
    }

    fs::path db_;
};

TEST_F(Passwords, TheRightPasswordShowsTheRows)
{
    // The request records the screen pointer at the moment the box showed; it must be the default
    // one, and the default must be back when the test ends.
    CursorLog cursor;
    showSecret({QStringLiteral("pw")});
    ASSERT_EQ(dialogs.passwordRequests.size(), 1u);
    const auto& shown = dialogs.passwordRequests[0];
    EXPECT_EQ(shown.request.title, QStringLiteral("パスワード"));
    EXPECT_EQ(shown.request.text,
              QStringLiteral("表「Secret」はパスワードで保護されています．\nパスワードを入力してください．"));
    EXPECT_TRUE(shown.request.problem.isEmpty());
    EXPECT_EQ(shown.cursor, platform::crDefault);
    EXPECT_EQ(form->DataSource1->rowCount(), 3);
    EXPECT_EQ(cell(2, 1), QString(302, QLatin1Char('c')));
    // Panel 1 shows the record count of the table on view.
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 3"));
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(platform::Screen().Cursor(), platform::crDefault);
}

TEST_F(Passwords, AWrongPasswordIsSaidAndAskedAgain)
{
    // "PW" differs in case and the empty answer is wrong too; each is followed by a box that says
    // so, and the third answer is right, making three boxes.
    showSecret({QStringLiteral("PW"), QString(), QStringLiteral("pw")});
    ASSERT_EQ(dialogs.passwordRequests.size(), 3u);
    EXPECT_TRUE(dialogs.passwordRequests[0].request.problem.isEmpty());
    EXPECT_EQ(dialogs.passwordRequests[1].request.problem, QStringLiteral("パスワードが違います．"));
    EXPECT_EQ(dialogs.passwordRequests[2].request.problem, QStringLiteral("パスワードが違います．"));
    EXPECT_EQ(form->DataSource1->rowCount(), 3);
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(Passwords, CancelLeavesTheGridEmptyWithoutAnError)
{
    EXPECT_EQ(form->DataSource1->rowCount(), 2); // Plain, shown on opening
    // One wrong answer then cancel: two boxes, and the grid ends with no rows and no columns.
    showSecret({QStringLiteral("wrong"), std::nullopt});
    EXPECT_EQ(dialogs.passwordRequests.size(), 2u);
    EXPECT_EQ(form->DataSource1->rowCount(), 0);
    EXPECT_EQ(form->DataSource1->columnCount(), 0);
    EXPECT_TRUE(panel(1).isEmpty());
    // With no table on view the CSV export is disabled.
    EXPECT_FALSE(form->CSV1->isEnabled());
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(platform::Screen().Cursor(), platform::crDefault);
    // Asked again the next time: a cancelled password is not remembered.
    showSecret({QStringLiteral("pw")});
    EXPECT_EQ(dialogs.passwordRequests.size(), 3u);
}

TEST_F(Passwords, RememberedForTheFolderAndUsedByTheExport)
{
    // After the right password, going to Plain and back to Secret asks nothing, so the request
    // count stays at 1.
    showSecret({QStringLiteral("pw")});
    clickItem(0);
    showSecret({});
    EXPECT_EQ(dialogs.passwordRequests.size(), 1u);
    EXPECT_EQ(form->DataSource1->rowCount(), 3);

    // "CSV で保存" needs no second password.
    const fs::path out = tmp() / "secret.csv";
    // The save box answers with this path.
    dialogs.saveAnswers.push_back(qpath(out));
    form->CSV1->trigger();
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(dialogs.passwordRequests.size(), 1u);
    // Expected file: three leading bytes, quoted titles, bare numbers, quoted notes, CRLF after
    // each line.
    std::string want = "\xEF\xBB\xBF\"Id\",\"Note\"\r\n";
    for (int i = 0; i < 3; ++i)
        want += std::to_string(i) + ",\"" + std::string(300 + i, char('a' + i)) + "\"\r\n";
    EXPECT_EQ(readFile(out), want);

    // Opening a folder (the same one again) forgets it.
    openFolder(db_);
    showSecret({QStringLiteral("pw")});
    EXPECT_EQ(dialogs.passwordRequests.size(), 2u);
}

TEST_F(Passwords, TheRealProtectedTablesOpenWith123)
{
    // The corpus lies outside the test's own files, so the test is skipped when it is absent.
    const fs::path dir = PDX_SHARED_DIR "/corpus/paradoxdriver/encrypt";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << dir << " is not there";
    // The answer is set before opening because opening the folder shows the first table at once.
    dialogs.passwordAnswers = {QStringLiteral("123")};
    openFolder(dir); // the first table is shown at once
    ASSERT_EQ(form->ListView1->Count(), 3);
    // -1 leaves the count open; that table only has to show some rows.
    const int rows[] = {4, 2, -1}; // encrypted, encrypted35, encryptedmemo
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(form->ListView1->Caption(i).toStdString());
        // Table 0 was shown by the opening; the others are clicked, each asking again, so the
        // request count grows by one per table.
        if (i > 0) {
            dialogs.passwordAnswers = {QStringLiteral("123")};
            clickItem(i);
        }
        EXPECT_EQ(dialogs.passwordRequests.size(), std::size_t(i + 1));
        EXPECT_TRUE(takeMessages().empty());
        if (rows[i] >= 0) {
            EXPECT_EQ(form->DataSource1->rowCount(), rows[i]);
        } else {
            EXPECT_GT(form->DataSource1->rowCount(), 0);
        }
        if (i == 1) {
            EXPECT_EQ(cell(1, 1), QStringLiteral("Test2"));
        }
    }
}

} // namespace
} // namespace guitest
