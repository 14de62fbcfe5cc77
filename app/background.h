// SPDX-License-Identifier: MIT
// Long work of the window's reading tools (find, copy, loading a large value)
// on a thread of its own, while the window goes on painting.
//
// The caller waits in BackgroundWork::run until the work has ended. For the
// first moments keyboard and mouse input to the application waits; when the
// work takes longer, a modal progress dialog with a "キャンセル" button shows
// how far it is. Either way nothing the user does can close the table the
// work reads while it runs, and closing the window waits for the work.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class QWidget;

class BackgroundWork {
public:
    // What a work reports and what it is told, shared between the threads.
    class Progress {
    public:
        void setTotal(std::uint64_t n) { total_.store(n, std::memory_order_relaxed); }
        void setDone(std::uint64_t n) { done_.store(n, std::memory_order_relaxed); }
        std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
        std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
        // The user asked the work to stop; it should end soon after.
        bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
        void cancel() { cancelled_.store(true, std::memory_order_relaxed); }

    private:
        std::atomic<std::uint64_t> total_{0};
        std::atomic<std::uint64_t> done_{0};
        std::atomic<bool> cancelled_{false};
    };

    using Work = std::function<void(Progress&)>;

    // Runs `work` on a thread of its own and returns when it has ended:
    // true when it ran to its end, false when the user cancelled it. An
    // error that leaves the work is thrown again here. `label` is the
    // progress dialog's text; `owner` its parent.
    static bool run(QWidget* owner, const QString& label, const Work& work);

    // Milliseconds a work runs before its progress dialog appears.
    static int progressDelay();
    static void setProgressDelay(int ms);

    // The progress dialog's button.
    static const QString kCancel; // "キャンセル"
    static const QString kTitle;  // "しばらくお待ちください": the progress box's title
};
