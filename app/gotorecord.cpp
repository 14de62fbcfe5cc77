// SPDX-License-Identifier: MIT
#include "gotorecord.h"

#include <QInputDialog>
#include <QShortcut>
#include <QTableView>

#include "Unit1.h"
#include "platform.h"

namespace gotorecord {

const QString kTitle = QStringLiteral("レコードへ移動");

QString prompt(int records)
{
    return QStringLiteral("レコード番号 (1〜%1):").arg(records);
}

bool goTo(QTableView& grid, int number)
{
    const QAbstractItemModel* model = grid.model();
    // Numbers start at 1: with 5 records, 0 and 6 are refused. A model without columns has no
    // valid cell to move to.
    if (!model || model->columnCount() == 0 || number < 1 || number > model->rowCount())
        return false;
    const QModelIndex current = grid.currentIndex();
    // Record 3 is row 2, in the column of the current cell.
    const QModelIndex target = model->index(number - 1, current.isValid() ? current.column() : 0);
    // ClearAndSelect replaces the previous selection with this one cell.
    grid.selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    grid.scrollTo(target, QAbstractItemView::EnsureVisible);
    return true;
}

void ask(TForm1& form)
{
    QTableView* grid = form.DBGrid1;
    const QAbstractItemModel* model = grid->model();
    // A model without columns counts as showing no records, the same rule goTo uses.
    const int records = model && model->columnCount() > 0 ? model->rowCount() : 0;
    if (records == 0)
        return;
    QInputDialog box(&form);
    box.setObjectName(QStringLiteral("GoToRecordDialog"));
    box.setWindowTitle(kTitle);
    box.setInputMode(QInputDialog::IntInput);
    box.setLabelText(prompt(records));
    // The range keeps every accepted value inside what goTo takes.
    box.setIntRange(1, records);
    // The box starts at the current record, shown counted from 1.
    box.setIntValue(grid->currentIndex().isValid() ? grid->currentIndex().row() + 1 : 1);
    box.setOkButtonText(QStringLiteral("OK"));
    box.setCancelButtonText(QStringLiteral("キャンセル"));
    if (platform::dialogHost().execDialog(box) != QDialog::Accepted)
        return;
    goTo(*grid, box.intValue());
    // The focus goes back to the grid so that the keys move on from the new cell.
    grid->setFocus(Qt::OtherFocusReason);
}

void install(TForm1& form)
{
    auto* go = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), &form);
    go->setObjectName(QStringLiteral("GoToRecordShortcut"));
    TForm1* f = &form;
    QObject::connect(go, &QShortcut::activated, &form, [f] { platform::guarded([f] { ask(*f); }); });
}

} // namespace gotorecord
