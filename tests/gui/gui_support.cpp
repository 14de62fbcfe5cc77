// SPDX-License-Identifier: MIT
#include "gui_support.h"

#include <QTest>
#include <QTreeWidgetItem>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "encoding.h"
#include "table_writer.h"

namespace guitest {

using pdx::test::Value;

ProgramRun runWithoutDisplay(const std::string& arguments)
{
    // Only the program path is wrapped in single quotes, and `arguments` goes in as given.
    // Clearing both display variables while forcing the xcb platform leaves Qt with no display to
    // connect to. `2>&1` merges standard error into the captured output.
    const std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '") + PDX_PDXBROWSER
        + "' " + arguments + " 2>&1";
    ProgramRun run;
    FILE* p = popen(cmd.c_str(), "r");
    // If popen fails, the result keeps status -1 and empty output.
    if (!p)
        return run;
    char buffer[4096];
    // Reads in 4096-byte chunks until fread returns 0, which happens at end of stream or on a read
    // error.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        run.output.append(buffer, n);
    // pclose returns the raw wait status, so callers must decode it with the wait macros rather
    // than compare it to an exit code.
    run.status = pclose(p);
    return run;
}

// ---------------------------------------------------------------------------
// FakeDialogs

FakeDialogs::FakeDialogs()
{
    // While this object lives, every dialog the window asks for comes here instead of a real
    // dialog.
    platform::setDialogHost(this);
}

// WindowTest declares `form` after `dialogs`, so the window is destroyed before this host is
// uninstalled.
FakeDialogs::~FakeDialogs()
{
    platform::setDialogHost(nullptr);
}

int FakeDialogs::showMessage(QWidget*, const platform::MessageBoxRequest& r)
{
    // The request and the pointer at that moment are logged before the hook runs and before any
    // answer is chosen.
    messages.push_back({r, platform::Screen().Cursor()});
    if (whileMessageShown)
        whileMessageShown(r);
    // A queued answer takes precedence over the default.
    if (!messageAnswers.empty()) {
        const int a = messageAnswers.front();
        messageAnswers.pop_front();
        return a;
    }
    // Default: no buttons gives mrCancel; otherwise the first button decides, e.g. {mbYes, mbNo}
    // gives mrYes and {mbOK} gives mrOk.
    if (r.buttons.empty())
        return platform::mrCancel;
    switch (r.buttons.front()) {
    case platform::TMsgDlgBtn::mbYes: return platform::mrYes;
    case platform::TMsgDlgBtn::mbNo: return platform::mrNo;
    case platform::TMsgDlgBtn::mbOK: break;
    }
    return platform::mrOk;
}

std::optional<QString> FakeDialogs::browseForFolder(QWidget*, const platform::FolderRequest& r)
{
    folderRequests.push_back(r);
    // An empty queue and a queued nullopt both count as cancel, but only the queued nullopt is
    // consumed.
    if (folderAnswers.empty())
        return std::nullopt;
    // Unpacked by hand: copying the optional trips a false
    // maybe-uninitialized warning of GCC 12 at -O2.
    const bool answered = folderAnswers.front().has_value();
    const QString a = answered ? *folderAnswers.front() : QString();
    folderAnswers.pop_front();
    if (!answered)
        return std::nullopt;
    return a;
}

std::optional<QString> FakeDialogs::executeSave(QWidget*, const platform::SaveRequest& r)
{
    saveRequests.push_back(r);
    if (saveAnswers.empty())
        return std::nullopt;
    // Unpacked by hand: copying the optional trips a false
    // maybe-uninitialized warning of GCC 12 at -O2.
    const bool answered = saveAnswers.front().has_value();
    const QString a = answered ? *saveAnswers.front() : QString();
    saveAnswers.pop_front();
    if (!answered)
        return std::nullopt;
    return a;
}

std::optional<QString> FakeDialogs::askPassword(QWidget*, const platform::PasswordRequest& r)
{
    // Follows the folder and save pattern, and also records the pointer shown while the box was
    // up.
    passwordRequests.push_back({r, platform::Screen().Cursor()});
    if (passwordAnswers.empty())
        return std::nullopt;
    const bool answered = passwordAnswers.front().has_value();
    const QString a = answered ? *passwordAnswers.front() : QString();
    passwordAnswers.pop_front();
    if (!answered)
        return std::nullopt;
    return a;
}

namespace {

// The Progress record is shared with the host's `progress` list, so tests can inspect it after the
// window has destroyed the box. Because the box holds `host_` by reference, it must not outlive
// its FakeDialogs.
class FakeProgressBox final : public platform::ProgressBox {
public:
    FakeProgressBox(std::shared_ptr<FakeDialogs::Progress> p, const FakeDialogs& host) : p_(std::move(p)), host_(host) {}
    ~FakeProgressBox() override { p_->open = false; }
    void setProgress(const QString& text, std::uint64_t done, std::uint64_t total) override
    {
        // Only changes of text are logged. openProgress has already logged the request text, so
        // setting that same text again adds nothing.
        if (p_->texts.empty() || p_->texts.back() != text)
            p_->texts.push_back(text);
        p_->done = done;
        p_->total = total;
    }
    // Without a `cancelProgress` callback the box is never cancelled. With one, the callback is
    // asked again on every call.
    bool cancelled() const override { return host_.cancelProgress && host_.cancelProgress(*p_); }

private:
    std::shared_ptr<FakeDialogs::Progress> p_;
    const FakeDialogs& host_;
};

} // namespace

std::unique_ptr<platform::ProgressBox> FakeDialogs::openProgress(QWidget* owner, const platform::ProgressRequest& r)
{
    auto p = std::make_shared<Progress>();
    p->request = r;
    p->owner = owner;
    p->texts.push_back(r.text);
    progress.push_back(p);
    return std::make_unique<FakeProgressBox>(p, *this);
}

int FakeDialogs::execDialog(QDialog& dialog)
{
    // The dialog is never executed. It is counted, shown to the hook, and then `dialogResult` is
    // returned as if the user had closed it.
    ++dialogsShown;
    if (whileDialogShown)
        whileDialogShown(dialog);
    return dialogResult;
}

CursorLog::CursorLog()
{
    // The lambda captures `this`, so the destructor must detach it by installing an empty handler.
    platform::Screen().SetOnCursorChange([this](platform::TCursor c) { changes.push_back(c); });
}

CursorLog::~CursorLog()
{
    platform::Screen().SetOnCursorChange({});
}

// ---------------------------------------------------------------------------
// Fixture tables and files

void writeSimpleTable(const fs::path& dir, const std::string& name, int records)
{
    std::vector<std::vector<Value>> rows;
    // Record i holds (i, "nameI"), starting from (0, "name0").
    for (int i = 0; i < records; ++i)
        rows.push_back({Value::integer(i), Value::text("name" + std::to_string(i))});
    pdx::test::TableOptions o;
    o.codePage = 932;
    pdx::test::writeTable(dir / (name + ".DB"),
                          {{"Id", pdx::FieldType::Long}, {"Name", pdx::FieldType::Alpha, 20}}, rows, o);
}

void writeBrokenTable(const fs::path& dir, const std::string& name)
{
    // Writes a valid five-record table first, then damages its header in place.
    writeSimpleTable(dir, name, 5);
    // The record size disagrees with the fields.
    pdx::test::patchU16(dir / (name + ".DB"), 0x00, 25);
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as bytes. A missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& bytes)
{
    // Truncates any existing file. A failure to open or write goes unreported.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

QString qpath(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// ---------------------------------------------------------------------------
// WindowTest

void WindowTest::SetUp()
{
    // The ASSERT aborts the test if the window is never exposed, so later steps never act on an
    // unmapped window.
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void WindowTest::TearDown()
{
    // The window goes first, then the pointer is reset so that a cursor left changed does not leak
    // into the next test.
    form.reset();
    platform::Screen().SetCursor(platform::crDefault);
}

void WindowTest::openFolder(const fs::path& dir)
{
    // The answer must be queued before the trigger, because the menu action asks for the folder
    // synchronously.
    dialogs.folderAnswers.push_back(qpath(dir));
    form->menuParadoxOpen->trigger();
}

void WindowTest::clickItem(int index)
{
    TListView* list = form->ListView1;
    QPoint at;
    if (index >= 0) {
        at = list->visualItemRect(list->topLevelItem(index)).center();
    } else {
        // Below the last item.
        const int n = list->Count();
        // With an empty list, the click lands at y = 10. Otherwise it lands 10 pixels below the
        // bottom of the last item.
        const int bottom = n ? list->visualItemRect(list->topLevelItem(n - 1)).bottom() : 0;
        at = QPoint(10, bottom + 10);
        // This is a non-fatal check, so the click still happens even when the list has no empty
        // area.
        EXPECT_LT(at.y(), list->viewport()->height()) << "the list has no empty part to click";
    }
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
}

std::vector<FakeDialogs::Shown> WindowTest::takeMessages()
{
    std::vector<FakeDialogs::Shown> m;
    // Swapping returns the log and leaves it empty for the next call.
    m.swap(dialogs.messages);
    return m;
}

} // namespace guitest
