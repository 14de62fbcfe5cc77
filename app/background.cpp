// SPDX-License-Identifier: MIT
#include "background.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "files/parallel.h"
#include "platform.h"

const QString BackgroundWork::kCancel = QStringLiteral("キャンセル");
const QString BackgroundWork::kTitle = QStringLiteral("しばらくお待ちください");

namespace {

int g_progressDelay = 400;

// Holds back the close of a window while a work reads what it shows.
class CloseGuard final : public QObject {
public:
    explicit CloseGuard(QWidget* window) : window_(window)
    {
        if (window_)
            window_->installEventFilter(this);
    }
    ~CloseGuard() override
    {
        if (window_)
            window_->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return false;
    }

private:
    QWidget* window_;
};

} // namespace

int BackgroundWork::progressDelay()
{
    return g_progressDelay;
}

void BackgroundWork::setProgressDelay(int ms)
{
    g_progressDelay = ms;
}

bool BackgroundWork::run(QWidget* owner, const QString& label, const Work& work)
{
    struct Shared {
        Progress progress;
        std::atomic<bool> finished{false};
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    CloseGuard guard(owner ? owner->window() : nullptr);

    // Joined before the loop goes, however this ends; an error that leaves
    // the work is thrown again by join.
    pdx::Workers thread;
    thread.start([shared, &work, &loop] {
        struct Finish {
            Shared& shared;
            QEventLoop& loop;
            ~Finish()
            {
                shared.finished.store(true);
                // Queued: the loop sees it when it runs, also if it is not
                // running yet. By the slot's name: no function object is
                // made here to be freed on either thread.
                QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
            }
        } finish{*shared, loop};
        work(shared->progress);
    });

    // First a quiet wait: the window repaints, input waits.
    if (!shared->finished.load()) {
        QTimer quiet;
        quiet.setSingleShot(true);
        QObject::connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
        quiet.start(g_progressDelay);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    // Then with the progress dialog, until the work ends.
    if (!shared->finished.load()) {
        QProgressDialog dialog(label, kCancel, 0, 1000, owner);
        platform::SetWindowCaption(&dialog, kTitle);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoReset(false);
        dialog.setAutoClose(false);
        dialog.setMinimumDuration(0);
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [shared] { shared->progress.cancel(); });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &dialog, [shared, &dialog] {
            const std::uint64_t total = shared->progress.total();
            const std::uint64_t done = shared->progress.done();
            if (total > 0)
                dialog.setValue(int(std::min<std::uint64_t>(done, total) * 1000 / total));
        });
        tick.start(100);
        platform::centreOnWindow(&dialog, owner);
        dialog.show();
        while (!shared->finished.load())
            loop.exec();
    }

    thread.join();
    return !shared->progress.cancelled();
}
