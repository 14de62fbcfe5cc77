// SPDX-License-Identifier: MIT
// The main window: a list of the open folder's tables on the left, the
// selected table in a read-only grid on the right, the table and record
// counts in the status bar, and the commands of the "ファイル" menu: open a
// folder, save the selected table as CSV, close.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "controls.h"
#include "datasource.h"
#include "passworddialog.h"
#include "platform.h"

class QAction;
class QFrame;
class QMenu;
class QMenuBar;
class QSplitter;
class QTabWidget;
class QTableView;
class TCodePageMenu;
class TExportProgress;
class TGridSort;

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, top to bottom, then the non-visual ones.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* menuFile = nullptr;
    QAction* menuParadoxOpen = nullptr;
    QAction* CSV1 = nullptr;
    QAction* menuSepareter1 = nullptr;
    QAction* menuClose = nullptr;
    QFrame* Panel1 = nullptr;
    TListView* ListView1 = nullptr;
    // ListView1's context menu; entries about the selected table.
    QMenu* PopupMenu1 = nullptr;
    QAction* menuTableInfo = nullptr; // "表の情報…"
    TCodePageMenu* CodePageMenu1 = nullptr; // "文字コード"
    QSplitter* Splitter1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QTableView* DBGrid1 = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    // The grid's sort by a clicked column title.
    TGridSort* GridSort1 = nullptr;
    ado::TADOConnection ADOConnection1;
    ado::TADOQuery ADOQuery1;
    ado::TADOConnection ADOConnection2;
    ado::TADOQuery ADOQuery2;
    platform::TSaveDialog SaveDialog1;
    // The progress box of a long export.
    TExportProgress* ExportProgress1 = nullptr;

    // Event handlers. Errors they do not catch themselves leave them and
    // reach the standard error display through the event that ran them.
    void FormCreate(QObject* Sender);
    void FormClose(QObject* Sender);
    void menuCloseClick(QObject* Sender);
    void Panel1Resize(QObject* Sender);
    void menuParadoxOpenClick(QObject* Sender);
    void ListView1Click(QObject* Sender);
    void CSV1Click(QObject* Sender);
    void menuTableInfoClick(QObject* Sender);
    void CodePageMenu1Chosen(QObject* Sender);

    // Opens `folder` as "開く" does once the folder browser has answered (a
    // folder dropped onto the window, the folder named at start).
    void OpenFolder(const QString& folder);

    // The window's caption, exactly as the window holds it (Qt's title is
    // this text escaped for Qt, see platform::SetWindowCaption).
    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& caption);

    // The window's state, for reading.
    const QString& DBFileDir() const { return FDBFileDir; }
    const QString& SaveFilePath() const { return FSaveFilePath; }

    // Texts the window shows.
    static const QString kCaption;            // "Paradoxデータベース"
    static const QString kFolderPrompt;       // "Paradoxデータベース選択"
    static const QString kRecordCountPrefix;  // "   レコード数 : "
    static const QString kFolderRefused;      // "このフォルダには保存できません．"
    static const QString kOverwriteQuestion;  // "既に同名のファイルが存在します．\r\n上書きしますか ?"
    static const QString kExportFailed;       // "保存に失敗しました．"
    static const QString kNoTableSelected;
    static const QString kHashInFileName;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadLayout();
    void sizeGridColumns();
    // The engine's name of list item `index` (its caption, as the engine
    // listed it).
    std::string tableName(int index) const;
    // A standard message box centred on the window.
    int messageBox(const QString& text, platform::TMsgDlgType type, const std::vector<platform::TMsgDlgBtn>& buttons);
    // How runExport goes: asking before it replaces an existing file, or
    // reading a damaged table with salvage (after the user asked for it).
    enum class ExportRun { Ask, Salvage };
    // Runs the export statement (line1, line2) into `file` of `folder`: an
    // existing file keeps its name,
    // with a second name (the backup), until the new file, complete,
    // replaces it in one step, and is there again after a failure; the side
    // file the engine may leave is removed when this export made it.
    // `failed` is called, the hourglass still shown, when the engine fails.
    // Returns whether the export succeeded (false also when the user keeps
    // the existing file, or it cannot be kept: the message says so).
    bool runExport(const std::string& file, const std::string& folder, const std::string& line1,
                   const std::string& line2, ExportRun run, const std::function<void(const std::exception&)>& failed);
    // Damaged tables (salvage.cpp): the warning the first time the shown
    // table is damaged. The export of its readable records after the user
    // asked for it is a SalvageExport (salvage.h), which runs the export
    // and shows its messages as the window does.
    void warnIfDamaged(int index);
    friend class SalvageExport;
    std::vector<std::string> FWarnedTables; // damaged tables warned about since the folder opened

    QString FCaption;
    QString FDBFileDir;
    QString FSaveFilePath;
    // Passwords that opened tables of the open folder (memory only).
    TTablePasswords FPasswords;
};

// The program's main window.
extern TForm1* Form1;
