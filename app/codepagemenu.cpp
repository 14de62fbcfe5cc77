// SPDX-License-Identifier: MIT
#include "codepagemenu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QWidget>

#include "format/codepage.h"
#include "format/codepage_guess.h"
#include "format/paradox.h"
#include "platform.h"

const QString TCodePageMenu::kTitle = QStringLiteral("文字コード");
const QString TCodePageMenu::kAutomatic = QStringLiteral("自動");
const QString TCodePageMenu::kSuggested = QStringLiteral("（推奨）");

namespace {

// How the warnings name a code page: its number, and its name when that
// is not "CP" and the number.
QString pageLabel(int codePage)
{
    // Example: when a page's name is "CP" plus its number, only the number is shown; for any other
    // name X it reads "N (X)".
    const std::string name = pdx::codePageName(codePage);
    if (name == "CP" + std::to_string(codePage))
        return QString::number(codePage);
    return QStringLiteral("%1 (%2)").arg(codePage).arg(QString::fromStdString(name));
}

// Records looked at for the sample of a shown table's text.
constexpr std::uint64_t kSampleRecords = 5000;

} // namespace

QString TCodePageMenu::unknownCodePageText(const QString& name, int codePage)
{
    // This warning shows the bare page number, because no converter may know a name for it.
    return QStringLiteral("表「%1」の文字コード (コードページ %2) はこのシステムでは読めません．\n"
                          "英数字以外の文字は「\uFFFD」で表示されます．")
        .arg(name)
        .arg(codePage);
}

QString TCodePageMenu::undecodedText(const QString& name, int codePage)
{
    return QStringLiteral("表「%1」の文字の一部はコードページ %2 では読めません．\n"
                          "読めない文字は「\uFFFD」で表示されます．")
        .arg(name)
        .arg(pageLabel(codePage));
}

QString TCodePageMenu::suggestionText(int codePage)
{
    return QStringLiteral("コードページ %1 なら読めます．「%2」の「%3」で選べます．")
        .arg(pageLabel(codePage))
        .arg(kTitle)
        .arg(kSuggested);
}

// The object's parent is `parentMenu`, so the menu object lives as long as the menu.
TCodePageMenu::TCodePageMenu(QMenu* parentMenu, QWidget* owner) : QObject(parentMenu), FOwner(owner)
{
    Menu = parentMenu->addMenu(kTitle);
    Menu->setObjectName(QStringLiteral("menuCodePage"));
    Entries = new QActionGroup(this);
    Entries->setExclusive(true);
    // The plain caption is kept in a property so that Suggest() can restore it after adding or
    // removing kSuggested.
    const auto add = [this](const QString& caption, int codePage) {
        QAction* a = Menu->addAction(caption);
        a->setCheckable(true);
        a->setData(codePage);
        a->setProperty("caption", caption);
        Entries->addAction(a);
        return a;
    };
    // "自動" has data 0 and starts checked, matching FCodePage.
    add(kAutomatic, 0)->setChecked(true);
    Menu->addSeparator();
    for (const pdx::CodePageChoice& c : pdx::commonCodePages()) {
        // A page this system cannot decode is shown but cannot be chosen.
        add(QString::fromUtf8(c.caption), c.codePage)->setEnabled(pdx::TextDecoder::forCodePage(c.codePage)->known());
    }
    // Choosing the entry that is already in force emits nothing.
    connect(Entries, &QActionGroup::triggered, this, [this](QAction* a) {
        const int cp = a->data().toInt();
        if (cp == FCodePage)
            return;
        FCodePage = cp;
        emit Chosen(cp);
    });
}

QAction* TCodePageMenu::entry(int codePage) const
{
    for (QAction* a : Entries->actions()) {
        if (a->data().toInt() == codePage)
            return a;
    }
    return nullptr;
}

void TCodePageMenu::Reset()
{
    FCodePage = 0;
    // The "自動" entry is always there, so entry(0) is never null here.
    entry(0)->setChecked(true);
    FWarned.clear();
    Suggest(0);
}

void TCodePageMenu::Suggest(int codePage)
{
    // The previous suggestion gets its plain caption back.
    if (FSuggested != 0) {
        if (QAction* a = entry(FSuggested))
            a->setText(a->property("caption").toString());
    }
    // An added entry goes once it is neither suggested nor chosen.
    std::erase_if(FAdded, [&](QAction* added) {
        if (added->isChecked() || added->data().toInt() == codePage)
            return false;
        Entries->removeAction(added);
        Menu->removeAction(added);
        added->deleteLater();
        return true;
    });
    FSuggested = codePage;
    if (codePage == 0)
        return;
    // A page that has no entry yet gets one at the end of the menu.
    QAction* a = entry(codePage);
    if (!a) {
        const QString caption = QStringLiteral("コードページ %1").arg(pageLabel(codePage));
        a = Menu->addAction(caption);
        a->setCheckable(true);
        a->setData(codePage);
        a->setProperty("caption", caption);
        Entries->addAction(a);
        FAdded.push_back(a);
    }
    a->setText(a->property("caption").toString() + kSuggested);
}

// The suggestion is renewed every time a table is shown, even for a table already warned about.
void TCodePageMenu::CheckShown(const pdx::Table& table, const QString& name)
{
    pdx::SampleLimits limits;
    limits.records = kSampleRecords;
    const pdx::CodePageGuess guess = pdx::guessCodePage(table, limits);
    Suggest(guess.codePage);
    const bool unknown = !table.decoder().known();
    // The name is recorded only when there is something to warn about (short-circuit), so a table
    // that decoded cleanly before is still warned about later. A name already in FWarned gets no
    // second warning.
    if ((!unknown && guess.replaced == 0) || !FWarned.insert(name).second)
        return;
    QString text = unknown ? unknownCodePageText(name, table.codePage()) : undecodedText(name, table.codePage());
    // The line naming a page that reads the text is added only when the guess found one.
    if (guess.codePage != 0)
        text += QStringLiteral("\n") + suggestionText(guess.codePage);
    platform::MessageDlg(FOwner, text, platform::TMsgDlgType::mtWarning, {platform::TMsgDlgBtn::mbOK});
}
