// SPDX-License-Identifier: MIT
// The cell viewer: a double click or Enter on a grid cell opens a window
// with the whole value, read only. Memo and formatted-memo text (and any
// other text) with its line breaks, a Graphic value as its picture, a Binary,
// Bytes or OLE value (or a picture that cannot be decoded) as a hex dump.
// "コピー" puts the value on the clipboard; "名前を付けて保存…" writes the
// value as stored to a file the user chooses.
//
// The value is read on a worker thread (see BackgroundWork); the window
// holds its own copy, so it stays open while other tables are shown.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QString>

#include "files/output_target.h"
#include "format/paradox.h"

class QLabel;
class QModelIndex;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class HexPane;
class TextPane;
class TForm1;

class CellViewer : public QDialog {
    Q_OBJECT

public:
    enum class Kind { Text, Picture, Hex, Blank };

    // A value as the viewer holds it.
    struct Value {
        Kind kind = Kind::Blank;
        pdx::FieldType type{};
        QString fieldName;
        int row = 0;
        QByteArray stored;    // the bytes saved to a file
        QString text;         // Kind::Text, line breaks as "\n"
        QImage image;         // Kind::Picture
        QByteArray imageFormat; // "bmp", "png", ... when it is a picture
        bool pictureUnreadable = false; // a Graphic value shown in hex
    };

    CellViewer(QWidget* parent, Value value);

    // Reads the value of grid cell `index` of `form` and opens a viewer of it
    // (nullptr when the user cancelled the reading). Errors are thrown.
    static CellViewer* open(TForm1& form, const QModelIndex& index);

    const Value& value() const { return value_; }
    TextPane* textPane() const { return text_; }
    HexPane* hexPane() const { return hex_; }
    QLabel* picture() const { return picture_; }
    QLabel* info() const { return info_; }

    QPushButton* CopyButton = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* CloseButton = nullptr;

    // "コピー": the text, the picture, or the hex dump (up to kMaxDumpCopy bytes).
    void copy();
    // "名前を付けて保存…".
    void save();

    static constexpr qsizetype kMaxDumpCopy = 4 * 1024 * 1024;

    static const QString kCopy;     // "コピー"
    static const QString kSaveAs;   // "名前を付けて保存…"
    static const QString kClose;    // "閉じる"
    static const QString kTooLargeToCopy;
    static const QString kLoading;  // "値を読み込んでいます…"

private:
    Value value_;
    pdx::ReadFiles reads_; // the value's table: never saved over
    QStackedWidget* stack_ = nullptr;
    TextPane* text_ = nullptr;
    HexPane* hex_ = nullptr;
    QScrollArea* pictureArea_ = nullptr;
    QLabel* picture_ = nullptr;
    QLabel* info_ = nullptr;
};

namespace cellviewer {
// A double click or Enter on a cell of the grid of `form` opens its viewer.
void install(TForm1& form);
} // namespace cellviewer
