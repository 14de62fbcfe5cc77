// SPDX-License-Identifier: MIT
#include "codepagemenu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QWidget>

#include "format/codepage.h"
#include "format/paradox.h"
#include "platform.h"

const QString TCodePageMenu::kTitle = QStringLiteral("文字コード");
const QString TCodePageMenu::kAutomatic = QStringLiteral("自動");

QString TCodePageMenu::unknownCodePageText(const QString& name, int codePage)
{
    return QStringLiteral("表「%1」の文字コード (コードページ %2) はこのシステムでは読めません．\n"
                          "英数字以外の文字は「\uFFFD」で表示されます．")
        .arg(name)
        .arg(codePage);
}

TCodePageMenu::TCodePageMenu(QMenu* parentMenu, QWidget* owner) : QObject(parentMenu), FOwner(owner)
{
    Menu = parentMenu->addMenu(kTitle);
    Menu->setObjectName(QStringLiteral("menuCodePage"));
    Entries = new QActionGroup(this);
    Entries->setExclusive(true);
    const auto add = [this](const QString& caption, int codePage) {
        QAction* a = Menu->addAction(caption);
        a->setCheckable(true);
        a->setData(codePage);
        Entries->addAction(a);
        return a;
    };
    add(kAutomatic, 0)->setChecked(true);
    Menu->addSeparator();
    for (const pdx::CodePageChoice& c : pdx::commonCodePages()) {
        // A page this system cannot decode is shown but cannot be chosen.
        add(QString::fromUtf8(c.caption), c.codePage)->setEnabled(pdx::TextDecoder::forCodePage(c.codePage)->known());
    }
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
    entry(0)->setChecked(true);
    FWarned.clear();
}

void TCodePageMenu::CheckShown(const pdx::Table& table, const QString& name)
{
    if (table.decoder().known() || !FWarned.insert(name).second)
        return;
    platform::MessageDlg(FOwner, unknownCodePageText(name, table.codePage()), platform::TMsgDlgType::mtWarning,
                         {platform::TMsgDlgBtn::mbOK});
}
