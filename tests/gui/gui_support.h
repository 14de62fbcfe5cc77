// SPDX-License-Identifier: MIT
// Shared pieces of the window tests: a dialog host that answers every dialog
// from queued answers and records what each one showed, small fixture
// tables, and a window fixture.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Unit1.h"
#include "encoding.h"
#include "platform.h"
#include "temp_dir.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace guitest {

namespace fs = std::filesystem;

// Installed for its lifetime. Unanswered folder and save dialogs are
// cancelled; an unanswered message box returns its first button's result.
class FakeDialogs final : public platform::DialogHost {
public:
    FakeDialogs();
    ~FakeDialogs() override;

    struct Shown {
        platform::MessageBoxRequest request;
        platform::TCursor cursor; // the pointer while the box was shown
    };
    std::vector<Shown> messages;
    std::deque<int> messageAnswers;
    // Runs while each message box is open (before it is answered).
    std::function<void(const platform::MessageBoxRequest&)> whileMessageShown;
    std::vector<platform::FolderRequest> folderRequests;
    std::deque<std::optional<QString>> folderAnswers;
    std::vector<platform::SaveRequest> saveRequests;
    std::deque<std::optional<QString>> saveAnswers;

    // Progress boxes, as opened, with what they showed. A box says the user
    // cancelled once `cancelProgress` says so (asked at every look).
    struct Progress {
        platform::ProgressRequest request;
        QWidget* owner = nullptr;
        std::vector<QString> texts; // every text set, in order
        std::uint64_t done = 0, total = 0;
        bool open = true;
    };
    std::vector<std::shared_ptr<Progress>> progress;
    std::function<bool(const Progress&)> cancelProgress;

    // Dialogs the window built (the table information, ...): each is looked
    // at while it is shown, then closed with `dialogResult`.
    std::function<void(QDialog&)> whileDialogShown;
    int dialogResult = 1; // QDialog::Accepted
    int dialogsShown = 0;

    int showMessage(QWidget* owner, const platform::MessageBoxRequest& r) override;
    std::optional<QString> browseForFolder(QWidget* owner, const platform::FolderRequest& r) override;
    std::optional<QString> executeSave(QWidget* owner, const platform::SaveRequest& r) override;
    std::unique_ptr<platform::ProgressBox> openProgress(QWidget* owner, const platform::ProgressRequest& r) override;
    int execDialog(QDialog& dialog) override;

    // Password boxes, as asked, with the pointer while each was up; an
    // unanswered one is cancelled.
    struct PasswordShown {
        platform::PasswordRequest request;
        platform::TCursor cursor;
    };
    std::vector<PasswordShown> passwordRequests;
    std::deque<std::optional<QString>> passwordAnswers;
    std::optional<QString> askPassword(QWidget* owner, const platform::PasswordRequest& r) override;
};

// Records every pointer change while it lives.
class CursorLog {
public:
    CursorLog();
    ~CursorLog();
    std::vector<platform::TCursor> changes;
};

// Fixture tables, written with the project's table writer. Text is ASCII
// or UTF-8 written as code page 932 bytes by the caller.
// NAME.DB with fields Id (Long) and Name (Alpha 20) and `records` records
// ("name0", "name1", ...).
void writeSimpleTable(const fs::path& dir, const std::string& name, int records);
// A table NAME.DB that lists but cannot be opened (a damaged header).
void writeBrokenTable(const fs::path& dir, const std::string& name);
std::string readFile(const fs::path& p);
void writeFile(const fs::path& p, const std::string& bytes);

QString qpath(const fs::path& p);

// The built pdxbrowser run with `arguments` (already quoted for the shell)
// where no window can open (Qt told to use X11 with no display, where
// making one would abort): its exit status as pclose gives it, and what it
// printed on standard output and standard error together.
struct ProgramRun {
    int status = -1;
    std::string output;
};
ProgramRun runWithoutDisplay(const std::string& arguments);

// A window, shown, with its own dialog host and a temporary folder.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const fs::path& tmp() const { return tmpDir_.path; }
    // Opens `dir` through the menu with the folder browser answered.
    void openFolder(const fs::path& dir);
    // Clicks item `index` of the list (or, with -1, the empty part below
    // the items).
    void clickItem(int index);
    QString panel(int i) const { return form->StatusBar1->PanelText(i); }
    // The message boxes shown since the last call.
    std::vector<FakeDialogs::Shown> takeMessages();

    pdx::test::TempDir tmpDir_;
    FakeDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

} // namespace guitest
