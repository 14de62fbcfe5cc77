// SPDX-License-Identifier: MIT
// The password of a protected table: the box that asks for it, and what
// the window remembers of the passwords that opened tables.
//
// Showing a protected table asks for its password; a wrong one is said so
// and asked again; "キャンセル" leaves the table unshown without an error.
// A password that opened a table is kept, in memory only, for that table
// while its folder is open: showing it again and saving it as CSV use it
// without asking. Opening another folder, or closing the window, forgets
// every password.
#pragma once

#include <QDialog>
#include <QString>

#include <map>
#include <optional>
#include <string>

#include "ado/ado.h"
#include "format/crypt.h"
#include "platform.h"

class QLabel;
class QLineEdit;

// The Qt box of platform::DialogHost::askPassword.
class TPasswordDialog : public QDialog {
    Q_OBJECT

public:
    TPasswordDialog(QWidget* owner, const platform::PasswordRequest& request);
    QString password() const;

private:
    QLineEdit* Edit1 = nullptr;
};

// Texts of the box.
extern const QString kPasswordTitle;     // "パスワード"
extern const QString kWrongPassword;     // "パスワードが違います．"
// "表「NAME」はパスワードで保護されています．\nパスワードを入力してください．"
QString passwordPromptText(const QString& table);

// Passwords that opened tables, by the engine's table name.
class TTablePasswords {
public:
    const pdx::Password* find(const std::string& table) const;
    void remember(const std::string& table, const pdx::Password& password);
    // Forgets every password (their bytes are cleared).
    void clear() { passwords_.clear(); }

private:
    std::map<std::string, pdx::Password> passwords_;
};

// Opens `query` (its statement names `table`, `caption` as the list shows
// it) with the password remembered for the table; when the table needs one
// (or another), asks for it through the dialog host, again after a wrong
// one, with the default pointer while the box is up. Returns false when the
// user cancelled; other failures throw as query.Open() does. A password
// that opens the table is remembered in `memory`.
bool openProtected(QWidget* owner, ado::TADOQuery& query, const std::string& table, const QString& caption,
                   TTablePasswords& memory);
