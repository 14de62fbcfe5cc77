// SPDX-License-Identifier: MIT
// Where pdxexport takes the password of protected tables from: the first
// line of a file (--password-file; "-" is standard input), else the
// environment variable PDXEXPORT_PASSWORD, else, when standard input is a
// terminal, a prompt without echo the first time a table needs one. Never
// from an argument: other users of the machine can read argument lists.
#pragma once

#include <optional>
#include <string>

#include "format/crypt.h"

namespace pdxexport {

class PasswordSource {
public:
    // `file`: the --password-file argument, if given. Throws
    // std::runtime_error when the file cannot be read.
    explicit PasswordSource(const std::optional<std::string>& file);

    // The password for every protected table: the one from the file or
    // the environment, or one typed already; nullptr when there is none.
    const pdx::Password* password() const { return password_.empty() ? nullptr : &password_; }
    // Asks for the password of `table` on the terminal, once per run;
    // false when there is no terminal to ask or it was asked already (the
    // answer stands for every table, as a given password does).
    bool ask(const std::string& table);
    // Whether ask() would ask.
    bool canAsk() const { return canAsk_; }

private:
    pdx::Password password_;
    bool canAsk_ = false;
};

} // namespace pdxexport
