// The error of the connection/query layer and of the engine parts below it
// that speak to its callers (folder, statements, connection strings, text
// driver). Where it wraps a failure from below (a damaged table, say), the
// inner error is nested with std::throw_with_nested so that a caller can
// show the innermost message.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace ado {

class EADOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message of the innermost nested error of `e` when that message is not
// empty, else e's own message.
std::string innermostMessage(const std::exception& e);

} // namespace ado
