// SPDX-License-Identifier: MIT
// "文字コード" of the table list's context menu: the code page the shown
// table is read in ("自動": each table's own; or one of the common pages,
// which then also decodes "CSV で保存"), and the warning about a table whose
// code page this system cannot decode or whose text partly does not decode
// in its page, with the page that would read it, which the menu then marks
// "（推奨）".
#pragma once

#include <QObject>
#include <QString>

#include <set>
#include <vector>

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
    // The warning about table `name` whose text partly did not decode in
    // `codePage` (shown as U+FFFD).
    static QString undecodedText(const QString& name, int codePage);
    // The line added to either warning when page `codePage` reads the text.
    static QString suggestionText(int codePage);
    // Added to the caption of the entry of the suggested page.
    static const QString kSuggested; // "（推奨）"

    QMenu* Menu = nullptr;
    // "自動" first, then the common pages, then the suggested page when it
    // is none of them; each entry's data is its code page (0 for "自動").
    // Exactly one is checked.
    QActionGroup* Entries = nullptr;
    // The entry for `codePage` (0: "自動"); nullptr when there is none.
    QAction* entry(int codePage) const;

    // The chosen code page; 0 for "自動".
    int CodePage() const { return FCodePage; }
    // Back to "自動", and every table is warned about again (another folder
    // was opened).
    void Reset();
    // Tells the user, once per table until Reset(), when the shown table
    // `name` is read in a code page without a converter, or when a sample
    // of its text does not decode in its page; the page that reads the
    // sample, if one does clearly, is named and marked in the menu while
    // the table is shown.
    void CheckShown(const pdx::Table& table, const QString& name);
    // The page the menu marks as suggested; 0 for none.
    int Suggested() const { return FSuggested; }

signals:
    // The user chose another entry.
    void Chosen(int codePage);

private:
    // Marks the entry of `codePage` (0: none), adding one when the page is
    // not in the menu; the mark and an added entry not chosen go from the
    // page marked before.
    void Suggest(int codePage);

    QWidget* FOwner;
    int FCodePage = 0;
    int FSuggested = 0;
    std::vector<QAction*> FAdded; // entries added for suggested pages
    std::set<QString> FWarned;
};
