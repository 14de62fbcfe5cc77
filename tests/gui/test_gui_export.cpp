// SPDX-License-Identifier: MIT
// Saving the selected table as CSV from the window: the file written, the
// refusals, the overwrite question and backup, and what happens on failure.

#include <QAction>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "exportprogress.h"
#include "gui_support.h"
#include "frozen_folder.h"
#include "files/new_file.h"
#include "table_writer.h"

namespace guitest {
namespace {

using platform::TMsgDlgType;
using pdx::test::entries;
using pdx::test::FrozenFolder;
using pdx::test::Value;

const std::string kPeopleCsv = "\xEF\xBB\xBF\"Id\",\"Name\"\r\n0,\"name0\"\r\n1,\"name1\"\r\n2,\"name2\"\r\n";

class Export : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        db_ = tmp() / "db";
        out_ = tmp() / "out";
        fs::create_directories(db_);
        fs::create_directories(out_);
        writeSimpleTable(db_, "People", 3);
        writeSimpleTable(db_, "a]b", 3);
        // A table that shows but cannot be exported: its memo needs the
        // missing .MB file.
        pdx::test::TableOptions o;
        o.writeMb = false;
        pdx::test::writeTable(db_ / "NoMemo.DB", {{"Name", pdx::FieldType::Alpha, 10}, {"Memo", pdx::FieldType::Memo, 11}},
                              {{Value::text("x"), Value::text(std::string(100, 'm'))}}, o);
        openFolder(db_);
        select("People");
    }

    void select(const QString& table)
    {
        for (int i = 0; i < form->ListView1->Count(); ++i)
            if (form->ListView1->Caption(i) == table) {
                clickItem(i);
                ASSERT_TRUE(form->CSV1->isEnabled());
                return;
            }
        FAIL() << "no table " << table.toStdString();
    }

    // Runs the command with the save dialog answered by `file` and the
    // overwrite question (if any) by `answer`.
    void exportTo(const fs::path& file, int answer = platform::mrYes)
    {
        dialogs.saveAnswers.push_back(qpath(file));
        // The question that follows a failure on a damaged table is
        // answered no.
        dialogs.messageAnswers = {answer, platform::mrOk, platform::mrNo};
        form->CSV1->trigger();
        dialogs.messageAnswers.clear();
    }

    // The one box shown since the last call, checked for kind, title,
    // buttons and place.
    platform::MessageBoxRequest onlyBox(TMsgDlgType type)
    {
        auto shown = takeMessages();
        EXPECT_EQ(shown.size(), 1u);
        if (shown.empty())
            return {};
        const platform::MessageBoxRequest r = shown.front().request;
        EXPECT_EQ(r.type, type);
        EXPECT_EQ(r.title, type == TMsgDlgType::mtInformation ? QStringLiteral("情報") : QStringLiteral("警告"));
        EXPECT_FALSE(r.position.has_value()); // centred on the window
        if (type == TMsgDlgType::mtWarning) {
            EXPECT_EQ(r.buttonTexts, QStringList{"OK"});
        }
        return r;
    }

    fs::path db_, out_;
};

TEST_F(Export, WritesTheSelectedTableAsCsv)
{
    CursorLog cursor;
    const fs::path file = out_ / "people.csv";
    bool gridShownDuringExport = false;
    form->ADOQuery2.SetOnProgress([&](std::uint64_t, std::uint64_t) {
        gridShownDuringExport = form->DataSource1->rowCount() == 3 && form->ADOQuery1.Active();
    });
    exportTo(file);

    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    const platform::SaveRequest& asked = dialogs.saveRequests[0];
    EXPECT_EQ(asked.filter, QStringLiteral("CSV ファイル (*.csv)|*.csv;"));
    EXPECT_EQ(asked.defaultExt, QStringLiteral(".csv"));
    EXPECT_EQ(asked.initialDir, QCoreApplication::applicationDirPath());
    EXPECT_EQ(asked.fileName, QString());

    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(readFile(file), kPeopleCsv);
    EXPECT_EQ(entries(out_), (std::set<std::string>{"people.csv"}));
    EXPECT_EQ(form->SaveFilePath(), qpath(file));
    EXPECT_EQ(cursor.changes, (std::vector<platform::TCursor>{platform::crHourGlass, platform::crDefault}));
    EXPECT_TRUE(gridShownDuringExport);
    EXPECT_EQ(form->DataSource1->rowCount(), 3);
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 3"));
    EXPECT_TRUE(form->ADOConnection2.Connected());

    // The next export proposes the file chosen last.
    exportTo(out_ / "second.csv");
    EXPECT_EQ(dialogs.saveRequests[1].fileName, qpath(file));
}

TEST_F(Export, NamesWithDotsAndBracketsAreWrittenUnderThatVeryName)
{
    for (const char* name : {"x.y.csv", "a.b.c.d", "c]d.csv", "[e].csv", "日本語 ファイル.csv"}) {
        exportTo(out_ / name);
        EXPECT_EQ(readFile(out_ / name), kPeopleCsv) << name;
    }
    select("a]b");
    exportTo(out_ / "ab.csv");
    EXPECT_EQ(readFile(out_ / "ab.csv"), kPeopleCsv);
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(entries(out_).size(), 6u);
}

TEST_F(Export, TheDatabaseFolderIsRefusedHoweverItIsSpelt)
{
    fs::create_directories(db_ / "sub");
    fs::create_directory_symlink(db_, tmp() / "link");
    const auto before = entries(db_);
    for (const fs::path& file : {db_ / "x.csv", db_ / "." / "x.csv", db_ / "sub" / ".." / "x.csv",
                                 tmp() / "link" / "x.csv"}) {
        SCOPED_TRACE(file.string());
        CursorLog cursor;
        exportTo(file);
        EXPECT_EQ(onlyBox(TMsgDlgType::mtWarning).text, QStringLiteral("このフォルダには保存できません．"));
        EXPECT_EQ(entries(db_), before);
        EXPECT_TRUE(cursor.changes.empty());
        EXPECT_EQ(form->SaveFilePath(), qpath(file));
    }
    // The dialog starts from the refused choice.
    exportTo(out_ / "ok.csv");
    EXPECT_EQ(dialogs.saveRequests.back().fileName, qpath(tmp() / "link" / "x.csv"));
    EXPECT_EQ(readFile(out_ / "ok.csv"), kPeopleCsv);
}

TEST_F(Export, AnsweringNoToTheOverwriteQuestionTouchesNothing)
{
    const fs::path file = out_ / "x.csv";
    writeFile(file, "old");
    CursorLog cursor;
    exportTo(file, platform::mrNo);
    const platform::MessageBoxRequest box = onlyBox(TMsgDlgType::mtInformation);
    EXPECT_EQ(box.text, QStringLiteral("既に同名のファイルが存在します．\r\n上書きしますか ?"));
    EXPECT_EQ(box.buttonTexts, (QStringList{QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")}));
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(entries(out_), (std::set<std::string>{"x.csv"}));
    EXPECT_TRUE(cursor.changes.empty());
}

// Overwriting, with and without the user's own "Temp_csv.txt" and
// "schema.ini" in the folder (there from the start, or put there while the
// overwrite question is open), and with an export that succeeds or fails.
// The window moves while the question is open: the next box opens at the new
// place.
TEST_F(Export, OverwritingKeepsTheOldFileUntilTheNewOneIsWritten)
{
    enum class UserFiles { none, before, whileAsked };
    struct Case {
        const char* table;
        UserFiles userFiles;
        bool succeeds;
    };
    for (const Case& c : {Case{"People", UserFiles::none, true}, Case{"People", UserFiles::before, true},
                          Case{"People", UserFiles::whileAsked, true}, Case{"NoMemo", UserFiles::none, false},
                          Case{"NoMemo", UserFiles::before, false}, Case{"NoMemo", UserFiles::whileAsked, false}}) {
        SCOPED_TRACE(std::string(c.table) + " with the user's files " +
                     (c.userFiles == UserFiles::none ? "absent" : c.userFiles == UserFiles::before ? "there" : "added"));
        fs::remove_all(out_);
        fs::create_directories(out_);
        const fs::path file = out_ / "x.csv";
        writeFile(file, "old");
        std::set<std::string> expected{"x.csv"};
        const auto writeUserFiles = [&] {
            writeFile(out_ / "Temp_csv.txt", "my notes");
            writeFile(out_ / "schema.ini", "[x.csv]\r\nFormat=CSVDelimited\r\n");
        };
        if (c.userFiles != UserFiles::none)
            expected.insert({"Temp_csv.txt", "schema.ini"});
        if (c.userFiles == UserFiles::before)
            writeUserFiles();
        select(QString::fromUtf8(c.table));
        takeMessages();
        const QPoint startedAt = form->pos();
        dialogs.whileMessageShown = [&](const platform::MessageBoxRequest& r) {
            if (r.type != TMsgDlgType::mtInformation)
                return;
            if (c.userFiles == UserFiles::whileAsked)
                writeUserFiles();
            form->move(form->pos() + QPoint(7, 5));
        };
        CursorLog cursor;
        exportTo(file);
        dialogs.whileMessageShown = nullptr;

        auto shown = takeMessages();
        ASSERT_EQ(shown.size(), c.succeeds ? 1u : 3u);
        EXPECT_EQ(shown[0].request.type, TMsgDlgType::mtInformation);
        EXPECT_FALSE(shown[0].request.position.has_value());
        ASSERT_EQ(form->pos(), startedAt + QPoint(7, 5));
        if (!c.succeeds) {
            EXPECT_EQ(shown[1].request.text,
                      QStringLiteral("保存に失敗しました．\r\n表「NoMemo」のメモや画像を収めるファイル NoMemo.MB がありません（項目「Memo」）．"));
            EXPECT_EQ(shown[1].request.title, QStringLiteral("警告"));
            EXPECT_EQ(shown[2].request.text, QStringLiteral("読み込めるレコードだけを保存しますか ?"));
            EXPECT_EQ(shown[1].cursor, platform::crHourGlass);
        }
        EXPECT_EQ(readFile(file), c.succeeds ? kPeopleCsv : std::string("old"));
        EXPECT_EQ(entries(out_), expected);
        if (c.userFiles != UserFiles::none) {
            EXPECT_EQ(readFile(out_ / "Temp_csv.txt"), "my notes");
            EXPECT_EQ(readFile(out_ / "schema.ini"), "[x.csv]\r\nFormat=CSVDelimited\r\n");
        }
        EXPECT_EQ(cursor.changes, (std::vector<platform::TCursor>{platform::crHourGlass, platform::crDefault}));
        // The grid keeps the table it showed.
        EXPECT_EQ(form->ListView1->Caption(form->ListView1->ItemIndex()), QString::fromUtf8(c.table));
        EXPECT_TRUE(form->ADOQuery1.Active());
    }
}

// An export that takes a while shows a progress box with the records written
// of all, and the window goes on processing events. Cancelling it is no
// failure: no box says so, the old file is back under its name and nothing
// new is left.
TEST_F(Export, ProgressBoxAndCancel)
{
    writeSimpleTable(db_, "Big", 100000);
    openFolder(db_);
    select("Big");
    form->ExportProgress1->ShowAfterMs = 0;
    const QRegularExpression progressText(QStringLiteral("^[0-9,]+ / 100,000 件を書き出しています…$"));
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        fs::remove_all(out_);
        fs::create_directories(out_);
        const fs::path file = out_ / "x.csv";
        writeFile(file, "old");
        dialogs.progress.clear();
        dialogs.cancelProgress = [&](const FakeDialogs::Progress& p) { return cancel && p.done > 0; };
        bool eventsWhileExporting = false;
        QTimer::singleShot(0, form.get(), [&] { eventsWhileExporting = platform::Screen().Cursor() == platform::crHourGlass; });
        CursorLog cursor;
        exportTo(file);

        EXPECT_EQ(takeMessages().size(), 1u); // the overwrite question only
        EXPECT_TRUE(eventsWhileExporting);
        EXPECT_EQ(cursor.changes, (std::vector<platform::TCursor>{platform::crHourGlass, platform::crDefault}));
        ASSERT_EQ(dialogs.progress.size(), 1u);
        const FakeDialogs::Progress& box = *dialogs.progress[0];
        EXPECT_FALSE(box.open);
        EXPECT_EQ(box.owner, form.get());
        EXPECT_EQ(box.request.title, QStringLiteral("CSV で保存"));
        for (const QString& text : box.texts)
            EXPECT_TRUE(progressText.match(text).hasMatch()) << text.toStdString();
        EXPECT_EQ(entries(out_), (std::set<std::string>{"x.csv"}));
        if (cancel) {
            EXPECT_EQ(readFile(file), "old");
        } else {
            EXPECT_EQ(box.texts.back(), QStringLiteral("100,000 / 100,000 件を書き出しています…"));
            const std::string csv = readFile(file);
            EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 100001);
            EXPECT_TRUE(csv.ends_with("99999,\"name99999\"\r\n"));
        }
    }
    // A short export shows no box.
    form->ExportProgress1->ShowAfterMs = 500;
    dialogs.progress.clear();
    select("People");
    exportTo(out_ / "small.csv");
    EXPECT_EQ(readFile(out_ / "small.csv"), kPeopleCsv);
    EXPECT_TRUE(dialogs.progress.empty());
}

// Files named like the side file or the backup are the user's choice: they
// are written like any other and stay.
TEST_F(Export, TargetsNamedLikeTheSideFileOrTheBackupAreWritten)
{
    for (const char* name : {"schema.ini", "Temp_csv.txt"}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(name) + (existing ? " over an old one" : ""));
            fs::remove_all(out_);
            fs::create_directories(out_);
            const fs::path file = out_ / name;
            if (existing)
                writeFile(file, "old");
            exportTo(file);
            const auto shown = takeMessages();
            ASSERT_EQ(shown.size(), existing ? 1u : 0u); // the overwrite question only
            EXPECT_EQ(readFile(file), kPeopleCsv);
            EXPECT_EQ(entries(out_), std::set<std::string>{name});
        }
    }
}

// A "schema.ini" that appears while the engine writes is the engine's side
// file: it goes.
TEST_F(Export, ASideFileLeftByTheEngineIsRemoved)
{
    form->ADOQuery2.SetOnProgress([&](std::uint64_t, std::uint64_t) {
        if (!fs::exists(out_ / "schema.ini"))
            writeFile(out_ / "schema.ini", "[x.csv]\r\n");
    });
    exportTo(out_ / "x.csv");
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(entries(out_), std::set<std::string>{"x.csv"});
}

// Another program copies another version over the table while it is
// saved: the save fails with the usual box, and no file is left.
TEST_F(Export, ATableRewrittenWhileItIsSavedFailsAndLeavesNoFile)
{
    const fs::path next = tmp() / "next";
    fs::create_directories(next);
    writeSimpleTable(next, "People", 50);
    const std::string newer = readFile(next / "People.DB");
    bool copied = false;
    form->ADOQuery2.SetOnProgress([&](std::uint64_t, std::uint64_t) {
        if (!copied) {
            copied = true;
            writeFile(db_ / "People.DB", newer); // in place, as cp writes
        }
    });
    exportTo(out_ / "people.csv");
    EXPECT_TRUE(copied);
    EXPECT_EQ(onlyBox(TMsgDlgType::mtWarning).text,
        QStringLiteral("保存に失敗しました．\r\n表「People」のファイルが，読んでいる間に書き換えられました．"));
    EXPECT_TRUE(entries(out_).empty());
}

TEST_F(Export, ABackupThatCannotGoBackStays)
{
    // Another program puts a file of its own under the chosen name while the
    // export runs: the engine replaces only the old file, never another, so
    // the export fails, and the old file cannot go back under its name.
    // Both files stay.
    const fs::path file = out_ / "x.csv";
    writeFile(file, "old");
    form->ADOQuery2.SetOnProgress([&](std::uint64_t, std::uint64_t) {
        if (readFile(file) == "old") {
            writeFile(out_ / "intruder.tmp", "intruder");
            fs::rename(out_ / "intruder.tmp", file);
        }
    });
    exportTo(file);
    auto shown = takeMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].request.text, QStringLiteral("保存に失敗しました．\r\nファイル「") + qpath(file) + QStringLiteral("」は既にあります．"));
    EXPECT_EQ(readFile(file), "intruder");
    EXPECT_EQ(readFile(out_ / "Temp_csv.txt"), "old");
    EXPECT_EQ(entries(out_), (std::set<std::string>{"x.csv", "Temp_csv.txt"}));
}

// The overwrite ended half-way: this test program runs again as a child
// process (the test OverwriteChild.RunsTheWindowsOverwrite alone), whose
// window overwrites the file and is killed while the engine writes, or
// meets a file-size limit. The chosen name holds the old file whole; no
// temporary file is left; a kill that the program cannot see (SIGKILL)
// may leave the backup, a second name of the old file.
TEST_F(Export, AnOverwriteEndedHalfWayLeavesTheOldFileUnderItsName)
{
    enum class End { sigkill, sigterm, fileSizeLimit };
    for (const End end : {End::sigkill, End::sigterm, End::fileSizeLimit}) {
        SCOPED_TRACE(end == End::sigkill ? "SIGKILL" : end == End::sigterm ? "SIGTERM" : "file-size limit");
        fs::remove_all(out_);
        fs::create_directories(out_);
        const fs::path file = out_ / "x.csv";
        writeFile(file, "old");
        const fs::path childTmp = tmp() / "child-tmp";
        fs::create_directories(childTmp);

        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::vector<std::string> env = {"PDX_OVERWRITE_DB=" + db_.string(), "PDX_OVERWRITE_FILE=" + file.string(),
                                        "PDX_OVERWRITE_READY=" + std::to_string(ready[1]),
                                        "PDX_OVERWRITE_FSIZE=" + std::string(end == End::fileSizeLimit ? "16" : ""),
                                        "TMPDIR=" + childTmp.string(), "QT_QPA_PLATFORM=offscreen"};
        // A sanitizer build's child runs with the options of this run (for
        // ThreadSanitizer, the suppressions of Qt's own races); without them
        // its exit status would tell of reports this run silences.
        for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=OverwriteChild.RunsTheWindowsOverwrite";
        char* argv[] = {self.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        const std::string childOut = (childTmp / "output").string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, childOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);

        int status = 0;
        if (end != End::fileSizeLimit) {
            char c = 0;
            const bool writing = read(ready[0], &c, 1) == 1;
            kill(child, end == End::sigkill ? SIGKILL : SIGTERM);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(writing) << "the child ended before it wrote: " << readFile(childOut);
            ASSERT_TRUE(WIFSIGNALED(status));
        } else {
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(childOut);
            // The child ran its test, not an empty selection. (Its output
            // ends there: the file-size limit holds for it too.)
            EXPECT_NE(readFile(childOut).find("[ RUN      ] OverwriteChild.RunsTheWindowsOverwrite"), std::string::npos)
                << readFile(childOut);
        }
        close(ready[0]);
        SCOPED_TRACE("the child's output:\n" + readFile(childOut));

        EXPECT_EQ(readFile(file), "old");
        std::set<std::string> left = entries(out_);
        if (end == End::sigkill && left.count("Temp_csv.txt")) {
            EXPECT_EQ(readFile(out_ / "Temp_csv.txt"), "old");
            left.erase("Temp_csv.txt");
        }
        EXPECT_EQ(left, std::set<std::string>{"x.csv"});
        EXPECT_EQ(entries(db_), (std::set<std::string>{"People.DB", "a]b.DB", "NoMemo.DB"}));
    }
}

// The child process of the test above. It is a test of this program only
// in the child, which the parent starts with PDX_OVERWRITE_DB set: run on
// its own, the program neither lists nor runs it, so ctest does not know it.
class OverwriteChild : public WindowTest {
    void TestBody() override;
};

[[maybe_unused]] const bool overwriteChildRegistered = [] {
    if (std::getenv("PDX_OVERWRITE_DB"))
        ::testing::RegisterTest("OverwriteChild", "RunsTheWindowsOverwrite", nullptr, nullptr, __FILE__, __LINE__,
                                []() -> WindowTest* { return new OverwriteChild; });
    return true;
}();

void OverwriteChild::TestBody()
{
    const char* db = std::getenv("PDX_OVERWRITE_DB");
    // As the program's start does.
    pdx::protectFileWrites();
    const fs::path file = std::getenv("PDX_OVERWRITE_FILE");
    const int ready = std::atoi(std::getenv("PDX_OVERWRITE_READY"));
    const std::string limit = std::getenv("PDX_OVERWRITE_FSIZE");
    openFolder(db);
    for (int i = 0; i < form->ListView1->Count(); ++i)
        if (form->ListView1->Caption(i) == QStringLiteral("People"))
            clickItem(i);
    ASSERT_EQ(form->ListView1->Caption(form->ListView1->ItemIndex()), QStringLiteral("People"));
    if (limit.empty()) {
        // Stops in the middle of writing, and waits to be killed.
        form->ADOQuery2.SetOnProgress([&](std::uint64_t, std::uint64_t) {
            (void)!::write(ready, "w", 1);
            for (;;)
                pause();
        });
    } else {
        const rlim_t bytes = std::stoul(limit);
        const rlimit r{bytes, bytes};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    dialogs.saveAnswers.push_back(qpath(file));
    dialogs.messageAnswers = {platform::mrYes};
    form->CSV1->trigger();
    const auto shown = takeMessages();
    ASSERT_EQ(shown.size(), 2u);
    // The failure box, with the reason below its first line.
    EXPECT_TRUE(shown[1].request.text.startsWith(QStringLiteral("保存に失敗しました．\r\n"))) << shown[1].request.text.toStdString();
}

TEST_F(Export, AFolderThatRefusesChangesEndsInTheFailureBox)
{
    const fs::path file = out_ / "x.csv";
    writeFile(file, "old");
    {
        FrozenFolder frozen(out_);
        if (!frozen.ok())
            GTEST_SKIP() << "cannot make a folder refuse changes here";
        // The old file cannot be moved aside: the export stops there.
        CursorLog cursor;
        exportTo(file);
        auto shown = takeMessages();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].request.text, QStringLiteral("保存に失敗しました．"));
        EXPECT_TRUE(cursor.changes.empty());
        // A new file cannot be written.
        exportTo(out_ / "new.csv");
        shown = takeMessages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].request.text.startsWith(QStringLiteral("保存に失敗しました．\r\nフォルダ「")))
            << shown[0].request.text.toStdString();
    }
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(entries(out_), (std::set<std::string>{"x.csv"}));
}

TEST_F(Export, AFileNameWithAHashIsRefusedBeforeAnythingIsTouched)
{
    const fs::path file = out_ / "a#b.csv";
    writeFile(file, "old");
    CursorLog cursor;
    exportTo(file);
    const platform::MessageBoxRequest box = onlyBox(TMsgDlgType::mtWarning);
    EXPECT_TRUE(box.text.contains(QLatin1Char('#'))) << box.text.toStdString();
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(entries(out_), (std::set<std::string>{"a#b.csv"}));
    EXPECT_TRUE(cursor.changes.empty());
    EXPECT_EQ(form->SaveFilePath(), qpath(file));
}

TEST_F(Export, WithoutASelectedTableNothingHappens)
{
    clickItem(-1);
    ASSERT_EQ(form->ListView1->ItemIndex(), -1);
    exportTo(out_ / "x.csv");
    EXPECT_TRUE(dialogs.saveRequests.empty());
    EXPECT_EQ(onlyBox(TMsgDlgType::mtWarning).text, TForm1::kNoTableSelected);
    EXPECT_TRUE(entries(out_).empty());

    // Also after opening a folder without tables.
    const fs::path none = tmp() / "none";
    fs::create_directories(none);
    openFolder(none);
    ASSERT_TRUE(form->CSV1->isEnabled());
    dialogs.saveAnswers.clear();
    exportTo(out_ / "x.csv");
    EXPECT_TRUE(dialogs.saveRequests.empty());
    EXPECT_EQ(onlyBox(TMsgDlgType::mtWarning).text, TForm1::kNoTableSelected);
    EXPECT_TRUE(entries(out_).empty());
}

TEST_F(Export, CancellingTheDialogTouchesNothing)
{
    CursorLog cursor;
    form->CSV1->trigger(); // no answer: cancelled
    EXPECT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_TRUE(form->SaveFilePath().isEmpty());
    EXPECT_TRUE(entries(out_).empty());
    EXPECT_EQ(platform::Screen().Cursor(), platform::crDefault);
}

TEST_F(Export, AnExportConnectionThatCannotBeMadeReachesTheErrorDisplay)
{
    fs::rename(db_, tmp() / "moved");
    exportTo(out_ / "x.csv");
    auto shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.type, TMsgDlgType::mtError);
    EXPECT_EQ(shown[0].request.title, QStringLiteral("エラー"));
    EXPECT_TRUE(form->SaveFilePath().isEmpty());
    EXPECT_TRUE(entries(out_).empty());
}

class SampleTables : public WindowTest {};

TEST_F(SampleTables, TheOrdersTableExportsFromTheWindow)
{
    const fs::path examples = PDX_EXAMPLES_DIR;
    ASSERT_TRUE(fs::exists(examples / "受注.DB")) << "the build makes the sample tables in " << examples;
    openFolder(examples);
    QStringList tables;
    for (int i = 0; i < form->ListView1->Count(); ++i)
        tables << form->ListView1->Caption(i);
    EXPECT_EQ(tables, (QStringList{QStringLiteral("受注"), QStringLiteral("商品"), QStringLiteral("顧客")}));
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 14"));
    ASSERT_TRUE(form->CSV1->isEnabled());

    const fs::path file = tmp() / "受注.csv";
    dialogs.saveAnswers.push_back(qpath(file));
    form->CSV1->trigger();
    EXPECT_TRUE(takeMessages().empty());
    const std::string csv = readFile(file);
    const std::string head = "\xEF\xBB\xBF\"受注番号\",\"顧客番号\",\"受注日\",\"商品名\",\"数量\",\"単価\",\"金額\",\"出荷済\"\r\n"
                             "1,1001,2024-04-01,\"緑茶 (静岡産) 100g\",3,864,2592,TRUE\r\n";
    EXPECT_EQ(csv.substr(0, head.size()), head);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 15);
    EXPECT_TRUE(csv.ends_with("14,1001,2024-05-24,\"緑茶 (静岡産) 100g\",5,864,4320,FALSE\r\n"));
}

} // namespace
} // namespace guitest
