// SPDX-License-Identifier: MIT
// "表の情報…" of the table list's context menu: a dialog about one table of
// the open folder. Its files with their sizes (NAME.DB, NAME.MB and every
// other file of the same name: indexes, validity checks ...), the Paradox
// version, code page, block size and record count (and the header's count
// when it differs), whether the table can be read or is protected or
// damaged, and its fields: name, type (in Japanese
// with Paradox's letter), size, decimals and whether a field is a key field.
// Below them, when the table's structure files say so: its secondary
// indexes, the validity checks of its fields (required, minimum, maximum,
// default, picture, lookup table) and its referential integrity.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format/paradox.h"
#include "format/structure.h"

class QFormLayout;
class QTableWidget;

struct TableInfo {
    enum class State {
        Readable,
        Protected,   // password-protected: the engine reads nothing of it
        Damaged,     // the header or the data contradict each other or the file
        Unreadable,  // not a table, a version the engine does not know, a file that cannot be read
    };
    struct File {
        QString name;
        std::uint64_t size = 0;
    };

    QString name;
    std::vector<File> files; // NAME.DB first, then by name
    State state = State::Readable;
    QString problem; // what the engine said when the state is not Readable

    // When the table could be opened.
    bool opened = false;
    int versionId = 0;
    int codePage = 0;
    std::uint32_t blockSize = 0;
    std::uint64_t recordCount = 0;
    std::uint64_t headerRecordCount = 0; // the header's own count (stale when it differs)
    int keyFields = 0;
    std::vector<pdx::Field> fields;
    // The rows of the structure lists, as the dialog shows them (empty:
    // the list is not shown): indexes, the checks of fields, links to
    // master tables; and what is wrong with the structure files.
    std::vector<QStringList> indexes, rules, references;
    QStringList structureFindings;
};

// Reads what there is to know about table `name` of `folder`. Never throws:
// what cannot be read shows in the state.
TableInfo readTableInfo(const std::string& folder, const std::string& name);

// Texts the dialog shows.
QString fieldTypeText(pdx::FieldType type);  // "英数字 (A)", "数値 (N)", ...
QString versionText(int versionId);          // "Paradox 7.x"
QString stateText(TableInfo::State state);   // "正常", "保護されています", ...
QString fieldSizeText(const pdx::Field& f);  // Alpha and Bytes: the length; blobs: the length in the record
QString decimalsText(const pdx::Field& f);   // BCD: the decimals

class TTableInfoDialog : public QDialog {
    Q_OBJECT

public:
    explicit TTableInfoDialog(const TableInfo& info, QWidget* parent = nullptr);

    static const QString kTitle; // "表の情報"

    // The rows "caption: value" above the lists, and the two lists.
    QFormLayout* Summary = nullptr;
    QTableWidget* FileList = nullptr;
    QTableWidget* FieldList = nullptr;
    // The structure lists; nullptr when the table has none of it.
    QTableWidget* IndexList = nullptr;
    QTableWidget* RuleList = nullptr;
    QTableWidget* ReferenceList = nullptr;
    // The value shown beside `caption` (empty when there is no such row).
    QString SummaryValue(const QString& caption) const;
};

// Shows the dialog for table `name` of `folder` over `owner`.
void showTableInfo(QWidget* owner, const std::string& folder, const std::string& name);
