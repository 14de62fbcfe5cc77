// SPDX-License-Identifier: MIT
// Damaged tables in the window: the warning when one is first shown, and
// saving the records of one that can be read after its export failed.
#include "salvage.h"

#include <algorithm>

#include "Unit1.h"
#include "exportprogress.h"
#include "messages.h"

using platform::TMsgDlgBtn;
using platform::TMsgDlgType;

// Returns at once for a negative index or an inactive query. The warning appears at most once per
// table name, since names are kept in FWarnedTables. A name is remembered only when damageWarning
// gives text, so a table whose damage gave no text can still be warned about later.
void TForm1::warnIfDamaged(int index)
{
    if (index < 0 || !ADOQuery1.Active())
        return;
    const std::string name = tableName(index);
    if (std::find(FWarnedTables.begin(), FWarnedTables.end(), name) != FWarnedTables.end())
        return;
    const QString text = messages::damageWarning(QString::fromStdString(name), ADOQuery1.LastDamage());
    if (text.isEmpty())
        return;
    FWarnedTables.push_back(name);
    messageBox(text, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
}

// The export's error callback keeps the error text unless the exception is a cancel. Any kept
// failure is shown instead of the result. Otherwise, if the export succeeded, the message counts
// the records read and those lost, using ADOQuery2's last read. A cancel with no other failure
// leaves failure empty.
void SalvageExport::run(const std::string& file, const std::string& folder, const std::string& line1,
                        const std::string& line2)
{
    QString failure;
    const bool succeeded =
        form_.runExport(file, folder, line1, line2, TForm1::ExportRun::Salvage, [&](const std::exception& e) {
            if (!isExportCancelled(e))
                failure = messages::errorText(e);
        });
    if (!failure.isEmpty())
        form_.messageBox(TForm1::kExportFailed + QStringLiteral("\r\n") + failure, TMsgDlgType::mtWarning,
                         {TMsgDlgBtn::mbOK});
    else if (succeeded)
        form_.messageBox(
            messages::salvageDone(form_.ADOQuery2.LastRecordCount(), pdx::recordsLost(form_.ADOQuery2.LastDamage())),
            TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
}
