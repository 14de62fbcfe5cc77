// SPDX-License-Identifier: MIT
#include "tableinfo.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <system_error>

#include "ado/ado.h"
#include "format/table_folder.h"
#include "platform.h"
#include "messages.h"

namespace fs = std::filesystem;

namespace {

// Uses Japanese locale grouping, so 1234567 becomes "1,234,567".
QString number(std::uint64_t n)
{
    return QLocale(QLocale::Japanese, QLocale::Japan).toString(qulonglong(n));
}

QString fromPath(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// Compares case-insensitively for ASCII letters only; other bytes must match exactly. The sizes
// are checked first so std::equal never reads past the end of b. For example, "Orders" and
// "ORDERS" match, but "Order" and "Orders" do not.
bool sameAscii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The files of `folder` named like `table` (same name before the
// extension, ASCII case ignored): the table, its blob file, its indexes...
std::vector<TableInfo::File> filesOf(const fs::path& table)
{
    std::vector<TableInfo::File> files;
    const std::string stem = table.stem().string();
    std::error_code ec;
    // Uses the error_code overloads throughout, so a folder that cannot be listed, or a failed
    // step, ends the loop with the files found so far instead of throwing.
    for (fs::directory_iterator it(table.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // The stem is compared with ASCII case ignored, so "CUSTOMER.MB" belongs to "customer.db".
        // Directories and other non-regular entries are skipped.
        if (!sameAscii(p.stem().string(), stem) || !it->is_regular_file(ec))
            continue;
        // A size that cannot be read is listed as 0. The error is then cleared so it does not stop
        // the loop condition.
        const std::uintmax_t size = it->file_size(ec);
        files.push_back({fromPath(p.filename()), ec ? 0 : std::uint64_t(size)});
        ec.clear();
    }
    const QString main = fromPath(table.filename());
    // Puts the table's own file first and the rest after it in name order. For example,
    // CUSTOMER.DB, CUSTOMER.MB and CUSTOMER.PX keep the .DB on top. The comparison of names with
    // main is exact, not case-insensitive.
    std::sort(files.begin(), files.end(), [&](const TableInfo::File& a, const TableInfo::File& b) {
        if ((a.name == main) != (b.name == main))
            return a.name == main;
        return a.name < b.name;
    });
    return files;
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The rows of the structure lists of `table` (a table of `folder`).
void readStructureRows(TableInfo& info, const std::string& folder, const pdx::Table& table)
{
    const pdx::TableStructure s = pdx::readStructure(table);
    const auto& fields = table.fields();
    // Marks a true flag as "*" and leaves false empty, the way the lists show yes/no columns.
    const auto yes = [](bool b) { return b ? QStringLiteral("*") : QString(); };
    // Turns zero-based field numbers into names joined by ", ". A number outside the list shows as
    // its 1-based number instead. For example, 7 with only five names gives "8".
    const auto nameList = [](const std::vector<std::size_t>& numbers, const std::vector<std::string>& names) {
        QStringList out;
        for (std::size_t n : numbers)
            out << (n < names.size() ? q(names[n]) : QString::number(n + 1));
        return out.join(QStringLiteral(", "));
    };
    std::vector<std::string> own;
    for (const pdx::Field& f : fields)
        own.push_back(f.name);
    // Each index row names its fields from this table's own field list.
    for (const pdx::SecondaryIndex& ix : s.indexes) {
        std::vector<std::size_t> numbers;
        for (const pdx::IndexField& f : ix.fields)
            numbers.push_back(f.field);
        info.indexes.push_back({q(ix.name), nameList(numbers, own), yes(ix.unique), yes(ix.caseInsensitive),
                                yes(ix.descending), yes(ix.maintained)});
    }
    // An absent or blank rule value shows as empty. A referenced table shows its resolved name
    // when there is one, else the name as stored.
    const auto value = [](const std::optional<pdx::RuleValue>& v) { return v && !v->blank ? q(v->text) : QString(); };
    const auto tableName = [](const pdx::TableRef& r) { return q(r.resolved.empty() ? r.stored : r.resolved); };
    for (const pdx::FieldRules& r : s.rules)
        info.rules.push_back({q(fields[r.field].name), yes(r.required), value(r.minimum), value(r.maximum),
                              value(r.defaultValue), r.picture ? q(*r.picture) : QString(),
                              r.lookup ? tableName(r.lookup->table) : QString()});
    // For each reference, the master's field names come from opening the other table. If it has no
    // resolved name or fails to open, master stays empty and nameList shows its fields by number.
    for (const pdx::Reference& r : s.references) {
        // The master's field names, when it is a table of the folder that opens.
        std::vector<std::string> master;
        if (!r.other.resolved.empty()) {
            try {
                const std::unique_ptr<pdx::Table> other = pdx::openTable(folder, r.other.resolved);
                for (const pdx::Field& f : other->fields())
                    master.push_back(f.name);
            } catch (const std::exception&) {
                // Its fields by number.
            }
        }
        // Only Cascade shows "連動"; every other update rule shows "禁止".
        info.references.push_back({q(r.name), nameList(r.childFields, own), tableName(r.other),
                                   nameList(r.masterFields, master),
                                   r.update == pdx::UpdateRule::Cascade ? QStringLiteral("連動") : QStringLiteral("禁止")});
    }
    // A finding shows detailShown when it has one, else its plain detail.
    for (const pdx::Damage& d : s.findings)
        info.structureFindings << q(d.detailShown.empty() ? d.detail : d.detailShown);
}

bool hasBlobField(const std::vector<pdx::Field>& fields)
{
    return std::any_of(fields.begin(), fields.end(), [](const pdx::Field& f) { return pdx::isBlobType(f.type); });
}

} // namespace

// First resolves the name; if that fails, the table is Unreadable and nothing else is read.
// Otherwise the files are listed, then the table is opened, its structure read and its blocks
// checked. A thrown pdx::Error is sorted into Protected, Damaged or Unreadable. Facts already
// gathered before the throw stay in info.
TableInfo readTableInfo(const std::string& folder, const std::string& name)
{
    TableInfo info;
    info.name = QString::fromStdString(name);
    std::string path;
    try {
        path = pdx::resolveTable(folder, name);
    } catch (const std::exception& e) {
        info.state = TableInfo::State::Unreadable;
        info.problem = messages::errorText(e);
        return info;
    }
    info.files = filesOf(path);
    // Shared by the plain open and the salvaging open; it sets opened so the dialog knows the
    // version, counts and fields are filled.
    const auto facts = [&info](const pdx::Table& table) {
        info.opened = true;
        info.versionId = table.versionId();
        info.codePage = table.codePage();
        info.blockSize = table.blockSize();
        info.recordCount = table.recordCount();
        info.headerRecordCount = table.headerRecordCount();
        info.keyFields = table.keyFieldCount();
        info.fields = table.fields();
    };
    try {
        const std::unique_ptr<pdx::Table> table = pdx::Table::open(path);
        facts(*table);
        readStructureRows(info, folder, *table);
        // Records the file cuts off: the engine found them in the chain
        // but the file ends before them.
        pdx::TableReader reader(*table);
        // Checks every block; a block the file cuts off throws. Facts and structure rows are
        // already filled, so opened stays true and no salvaging open follows.
        for (std::size_t b = 0; b < reader.blockCount(); ++b)
            reader.checkBlockWhole(b);
        // A table with a memo or binary field but no file with the .mb extension (case ignored) is
        // Damaged even though it opened. The message names the table's stem, so "orders.db" gives
        // "orders.MB".
        if (hasBlobField(info.fields) &&
            std::none_of(info.files.begin(), info.files.end(), [](const TableInfo::File& f) {
                return sameAscii(fs::path(f.name.toStdString()).extension().string(), ".mb");
            })) {
            info.state = TableInfo::State::Damaged;
            info.problem = QStringLiteral("メモ・バイナリ値のファイル %1.MB がありません")
                               .arg(QString::fromStdString(fs::path(path).stem().string()));
        }
    } catch (const pdx::Error& e) {
        // Password errors mean Protected. The five damage codes mean Damaged. Any other code means
        // Unreadable.
        switch (e.code()) {
        case pdx::Error::Code::NeedsPassword:
        case pdx::Error::Code::WrongPassword: info.state = TableInfo::State::Protected; break;
        case pdx::Error::Code::Truncated:
        case pdx::Error::Code::DamagedHeader:
        case pdx::Error::Code::DamagedBlocks:
        case pdx::Error::Code::BlobMissing:
        case pdx::Error::Code::BlobDamaged: info.state = TableInfo::State::Damaged; break;
        default: info.state = TableInfo::State::Unreadable; break;
        }
        info.problem = messages::errorText(e);
        // A damaged table that does not open as it is: what a salvaging
        // open reads of it (its fields, version, the records it can read).
        if (info.state == TableInfo::State::Damaged && !info.opened) {
            try {
                pdx::OpenOptions salvage;
                salvage.salvage = true;
                facts(*pdx::Table::open(path, salvage));
            } catch (const std::exception&) {
                // If the salvaging open also fails, the dialog shows no version, counts or fields,
                // only the state and the problem.
                info.opened = false;
            }
        }
    } catch (const std::exception& e) {
        // Any exception other than pdx::Error makes the table Unreadable, keeping whatever facts
        // were already set.
        info.state = TableInfo::State::Unreadable;
        info.problem = messages::errorText(e);
    }
    return info;
}

namespace {

// The Japanese word for each type; the dialog adds Paradox's letter.
QString typeWord(pdx::FieldType type)
{
    using pdx::FieldType;
    // Every enumerator listed returns its word; only a value outside them reaches the "?" below.
    switch (type) {
    case FieldType::Alpha: return QStringLiteral("英数字");
    case FieldType::Date: return QStringLiteral("日付");
    case FieldType::Short: return QStringLiteral("短整数");
    case FieldType::Long: return QStringLiteral("長整数");
    case FieldType::Currency: return QStringLiteral("通貨");
    case FieldType::Number: return QStringLiteral("数値");
    case FieldType::Logical: return QStringLiteral("論理");
    case FieldType::Memo: return QStringLiteral("メモ");
    case FieldType::Binary: return QStringLiteral("バイナリ");
    case FieldType::FormattedMemo: return QStringLiteral("書式付きメモ");
    case FieldType::OLE: return QStringLiteral("OLE");
    case FieldType::Graphic: return QStringLiteral("グラフィック");
    case FieldType::Time: return QStringLiteral("時刻");
    case FieldType::Timestamp: return QStringLiteral("タイムスタンプ");
    case FieldType::AutoIncrement: return QStringLiteral("自動インクリメント");
    case FieldType::BCD: return QStringLiteral("BCD");
    case FieldType::Bytes: return QStringLiteral("バイト");
    }
    return QStringLiteral("?");
}

} // namespace

// A type code the type table does not know shows as "?" with the code in two hex digits, so 0x1f
// gives "? (1f)". A known type shows as "word (letter)".
QString fieldTypeText(pdx::FieldType type)
{
    const pdx::FieldTypeInfo* info = pdx::findFieldType(std::uint8_t(type));
    if (!info)
        return QStringLiteral("? (%1)").arg(int(type), 2, 16, QLatin1Char('0'));
    return QStringLiteral("%1 (%2)").arg(typeWord(type), QString(QLatin1Char(info->letter)));
}

// Several version ids share one release name, for example 5 through 9 all give "Paradox 4.x". An
// id not listed, such as 13, shows as "? (13)".
QString versionText(int versionId)
{
    switch (versionId) {
    case 3: return QStringLiteral("Paradox 3.0");
    case 4: return QStringLiteral("Paradox 3.5");
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: return QStringLiteral("Paradox 4.x");
    case 10:
    case 11: return QStringLiteral("Paradox 5.x");
    case 12: return QStringLiteral("Paradox 7.x");
    default: return QStringLiteral("? (%1)").arg(versionId);
    }
}

// Unreadable breaks out to the text after the switch, and so does any value outside the enum.
QString stateText(TableInfo::State state)
{
    switch (state) {
    case TableInfo::State::Readable: return QStringLiteral("正常");
    case TableInfo::State::Protected: return QStringLiteral("保護されています");
    case TableInfo::State::Damaged: return QStringLiteral("破損しています");
    case TableInfo::State::Unreadable: break;
    }
    return QStringLiteral("読み込めません");
}

// Length types show their stored length. Blob types show the length less the 10-byte descriptor,
// so a memo field of length 30 shows 20. Fixed and scaled types show no size.
QString fieldSizeText(const pdx::Field& f)
{
    constexpr int kBlobDescriptor = 10;
    switch (pdx::fieldTypeInfo(f.type).sizeRule) {
    case pdx::SizeRule::Length: return QString::number(f.length);
    case pdx::SizeRule::Blob: return QString::number(int(f.length) - kBlobDescriptor);
    case pdx::SizeRule::Fixed:
    case pdx::SizeRule::Scale: return {};
    }
    return {};
}

// Only types whose size rule is Scale have decimals to show; all others leave the cell empty.
QString decimalsText(const pdx::Field& f)
{
    return pdx::fieldTypeInfo(f.type).sizeRule == pdx::SizeRule::Scale ? QString::number(f.scale()) : QString();
}

// ---------------------------------------------------------------------------
// The dialog

const QString TTableInfoDialog::kTitle = QStringLiteral("表の情報");

namespace {

// Builds a read-only list with one column per title. Whole rows are selected, there are no row
// numbers, rows are the font height plus 6 pixels, and the last column takes the spare width.
QTableWidget* makeList(const QStringList& titles, QWidget* parent)
{
    auto* list = new QTableWidget(0, int(titles.size()), parent);
    list->setHorizontalHeaderLabels(titles);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->horizontalHeader()->setStretchLastSection(true);
    list->setWordWrap(false);
    return list;
}

// Appends a row at the end. right[c] right-aligns column c. Columns beyond the flags given stay
// left-aligned, so the default empty vector leaves every cell left.
void addRow(QTableWidget* list, const QStringList& cells, const std::vector<bool>& right = {})
{
    const int r = list->rowCount();
    list->insertRow(r);
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        if (std::size_t(c) < right.size() && right[std::size_t(c)])
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        list->setItem(r, c, item);
    }
}

} // namespace

// Lays the dialog out top to bottom: summary, files, fields, then the index, rule and reference
// lists only when they have rows. After those come the structure findings and an OK button. Its
// size depends on whether any structure list was added.
TTableInfoDialog::TTableInfoDialog(const TableInfo& info, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TableInfoDialog"));
    platform::SetWindowCaption(this, kTitle + QStringLiteral(" - ") + info.name);
    auto* column = new QVBoxLayout(this);

    Summary = new QFormLayout;
    // Values are plain text and selectable with the mouse, so names containing markup show as they
    // are. QFormLayout::addRow makes the caption its own QLabel, which SummaryValue relies on.
    const auto row = [&](const QString& caption, const QString& value) {
        auto* label = new QLabel(value, this);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        Summary->addRow(caption, label);
    };
    row(QStringLiteral("表名"), info.name);
    row(QStringLiteral("状態"), stateText(info.state));
    // The detail row exists only when something went wrong, so SummaryValue("詳細") returns empty
    // for a readable table.
    if (!info.problem.isEmpty())
        row(QStringLiteral("詳細"), info.problem);
    // Version, code page, sizes and counts appear only when a plain or salvaging open succeeded.
    if (info.opened) {
        row(QStringLiteral("バージョン"), versionText(info.versionId));
        row(QStringLiteral("コードページ"), QString::number(info.codePage));
        row(QStringLiteral("ブロックサイズ"), number(info.blockSize) + QStringLiteral(" バイト"));
        row(QStringLiteral("レコード数"), number(info.recordCount));
        // A stale count in the header: the records are all there.
        if (info.headerRecordCount != info.recordCount)
            row(QStringLiteral("注意"), QStringLiteral("ヘッダーの件数 %1 件、実際の件数 %2 件")
                                            .arg(number(info.headerRecordCount), number(info.recordCount)));
        row(QStringLiteral("キーフィールド数"), QString::number(info.keyFields));
    }
    column->addLayout(Summary);

    column->addWidget(new QLabel(QStringLiteral("ファイル"), this));
    FileList = makeList({QStringLiteral("ファイル名"), QStringLiteral("サイズ (バイト)")}, this);
    FileList->setObjectName(QStringLiteral("FileList"));
    for (const TableInfo::File& f : info.files)
        addRow(FileList, {f.name, number(f.size)}, {false, true});
    // Sizes both columns to their contents, then lets the name column take the spare width while
    // the size column stays at its content width.
    FileList->resizeColumnsToContents();
    FileList->horizontalHeader()->setStretchLastSection(false);
    FileList->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Room for the table's usual files (.DB, .MB, .PX and a few more).
    FileList->setMinimumHeight(FileList->horizontalHeader()->sizeHint().height() +
                               4 * FileList->verticalHeader()->defaultSectionSize() + 2 * FileList->frameWidth());
    // Files get stretch 1 and fields 2, so the field list takes twice the extra height.
    column->addWidget(FileList, 1);

    column->addWidget(new QLabel(QStringLiteral("フィールド"), this));
    FieldList = makeList({QStringLiteral("No."), QStringLiteral("フィールド名"), QStringLiteral("型"),
                          QStringLiteral("サイズ"), QStringLiteral("小数桁"), QStringLiteral("キー")},
                         this);
    FieldList->setObjectName(QStringLiteral("FieldList"));
    // Numbers fields from 1. The key mark goes on the first keyFields fields, so with keyFields 2
    // fields 1 and 2 get "*".
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
        const pdx::Field& f = info.fields[i];
        addRow(FieldList,
               {QString::number(i + 1), QString::fromStdString(f.name), fieldTypeText(f.type), fieldSizeText(f),
                decimalsText(f), int(i) < info.keyFields ? QStringLiteral("*") : QString()},
               {true, false, false, true, true, false});
    }
    FieldList->resizeColumnsToContents();
    column->addWidget(FieldList, 2);

    // The structure lists, each only when the table has such structure.
    const auto structureList = [&](const QString& caption, const QString& objectName, const QStringList& titles,
                                   const std::vector<QStringList>& rows) -> QTableWidget* {
        // With no rows neither caption nor list is added and nullptr is returned. The member stays
        // null, and the final size uses that.
        if (rows.empty())
            return nullptr;
        column->addWidget(new QLabel(caption, this));
        QTableWidget* list = makeList(titles, this);
        list->setObjectName(objectName);
        for (const QStringList& cells : rows)
            addRow(list, cells);
        list->resizeColumnsToContents();
        column->addWidget(list, 1);
        return list;
    };
    IndexList = structureList(QStringLiteral("索引"), QStringLiteral("IndexList"),
                              {QStringLiteral("索引名"), QStringLiteral("フィールド"), QStringLiteral("一意"),
                               QStringLiteral("大文字小文字を区別しない"), QStringLiteral("降順"), QStringLiteral("常に更新")},
                              info.indexes);
    RuleList = structureList(QStringLiteral("入力規則"), QStringLiteral("RuleList"),
                             {QStringLiteral("フィールド名"), QStringLiteral("必須"), QStringLiteral("最小値"),
                              QStringLiteral("最大値"), QStringLiteral("既定値"), QStringLiteral("書式"),
                              QStringLiteral("参照表")},
                             info.rules);
    ReferenceList = structureList(QStringLiteral("参照整合性"), QStringLiteral("ReferenceList"),
                                  {QStringLiteral("名前"), QStringLiteral("フィールド"), QStringLiteral("親の表"),
                                   QStringLiteral("親のフィールド"), QStringLiteral("更新時")},
                                  info.references);
    // All findings share one label, one per line.
    if (!info.structureFindings.isEmpty()) {
        auto* label = new QLabel(QStringLiteral("構造のファイルについて: ") + info.structureFindings.join(QLatin1Char('\n')), this);
        label->setObjectName(QStringLiteral("StructureFindings"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        column->addWidget(label);
    }

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons);
    const bool structure = RuleList || IndexList || ReferenceList;
    // Any structure list makes the dialog 640×720; without one it is 520×480.
    resize(structure ? 640 : 520, structure ? 720 : 480);
}

// Looks through the summary rows for the first label whose text equals caption and returns that
// row's value. A caption not shown, such as "注意" when the counts agree, gives an empty string.
QString TTableInfoDialog::SummaryValue(const QString& caption) const
{
    for (int r = 0; r < Summary->rowCount(); ++r) {
        const QLayoutItem* label = Summary->itemAt(r, QFormLayout::LabelRole);
        const QLayoutItem* field = Summary->itemAt(r, QFormLayout::FieldRole);
        const auto* l = label ? qobject_cast<const QLabel*>(label->widget()) : nullptr;
        const auto* v = field ? qobject_cast<const QLabel*>(field->widget()) : nullptr;
        if (l && v && l->text() == caption)
            return v->text();
    }
    return {};
}

// Reads all the facts before the dialog is built. It is then run modally through the platform
// dialog host rather than by exec on the dialog itself.
void showTableInfo(QWidget* owner, const std::string& folder, const std::string& name)
{
    TTableInfoDialog dialog(readTableInfo(folder, name), owner);
    platform::dialogHost().execDialog(dialog);
}
