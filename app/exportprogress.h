// SPDX-License-Identifier: MIT
// The progress of "CSV で保存": an export that runs longer than half a
// second shows a modal box with the records written so far of all and a
// "キャンセル" button. The export stays on the window's one thread: the
// engine calls back now and then while it writes, and the callback lets the
// window process its events (so it repaints) and, when the user cancelled,
// throws ExportCancelled, which makes the engine stop and leave no file.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>

namespace platform {
class ProgressBox;
}

// Thrown out of the engine's progress callback when the user cancelled.
class ExportCancelled : public std::runtime_error {
public:
    ExportCancelled() : std::runtime_error("the export was cancelled") {}
};

// Whether `e`, or an error nested in it, is an ExportCancelled.
bool isExportCancelled(const std::exception& e);

class TExportProgress : public QObject {
    Q_OBJECT

public:
    explicit TExportProgress(QWidget* owner);
    ~TExportProgress() override;

    // How long an export runs before the box opens.
    int ShowAfterMs = 500;

    // One export: the time counts from here; the box, if it opened, closes
    // when the session ends.
    class Session {
    public:
        explicit Session(TExportProgress& progress);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

    private:
        TExportProgress& progress_;
    };

    // The engine's progress callback: `done` records of `total` written.
    // Does nothing outside a session. Throws ExportCancelled.
    void Step(std::uint64_t done, std::uint64_t total);

    static const QString kTitle; // "CSV で保存"
    // "1,234 / 5,678 件を書き出しています…"
    static QString progressText(std::uint64_t done, std::uint64_t total);

private:
    QWidget* owner_;
    bool active_ = false;
    QElapsedTimer started_;
    std::unique_ptr<platform::ProgressBox> box_;
};
