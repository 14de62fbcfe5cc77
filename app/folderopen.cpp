// SPDX-License-Identifier: MIT
#include "folderopen.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "Unit1.h"

#ifndef PDX_DATA_FROM_BIN
// The data folder as a path relative to the program's folder, used by startFolder when the build
// gives no other.
#define PDX_DATA_FROM_BIN "../share"
#endif

namespace folderopen {

std::optional<QString> folderOf(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    // A folder gives its own cleaned absolute path, and an existing file gives the folder that
    // holds it. For example, an existing "/data/x/../t.db" gives "/data", and a path where nothing
    // exists gives nothing.
    if (info.isDir())
        return QDir::cleanPath(info.absoluteFilePath());
    if (info.exists())
        return QDir::cleanPath(info.absolutePath());
    return std::nullopt;
}

std::optional<QString> droppedFolder(const QMimeData& data)
{
    if (!data.hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data.urls();
    // Several URLs, or a single URL that is not a local file, are refused, so a drop opens at most
    // one folder.
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    return folderOf(urls.front().toLocalFile());
}

QString startFolder(const QString& programDir)
{
    const QDir dir(programDir);
    // With the default data folder and a programDir of "/usr/bin", this is
    // "/usr/bin/../share/pdxbrowser/examples", cleaned to "/usr/share/pdxbrowser/examples".
    const QString examples =
        QDir::cleanPath(dir.absoluteFilePath(QStringLiteral(PDX_DATA_FROM_BIN "/pdxbrowser/examples")));
    if (QFileInfo(examples).isDir())
        return examples;
    // An installed program's folder is a bin folder, which holds programs,
    // never tables.
    if (QFileInfo(QDir::cleanPath(dir.absolutePath())).fileName() == QLatin1String("bin"))
        return QDir::homePath();
    return programDir;
}

namespace {

// Takes a drag that carries a folder to open, and opens it on the drop.
class DropFilter : public QObject {
public:
    explicit DropFilter(TForm1& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only events for the form's own window are handled here; events of its child widgets pass
        // on unchanged.
        if (watched != &form_)
            return false;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // Enter and move get the same answer, so the cursor shows whether a drop would be
            // taken. Returning true in both cases keeps the form itself from handling the drag.
            if (drag->mimeData() && droppedFolder(*drag->mimeData())) {
                drag->acceptProposedAction();
                return true;
            }
            drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::optional<QString> folder = drop->mimeData() ? droppedFolder(*drop->mimeData()) : std::nullopt;
            if (!folder) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            TForm1* f = &form_;
            // Opening goes through platform::guarded, like the other commands of the window.
            platform::guarded([f, &folder] { f->OpenFolder(*folder); });
            return true;
        }
        default:
            return false;
        }
    }

private:
    TForm1& form_;
};

} // namespace

void install(TForm1& form)
{
    // Without setAcceptDrops the window gets no drag events at all. The filter is a child of the
    // form, so it is deleted with it.
    form.setAcceptDrops(true);
    form.installEventFilter(new DropFilter(form));
}

} // namespace folderopen
