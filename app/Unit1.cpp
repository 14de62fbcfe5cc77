// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <vector>

#include "codepagemenu.h"
#include "ado/connection_string.h"
#include "exportprogress.h"
#include "fileops.h"
#include "folderopen.h"
#include "griddelegate.h"
#include "gridsort.h"
#include "readingtools.h"
#include "salvage.h"
#include "messages.h"
#include "ado/sql.h"
#include "tableinfo.h"

using platform::Screen;
using platform::TMsgDlgBtn;
using platform::TMsgDlgType;

TForm1* Form1 = nullptr;

const QString TForm1::kCaption = QStringLiteral("Paradoxデータベース");
const QString TForm1::kFolderPrompt = QStringLiteral("Paradoxデータベース選択");
const QString TForm1::kRecordCountPrefix = QStringLiteral("   レコード数 : ");
const QString TForm1::kFolderRefused = QStringLiteral("このフォルダには保存できません．");
const QString TForm1::kOverwriteQuestion = QStringLiteral("既に同名のファイルが存在します．\r\n上書きしますか ?");
const QString TForm1::kExportFailed = QStringLiteral("保存に失敗しました．");
const QString TForm1::kNoTableSelected = QStringLiteral("保存する表が選択されていません．");
const QString TForm1::kHashInFileName =
    QStringLiteral("ファイル名に「#」を含むファイルには保存できません．\r\n別の名前を指定してください．");

namespace {

const char* const kProvider = ado::kJetProvider; // "Microsoft.Jet.OLEDB.4.0"

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// Runs `fn` when leaving the scope, also when an error leaves it.
template <class Fn>
class Finally {
public:
    explicit Finally(Fn fn) : fn_(std::move(fn)) {}
    ~Finally() { fn_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    Fn fn_;
};

constexpr int kTableNameRole = Qt::UserRole + 1;

} // namespace

// ---------------------------------------------------------------------------
// Construction and layout

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    loadLayout();
    platform::guarded([this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    // The grid's model must let go of the query before the query goes.
    DataSource1->SetDataSet(nullptr);
}

void TForm1::loadLayout()
{
    setObjectName(QStringLiteral("Form1"));
    SetCaption(kCaption);
    setFont(platform::windowFont());
    setAutoFillBackground(true);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    menuFile = MainMenu1->addMenu(QStringLiteral("ファイル"));
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuFile->setSeparatorsCollapsible(false);
    menuParadoxOpen = menuFile->addAction(QStringLiteral("開く"));
    menuParadoxOpen->setObjectName(QStringLiteral("menuParadoxOpen"));
    CSV1 = menuFile->addAction(QStringLiteral("CSV で保存"));
    CSV1->setObjectName(QStringLiteral("CSV1"));
    // A separator line. It has no text: Qt would draw a separator's text as
    // a section heading beside the line.
    menuSepareter1 = menuFile->addSeparator();
    menuSepareter1->setObjectName(QStringLiteral("menuSepareter1"));
    menuClose = menuFile->addAction(QStringLiteral("閉じる"));
    menuClose->setObjectName(QStringLiteral("menuClose"));

    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Splitter1 = new QSplitter(Qt::Horizontal, client);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);

    Panel1 = new QFrame(Splitter1);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setMinimumWidth(30);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    ListView1 = new TListView(Panel1);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(1);
    ListView1->setHeaderLabels({QStringLiteral("表名")});
    ListView1->setMinimumWidth(0);
    panelLayout->addWidget(ListView1);
    PopupMenu1 = new QMenu(ListView1);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    menuTableInfo = PopupMenu1->addAction(QStringLiteral("表の情報…"));
    menuTableInfo->setObjectName(QStringLiteral("menuTableInfo"));
    CodePageMenu1 = new TCodePageMenu(PopupMenu1, this);
    CodePageMenu1->setObjectName(QStringLiteral("CodePageMenu1"));
    ListView1->PopupMenu = PopupMenu1;

    PageControl1 = new QTabWidget(Splitter1);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    auto* pageLayout = new QVBoxLayout(TabSheet1);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    DBGrid1 = new QTableView(TabSheet1);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setFrameShape(QFrame::NoFrame);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    DBGrid1->setTabKeyNavigation(true);
    DBGrid1->setShowGrid(true);
    DBGrid1->setWordWrap(false);
    // A value wider than its column is cut on the right with "…", its whole
    // text in the cell's tooltip.
    DBGrid1->setTextElideMode(Qt::ElideRight);
    DBGrid1->setItemDelegate(new TGridDelegate(DBGrid1));
    DBGrid1->horizontalHeader()->setSectionsClickable(true);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setStretchLastSection(false);
    DBGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The row indicator column.
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->verticalHeader()->setDefaultSectionSize(18);
    DBGrid1->verticalHeader()->setFixedWidth(12);
    DBGrid1->verticalHeader()->setSectionsClickable(false);
    pageLayout->addWidget(DBGrid1);
    PageControl1->addTab(TabSheet1, QStringLiteral("データ"));

    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(PageControl1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({161, 694 - 161 - 3});
    column->addWidget(Splitter1, 1);

    StatusBar1 = new TStatusBar({100, -1}, client);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(23);
    column->addWidget(StatusBar1);
    setCentralWidget(client);

    DataSource1 = new TDataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->SetDataSet(&ADOQuery1);
    DBGrid1->setModel(DataSource1);
    GridSort1 = new TGridSort(DBGrid1, DataSource1, this);
    GridSort1->setObjectName(QStringLiteral("GridSort1"));
    connect(DataSource1, &QAbstractItemModel::modelReset, this, [this] {
        sizeGridColumns();
        if (DataSource1->rowCount() > 0 && DataSource1->columnCount() > 0)
            DBGrid1->setCurrentIndex(DataSource1->index(0, 0));
    });
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { DataSource1->setCurrentRow(current.isValid() ? current.row() : -1); });

    ExportProgress1 = new TExportProgress(this);
    ExportProgress1->setObjectName(QStringLiteral("ExportProgress1"));
    ADOQuery2.SetOnProgress([this](std::uint64_t done, std::uint64_t total) { ExportProgress1->Step(done, total); });

    // Events to handlers.
    connect(menuParadoxOpen, &QAction::triggered, this,
            [this] { platform::guarded([this] { menuParadoxOpenClick(menuParadoxOpen); }); });
    connect(CSV1, &QAction::triggered, this, [this] { platform::guarded([this] { CSV1Click(CSV1); }); });
    connect(menuClose, &QAction::triggered, this,
            [this] { platform::guarded([this] { menuCloseClick(menuClose); }); });
    connect(menuTableInfo, &QAction::triggered, this,
            [this] { platform::guarded([this] { menuTableInfoClick(menuTableInfo); }); });
    connect(CodePageMenu1, &TCodePageMenu::Chosen, this,
            [this] { platform::guarded([this] { CodePageMenu1Chosen(CodePageMenu1); }); });
    // The entries about the selected table need one.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { menuTableInfo->setEnabled(ListView1->ItemIndex() >= 0); });
    // A selection made with the keyboard shows its table exactly as a click.
    connect(ListView1, &TListView::Click, this, [this] { platform::guarded([this] { ListView1Click(ListView1); }); });
    connect(ListView1, &TListView::KeyboardSelect, this,
            [this] { platform::guarded([this] { ListView1Click(ListView1); }); });
    Panel1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);

    // Cell viewer, copy, find bar and keyboard shortcuts.
    installReadingTools(*this);
    // A folder dropped onto the window opens.
    folderopen::install(*this);

    // Client area 694 x 441 below the menu bar, centred on the screen.
    const int menuHeight = MainMenu1->sizeHint().height();
    resize(694, 441 + menuHeight);
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TForm1::SetCaption(const QString& caption)
{
    FCaption = caption;
    platform::SetWindowCaption(this, caption);
}

void TForm1::sizeGridColumns()
{
    const QFontMetrics fm(DBGrid1->font());
    const int digit = fm.horizontalAdvance(QLatin1Char('0'));
    for (int i = 0; i < DataSource1->columnCount(); ++i) {
        const pdx::Field& f = ADOQuery1.Fields(i);
        const int hint = f.info().gridChars;
        const int chars = std::clamp(hint != 0 ? hint : int(f.length), 4, 48);
        const QString title = DataSource1->headerData(i, Qt::Horizontal).toString();
        DBGrid1->setColumnWidth(i, std::max(chars * digit, fm.horizontalAdvance(title)) + 8);
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Panel1 && event->type() == QEvent::Resize)
        platform::guarded([this] { Panel1Resize(Panel1); });
    // The list's client area narrows when its vertical scroll bar appears:
    // the column follows it, so that no horizontal scroll bar appears.
    if (watched == ListView1->viewport() && event->type() == QEvent::Resize
        && ListView1->columnWidth(0) != ListView1->ClientWidth())
        ListView1->setColumnWidth(0, ListView1->ClientWidth());
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    platform::guarded([this] { FormClose(this); });
    event->accept();
}

// ---------------------------------------------------------------------------
// Statement texts

std::string TForm1::tableName(int index) const
{
    const QTreeWidgetItem* item = ListView1->topLevelItem(index);
    if (!item)
        return {};
    const QVariant raw = item->data(0, kTableNameRole);
    return raw.isValid() ? raw.toByteArray().toStdString() : utf8(item->text(0));
}

// ---------------------------------------------------------------------------
// Start and close

void TForm1::FormCreate(QObject*)
{
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);

    ADOConnection1.SetMode(ado::cmShareDenyRead);
    ADOConnection1.SetKeepConnection(false);
    ADOConnection1.SetConnected(false);
    ADOConnection1.SetLoginPrompt(false);

    ADOQuery1.SetConnection(&ADOConnection1);
    ADOQuery1.SetPrepared(true);
    // The grid shows what can be read of a damaged table.
    ADOQuery1.SetSalvage(true);

    FDBFileDir = folderopen::startFolder(platform::programFolder());

    CSV1->setEnabled(false);
}

void TForm1::FormClose(QObject*)
{
    ADOConnection1.SetConnected(false);
    ADOConnection2.SetConnected(false);
    FPasswords.clear();
    ADOQuery1.ClearPasswords();
    ADOQuery2.ClearPasswords();
}

void TForm1::menuCloseClick(QObject*)
{
    close();
}

void TForm1::Panel1Resize(QObject*)
{
    ListView1->setColumnWidth(0, ListView1->ClientWidth());
}

// ---------------------------------------------------------------------------
// Browsing

void TForm1::menuParadoxOpenClick(QObject*)
{
    if (!platform::SelectDirectory(this, kFolderPrompt, FDBFileDir))
        return;
    OpenFolder(FDBFileDir);
}

void TForm1::OpenFolder(const QString& folder)
{
    FDBFileDir = folder;
    FPasswords.clear();

    ADOQuery1.Close();
    ADOConnection1.SetConnected(false);
    // Each folder starts with every table in its own code page.
    CodePageMenu1->Reset();
    ADOConnection1.SetCodePage(0);
    ADOQuery1.SetCodePage(0);
    FWarnedTables.clear();

    ADOConnection1.SetProvider(kProvider);
    ADOConnection1.SetConnectionString(ado::folderConnectionString(utf8(FDBFileDir)));

    ListView1->ClearItems();

    {
        std::vector<std::string> list;
        ADOConnection1.GetTableNames(list, false);
        for (const std::string& name : list) {
            ListView1->AddItem(QString::fromStdString(name));
            // The caption shows the name decoded; statements use the name
            // exactly as the engine listed it.
            ListView1->topLevelItem(ListView1->Count() - 1)
                ->setData(0, kTableNameRole, QByteArray::fromStdString(name));
        }
        SetCaption(FCaption + QStringLiteral("　") + FDBFileDir);
        StatusBar1->SetPanelText(0, QStringLiteral("　%1 Tables").arg(list.size()));
        StatusBar1->SetPanelText(1, QString());
    }

    ADOQuery1.SetConnectionString(ADOConnection1.ConnectionString());

    if (ListView1->Count() > 0) {
        ListView1->SetItemIndex(0);
        ListView1Click(nullptr);
    }
}

void TForm1::ListView1Click(QObject*)
{
    if (ListView1->Count() == 0)
        return;

    Screen().SetCursor(platform::crSQLWait);
    QString recordCountText;
    const int index = ListView1->ItemIndex();
    {
        Finally restore([] { Screen().SetCursor(platform::crDefault); });
        if (index >= 0) {
            ADOQuery1.Close();
            ADOQuery1.SQL().clear();
            ADOQuery1.SQL().push_back("SELECT * FROM " + ado::bracketName(tableName(index)));
            // A protected table asks for its password; cancelled, the grid
            // and the record count stay empty.
            if (openProtected(this, ADOQuery1, tableName(index), ListView1->topLevelItem(index)->text(0), FPasswords)) {
                recordCountText = kRecordCountPrefix + QString::number(ADOQuery1.RecordCount());
                CSV1->setEnabled(ADOQuery1.RecordCount() > 0);
            } else {
                CSV1->setEnabled(false);
            }
        }
    }
    StatusBar1->SetPanelText(1, recordCountText);
    warnIfDamaged(ListView1->ItemIndex());
    if (index >= 0 && ADOQuery1.Table())
        CodePageMenu1->CheckShown(*ADOQuery1.Table(), ListView1->topLevelItem(index)->text(0));
}

void TForm1::CodePageMenu1Chosen(QObject*)
{
    // The grid and the export ("CSV で保存") read in the chosen code page.
    ADOConnection1.SetCodePage(CodePageMenu1->CodePage());
    ADOQuery1.SetCodePage(CodePageMenu1->CodePage());
    if (ListView1->ItemIndex() >= 0)
        ListView1Click(nullptr);
}

void TForm1::menuTableInfoClick(QObject*)
{
    const int index = ListView1->ItemIndex();
    if (index >= 0)
        showTableInfo(this, utf8(FDBFileDir), tableName(index));
}

// ---------------------------------------------------------------------------
// Export

int TForm1::messageBox(const QString& text, TMsgDlgType type, const std::vector<TMsgDlgBtn>& buttons)
{
    return platform::MessageDlg(this, text, type, buttons);
}

void TForm1::CSV1Click(QObject*)
{
    // Without a selected table there is nothing to export: refuse before
    // anything else happens.
    const int index = ListView1->ItemIndex();
    if (index < 0) {
        messageBox(kNoTableSelected, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
        return;
    }

    SaveDialog1.Filter = QStringLiteral("CSV ファイル (*.csv)|*.csv;");
    SaveDialog1.DefaultExt = QStringLiteral(".csv");
    if (FSaveFilePath.isEmpty()) {
        QString dir = platform::programFolder();
        dir.chop(1);
        SaveDialog1.InitialDir = dir;
    }

    if (!SaveDialog1.Execute(this)) {
        ADOQuery2.Close();
        Screen().SetCursor(platform::crDefault);
        return;
    }

    ADOConnection2.SetConnected(false);
    ADOConnection2.SetKeepConnection(false);
    ADOConnection2.SetLoginPrompt(false);
    ADOConnection2.SetMode(ado::cmShareDenyRead);
    ADOConnection2.SetProvider(kProvider);
    ADOConnection2.SetConnectionString(ado::folderConnectionString(utf8(FDBFileDir)));
    ADOConnection2.SetCodePage(CodePageMenu1->CodePage());
    ADOQuery2.SetConnection(&ADOConnection2);
    ADOConnection2.SetConnected(true);
    ADOQuery2.SetConnectionString(ADOConnection2.ConnectionString());
    if (const pdx::Password* password = FPasswords.find(tableName(index)))
        ADOQuery2.SetTablePassword(tableName(index), *password);
    ADOQuery2.SetCodePage(CodePageMenu1->CodePage());

    const QString F = SaveDialog1.FileName;
    const std::string file = utf8(F);
    const std::string folder = utf8(platform::extractFilePath(F));
    const QString name = platform::extractFileName(F);
    FSaveFilePath = F;

    // The database folder itself is refused, however the path spells it.
    if (fileops::sameFolder(folder, utf8(FDBFileDir))) {
        messageBox(kFolderRefused, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
        return;
    }
    // The engine reads '#' in the export name as '.', so a name holding one
    // would be written to another file than the one chosen.
    if (name.contains(QLatin1Char('#'))) {
        messageBox(kHashInFileName, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
        return;
    }

    const QString exportName = QString(name).replace(QLatin1Char('.'), QLatin1Char('#'));
    const std::string line1 =
        "SELECT * INTO " + ado::bracketName(utf8(exportName)) + " IN " + ado::quoteString(folder) + " "
        + ado::quoteString("Text;");
    const std::string line2 = "FROM " + ado::bracketName(tableName(index));

    bool offerSalvage = false;
    runExport(file, folder, line1, line2, ExportRun::Ask, [&](const std::exception& e) {
        // Cancelled by the user in the progress box: nothing to report.
        if (!isExportCancelled(e)) {
            messageBox(kExportFailed + QStringLiteral("\r\n") + messages::errorText(e), TMsgDlgType::mtWarning,
                       {TMsgDlgBtn::mbOK});
            offerSalvage = messages::isDamage(e);
        }
    });

    if (offerSalvage
        && messageBox(messages::salvageQuestion(), TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo})
            == platform::mrYes)
        SalvageExport(*this).run(file, folder, line1, line2);
}

bool TForm1::runExport(const std::string& file, const std::string& folder, const std::string& line1,
                       const std::string& line2, ExportRun run, const std::function<void(const std::exception&)>& failed)
{
    // An existing file is kept under a second name, the backup, while it
    // stays under its own name until the new file, complete, replaces it in
    // one step: whenever the program ends, the name holds one of them whole.
    std::string backup;
    bool backupMade = false;
    fileops::KeptFile kept;
    if (fileops::fileExists(file)) {
        if (run == ExportRun::Ask
            && messageBox(kOverwriteQuestion, TMsgDlgType::mtInformation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo})
                != platform::mrYes)
            return false;
        backup = fileops::freeBackupName(folder);
        if (!kept.keep(file, backup)) {
            messageBox(kExportFailed, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
            return false;
        }
        backupMade = true;
    }

    Screen().SetCursor(platform::crHourGlass);

    // The side file the text driver may leave beside the new file. It is
    // removed only when this export made it: when it was not there just
    // before the engine ran, is there afterwards, and is not the chosen file
    // itself (a file named "schema.ini" is the user's export).
    const std::string sideFile = folder + "schema.ini";
    bool sideFileWasThere = true;

    bool succeeded = false;
    try {
        ADOQuery2.Close();
        ADOQuery2.SQL().clear();
        ADOQuery2.SQL().push_back(line1);
        ADOQuery2.SQL().push_back(line2);
        sideFileWasThere = fileops::entryExists(sideFile);
        // The engine replaces the old file, and no other.
        ADOQuery2.SetReplaceable(backupMade ? kept.oldFile() : std::nullopt);
        ADOQuery2.SetSalvage(run == ExportRun::Salvage);
        TExportProgress::Session progress(*ExportProgress1);
        ADOQuery2.ExecSQL();
        succeeded = true;
        if (backupMade)
            kept.drop();
    } catch (const std::exception& e) {
        // The old file is under its name again; when it cannot be, the
        // backup stays where it is.
        if (backupMade)
            kept.restore();
        failed(e);
    }

    ADOQuery2.SetSalvage(false);
    ADOQuery2.Close();
    Screen().SetCursor(platform::crDefault);

    if (!sideFileWasThere && fileops::entryExists(sideFile) && !fileops::sameEntry(sideFile, file))
        fileops::deleteFile(sideFile);

    if (backupMade && succeeded && fileops::entryExists(backup))
        fileops::deleteFile(backup);
    return succeeded;
}
