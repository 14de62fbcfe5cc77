// SPDX-License-Identifier: MIT
#include "viewsave.h"

#include <fcntl.h>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "Unit1.h"
#include "exportprogress.h"
#include "fileops.h"
#include "files/output_target.h"
#include "messages.h"
#include "output/text_output.h"
#include "platform.h"

namespace viewsave {

const QString kMenuEntry = QStringLiteral("表示中のレコードを保存…");

void save(TForm1& form)
{
    const std::shared_ptr<const pdx::Table> table =
        form.ADOQuery1.Active() ? form.ADOQuery1.SharedTable() : nullptr;
    if (!table || form.DataSource1->rowCount() == 0)
        return;
    // The records shown, in the order shown (nullptr: every record in the
    // table's order), kept while the file is written.
    const auto shown = form.DataSource1->rowOrder();

    platform::TSaveDialog dialog;
    dialog.Filter = QStringLiteral("CSV ファイル (*.csv)|*.csv;");
    dialog.DefaultExt = QStringLiteral(".csv");
    if (!form.SaveFilePath().isEmpty()) {
        dialog.InitialDir = platform::extractFilePath(form.SaveFilePath());
    } else {
        QString dir = platform::programFolder();
        dir.chop(1);
        dialog.InitialDir = dir;
    }
    if (!dialog.Execute(&form))
        return;

    const QString chosen = dialog.FileName;
    const std::string file = chosen.toStdString();
    const std::string folder = platform::extractFilePath(chosen).toStdString();
    const auto say = [&form](const QString& text) {
        platform::MessageDlg(&form, text, platform::TMsgDlgType::mtWarning, {platform::TMsgDlgBtn::mbOK});
    };
    // The database folder itself is refused, as "CSV で保存" refuses it.
    if (fileops::sameFolder(folder, form.DBFileDir().toStdString())) {
        say(TForm1::kFolderRefused);
        return;
    }
    // An existing file is replaced only after the user said so, and only
    // that very file (not one that took its name meanwhile).
    pdx::ReplacePolicy policy = pdx::ReplacePolicy::refuse();
    if (fileops::entryExists(file)) {
        if (platform::MessageDlg(&form, TForm1::kOverwriteQuestion, platform::TMsgDlgType::mtInformation,
                                 {platform::TMsgDlgBtn::mbYes, platform::TMsgDlgBtn::mbNo})
            != platform::mrYes)
            return;
        if (const std::optional<pdx::FileId> old = pdx::fileIdAt(AT_FDCWD, file.c_str()))
            policy = pdx::ReplacePolicy::replaceOnly(*old);
    }

    platform::Screen().SetCursor(platform::crHourGlass);
    try {
        const pdx::OutputTarget target = pdx::OutputTarget::forPath(file, policy);
        pdx::CsvOptions options;
        options.rows = shown.get();
        TExportProgress::Session progress(*form.ExportProgress1);
        pdx::writeTextTable(*table, target,
                            [&form](std::uint64_t done, std::uint64_t total) { form.ExportProgress1->Step(done, total); },
                            options);
    } catch (const std::exception& e) {
        platform::Screen().SetCursor(platform::crDefault);
        // Cancelled by the user in the progress box: nothing to report.
        if (!isExportCancelled(e))
            say(TForm1::kExportFailed + QStringLiteral("\r\n") + messages::errorText(e));
        return;
    }
    platform::Screen().SetCursor(platform::crDefault);
}

} // namespace viewsave
