// SPDX-License-Identifier: MIT
#include "exportprogress.h"

#include <QCoreApplication>
#include <QLocale>
#include <QWidget>

#include "platform.h"

bool isExportCancelled(const std::exception& e)
{
    // The exception itself is checked, then any nested exception, recursively. An ExportCancelled
    // wrapped at any depth is therefore found.
    if (dynamic_cast<const ExportCancelled*>(&e))
        return true;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return isExportCancelled(inner);
    } catch (...) {
    }
    return false;
}

const QString TExportProgress::kTitle = QStringLiteral("CSV で保存");

QString TExportProgress::progressText(std::uint64_t done, std::uint64_t total)
{
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    return QStringLiteral("%1 / %2 件を書き出しています…")
        .arg(japanese.toString(qulonglong(done)), japanese.toString(qulonglong(total)));
}

TExportProgress::TExportProgress(QWidget* owner) : QObject(owner), owner_(owner) {}

TExportProgress::~TExportProgress() = default;

TExportProgress::Session::Session(TExportProgress& progress) : progress_(progress)
{
    progress_.active_ = true;
    progress_.started_.start();
}

TExportProgress::Session::~Session()
{
    progress_.active_ = false;
    // Destroying the box closes it. The next session opens a new one only if that export runs long
    // enough.
    progress_.box_.reset();
}

void TExportProgress::Step(std::uint64_t done, std::uint64_t total)
{
    if (!active_)
        return;
    // The box opens at most once per session, and only after ShowAfterMs while records remain. An
    // export that finishes within 500 ms never shows it.
    if (!box_ && done < total && started_.elapsed() >= ShowAfterMs)
        box_ = platform::dialogHost().openProgress(owner_, {kTitle, progressText(done, total)});
    if (!box_) {
        // Repaint, but take no command while the export runs.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    box_->setProgress(progressText(done, total), done, total);
    // The box is modal: input reaches only its button.
    QCoreApplication::processEvents();
    // This is checked after events are processed, so a click on the button during this step stops
    // the export now.
    if (box_->cancelled())
        throw ExportCancelled();
}
