// SPDX-License-Identifier: MIT
#include "displayformat.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTableView>

#include "Unit1.h"
#include "datasource.h"
#include "gridcopy.h"
#include "platform.h"

namespace displayformat {

const QString kMenu = QStringLiteral("表示形式");
const QString kStandard = QStringLiteral("標準");
const QString kJapanese = QStringLiteral("日本式");
const QString kCopyAsShown = QStringLiteral("表示どおりにコピー");

void choose(TForm1& form, cellvalue::Style style)
{
    // The model's style is set first and the model reports the changed cells itself. Then the
    // matching submenu entry, found by object name, is checked, so a call from code keeps the menu
    // in step.
    form.DataSource1->setStyle(style);
    const QString name = style == cellvalue::Style::Japanese ? QStringLiteral("GridStyleJapanese")
                                                             : QStringLiteral("GridStyleStandard");
    if (auto* action = form.DBGrid1->findChild<QAction*>(name))
        action->setChecked(true);
}

void install(TForm1& form)
{
    QTableView* grid = form.DBGrid1;
    // Without the grid's context menu nothing is added.
    auto* menu = grid->findChild<QMenu*>(QStringLiteral("GridMenu"));
    if (!menu)
        return;
    TForm1* f = &form;

    // After the other copy commands, before the separator that follows them.
    auto* copyAsShown = new QAction(kCopyAsShown, grid);
    copyAsShown->setObjectName(QStringLiteral("GridCopyAsShown"));
    QObject::connect(copyAsShown, &QAction::triggered, grid, [f] {
        // The copy uses the model's style at the moment the entry is triggered, and runs through
        // platform::guarded.
        platform::guarded([f] { gridcopy::copySelection(*f, false, f->DataSource1->style()); });
    });
    QAction* before = nullptr;
    // The entry goes before the first separator. With no separator, before stays null and
    // insertAction appends it at the end.
    for (QAction* a : menu->actions())
        if (a->isSeparator()) {
            before = a;
            break;
        }
    menu->insertAction(before, copyAsShown);

    auto* styles = new QActionGroup(grid);
    // The group is exclusive, so checking one style unchecks the other.
    styles->setExclusive(true);
    auto addStyle = [&](const QString& text, const char* name, cellvalue::Style style) {
        auto* a = new QAction(text, grid);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        // Each entry starts checked to match the model's present style, so the menu is right even
        // when the style was set before install.
        a->setChecked(f->DataSource1->style() == style);
        styles->addAction(a);
        // The style is captured by value, so each entry chooses its own style.
        QObject::connect(a, &QAction::triggered, grid, [f, style] { choose(*f, style); });
        return a;
    };
    auto* submenu = new QMenu(kMenu, menu);
    submenu->setObjectName(QStringLiteral("GridStyleMenu"));
    submenu->addAction(addStyle(kStandard, "GridStyleStandard", cellvalue::Style::Standard));
    submenu->addAction(addStyle(kJapanese, "GridStyleJapanese", cellvalue::Style::Japanese));
    menu->addSeparator();
    menu->addMenu(submenu);
}

} // namespace displayformat
