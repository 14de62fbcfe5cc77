// SPDX-License-Identifier: MIT
// "文字コード" of the table list's context menu: the code page the shown
// table is read in ("自動": each table's own; or one of the common pages,
// which then also decodes "CSV で保存"), and the warning about a table whose
// code page this system cannot decode.
#pragma once

#include <QObject>
#include <QString>

#include <set>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace pdx {
class Table;
}

class TCodePageMenu : public QObject {
    Q_OBJECT

public:
    // Adds the submenu to `parentMenu`; warnings open over `owner`.
    TCodePageMenu(QMenu* parentMenu, QWidget* owner);

    static const QString kTitle;    // "文字コード"
    static const QString kAutomatic; // "自動"
    // The warning about table `name` whose code page `codePage` has no converter.
    static QString unknownCodePageText(const QString& name, int codePage);

    QMenu* Menu = nullptr;
    // "自動" first, then the common pages; each entry's data is its code
    // page (0 for "自動"). Exactly one is checked.
    QActionGroup* Entries = nullptr;
    // The entry for `codePage` (0: "自動"); nullptr when there is none.
    QAction* entry(int codePage) const;

    // The chosen code page; 0 for "自動".
    int CodePage() const { return FCodePage; }
    // Back to "自動", and every table is warned about again (another folder
    // was opened).
    void Reset();
    // Tells the user, once per table until Reset(), when the shown table
    // `name` is read in a code page without a converter.
    void CheckShown(const pdx::Table& table, const QString& name);

signals:
    // The user chose another entry.
    void Chosen(int codePage);

private:
    QWidget* FOwner;
    int FCodePage = 0;
    std::set<QString> FWarned;
};
