// SPDX-License-Identifier: MIT
// The engine's SQL: two statements.
//
//   SELECT * FROM [table]
//   SELECT * INTO [name] IN "folder" "connect" FROM [table]
//
// Keywords in any ASCII case; any white space and line breaks between the
// tokens. A name is enclosed in square brackets, where "]]" stands for one
// ']'; a string is enclosed in double quotes, where "" stands for one '"'.
// Everything else is a syntax error whose message gives the line and column
// (both from 1; columns count characters).
#pragma once

#include <string>
#include <string_view>

#include "files/names.h"

namespace ado {

struct Statement {
    enum class Kind { Select, SelectInto };
    Kind kind = Kind::Select;
    std::string table;     // FROM
    std::string into;      // INTO (SelectInto only)
    std::string inFolder;  // IN's folder (SelectInto only)
    std::string inConnect; // IN's connect string (SelectInto only)
};

// Parses one statement; throws EADOError on a syntax error.
Statement parseStatement(std::string_view text);

// `name` written as a bracketed identifier ("]" doubled).
using pdx::bracketName;
// `text` written as a double-quoted string ('"' doubled).
std::string quoteString(std::string_view text);

} // namespace ado
