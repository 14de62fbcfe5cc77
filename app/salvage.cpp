// Damaged tables in the window: the warning when one is first shown, and
// saving the records of one that can be read after its export failed.
#include <algorithm>

#include "Unit1.h"
#include "exportprogress.h"
#include "fileops.h"
#include "messages.h"

using platform::Screen;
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

// The same steps as the export itself, reading with salvage: an existing
// file goes aside first and comes back when the engine fails, the file
// appears only complete, and a side file the engine left is removed.
void TForm1::salvageExport(const std::string& file, const std::string& folder, const std::string& line1,
                           const std::string& line2)
{
    std::string backup;
    bool backupMade = false;
    if (fileops::fileExists(file)) {
        backup = fileops::freeBackupName(folder);
        if (!fileops::moveNoReplace(file, backup)) {
            messageBox(kExportFailed, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
            return;
        }
        backupMade = true;
    }

    Screen().SetCursor(platform::crHourGlass);
    const std::string sideFile = folder + "schema.ini";
    bool sideFileWasThere = true;
    bool succeeded = false;
    QString failure;
    try {
        ADOQuery2.Close();
        ADOQuery2.SQL().clear();
        ADOQuery2.SQL().push_back(line1);
        ADOQuery2.SQL().push_back(line2);
        sideFileWasThere = fileops::entryExists(sideFile);
        ADOQuery2.SetSalvage(true);
        TExportProgress::Session progress(*ExportProgress1);
        ADOQuery2.ExecSQL();
        succeeded = true;
        if (backupMade)
            fileops::deleteFile(backup);
    } catch (const std::exception& e) {
        if (backupMade && fileops::entryExists(backup))
            fileops::moveNoReplace(backup, file);
        if (!isExportCancelled(e))
            failure = messages::errorText(e);
    }
    ADOQuery2.SetSalvage(false);
    ADOQuery2.Close();
    Screen().SetCursor(platform::crDefault);

    if (!sideFileWasThere && fileops::entryExists(sideFile) && !fileops::sameEntry(sideFile, file))
        fileops::deleteFile(sideFile);
    if (backupMade && succeeded && fileops::entryExists(backup))
        fileops::deleteFile(backup);

    if (!failure.isEmpty())
        messageBox(kExportFailed + QStringLiteral("\r\n") + failure, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
    else if (succeeded)
        messageBox(messages::salvageDone(ADOQuery2.LastRecordCount(), pdx::recordsLost(ADOQuery2.LastDamage())),
                   TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
}
