// SPDX-License-Identifier: MIT
#include "passworddialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

const QString kPasswordTitle = QStringLiteral("パスワード");
const QString kWrongPassword = QStringLiteral("パスワードが違います．");

// QString::arg puts the caption where %1 stands, so a caption such as 売上 is shown inside the 「」
// brackets of the first sentence, with the line break before the second sentence.
QString passwordPromptText(const QString& table)
{
    return QStringLiteral("表「%1」はパスワードで保護されています．\nパスワードを入力してください．").arg(table);
}

// ---------------------------------------------------------------------------
// The box

TPasswordDialog::TPasswordDialog(QWidget* owner, const platform::PasswordRequest& request) : QDialog(owner)
{
    // The object names given here and to "Problem" and "Edit1" below let findChild locate the box
    // and its parts by name.
    setObjectName(QStringLiteral("PasswordDialog"));
    setWindowTitle(request.title);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* text = new QLabel(request.text, this);
    // Plain text keeps a table name or a message that contains tags from being read as rich text.
    text->setTextFormat(Qt::PlainText);
    column->addWidget(text);
    // The red line appears only when the request carries a problem, which openProtected sets only
    // after a typed password has failed.
    if (!request.problem.isEmpty()) {
        auto* problem = new QLabel(request.problem, this);
        problem->setObjectName(QStringLiteral("Problem"));
        problem->setTextFormat(Qt::PlainText);
        problem->setStyleSheet(QStringLiteral("color: #c00000;"));
        column->addWidget(problem);
    }
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEchoMode(QLineEdit::Password);
    // Keeps the text out of the clipboard and out of input-method history.
    Edit1->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    column->addWidget(Edit1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The focus starts in the masked input, so typing goes straight into it.
    Edit1->setFocus();
}

QString TPasswordDialog::password() const
{
    return Edit1->text();
}

// The box lives on the stack for one modal run. Cancel and closing the window both give nullopt.
// An accepted empty input gives an empty string, not nullopt.
std::optional<QString> platform::DialogHost::askPassword(QWidget* owner, const PasswordRequest& request)
{
    TPasswordDialog dialog(owner, request);
    platform::centreOnWindow(&dialog, owner);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.password();
}

// ---------------------------------------------------------------------------
// Remembered passwords

const pdx::Password* TTablePasswords::find(const std::string& table) const
{
    // Returns a pointer into the map, or nullptr when nothing is remembered under that exact table
    // name.
    const auto it = passwords_.find(table);
    return it == passwords_.end() ? nullptr : &it->second;
}

void TTablePasswords::remember(const std::string& table, const pdx::Password& password)
{
    // A second password for the same table replaces the first.
    passwords_[table] = password;
}

// ---------------------------------------------------------------------------
// Opening a protected table

namespace {

// The UTF-8 bytes of what was typed; the text's own memory is overwritten.
pdx::Password takePassword(QString& typed)
{
    // `typed` is taken by reference, so the caller's QString is zeroed as well as the temporary
    // UTF-8 copy. Only the returned Password keeps the bytes.
    QByteArray bytes = typed.toUtf8();
    pdx::Password password(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    bytes.fill('\0');
    typed.fill(QChar(0));
    return password;
}

} // namespace

bool openProtected(QWidget* owner, ado::TADOQuery& query, const std::string& table, const QString& caption,
                   TTablePasswords& memory)
{
    // A remembered password is set before the first Open, so a table that opened earlier in this
    // folder opens without the box.
    if (const pdx::Password* known = memory.find(table))
        query.SetTablePassword(table, *known);
    // This holds only a password typed during this call. A remembered password that opens the
    // table is therefore not stored again.
    std::optional<pdx::Password> tried;
    for (;;) {
        try {
            query.Open();
            // The password is remembered only after Open succeeds, so a wrong one is never kept.
            if (tried)
                memory.remember(table, *tried);
            return true;
        } catch (const ado::EADOError& e) {
            const auto code = pdx::tableErrorKind(e);
            // Any failure other than a missing or wrong password leaves through the rethrow. The
            // loop ends only by success, by cancel or by such an error.
            if (code != pdx::Error::Code::NeedsPassword && code != pdx::Error::Code::WrongPassword)
                throw;
            platform::PasswordRequest request;
            request.title = kPasswordTitle;
            request.text = passwordPromptText(caption);
            // A remembered password that no longer opens the table (the
            // file was replaced) is asked for again without a reproach.
            if (tried)
                request.problem = kWrongPassword;
            std::optional<QString> typed;
            {
                // The busy pointer set by the caller would otherwise stay over the box. The
                // earlier pointer is put back before Open is retried.
                const platform::TCursor was = platform::Screen().Cursor();
                platform::Screen().SetCursor(platform::crDefault);
                typed = platform::dialogHost().askPassword(owner, request);
                platform::Screen().SetCursor(was);
            }
            // Cancelling returns false and remembers nothing.
            if (!typed)
                return false;
            // The new attempt replaces the previous one, and the loop tries Open again with it.
            tried = takePassword(*typed);
            query.SetTablePassword(table, *tried);
        }
    }
}
