// Damaged tables in the window: the warning when one is first shown, and
// saving the records of one that can be read after its export failed.
#include <algorithm>

#include "Unit1.h"
#include "exportprogress.h"
#include "messages.h"

using platform::TMsgDlgBtn;
using platform::TMsgDlgType;

void TForm1::warnIfDamaged(int index)
{
    if (index < 0 || !ADOQuery1.Active())
        return;
    const std::string name = tableName(index);
    if (std::find(FWarnedTables.begin(), FWarnedTables.end(), name) != FWarnedTables.end())
        return;
    const QString text = messages::damageWarning(QString::fromStdString(name), ADOQuery1.LastDamage(),
                                                 ADOQuery1.LastRecordCount());
    if (text.isEmpty())
        return;
    FWarnedTables.push_back(name);
    messageBox(text, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
}

// The export's own steps, reading with salvage.
void TForm1::salvageExport(const std::string& file, const std::string& folder, const std::string& line1,
                           const std::string& line2)
{
    QString failure;
    const bool succeeded = runExport(file, folder, line1, line2, ExportRun::Salvage, [&](const std::exception& e) {
        if (!isExportCancelled(e))
            failure = messages::errorText(e);
    });
    if (!failure.isEmpty())
        messageBox(kExportFailed + QStringLiteral("\r\n") + failure, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
    else if (succeeded)
        messageBox(messages::salvageDone(ADOQuery2.LastRecordCount(), pdx::recordsLost(ADOQuery2.LastDamage())),
                   TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
}
