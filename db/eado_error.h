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
    // What went wrong, for a caller that words the failure itself.
    enum class Kind {
        Other,            // a misuse of the layer by its caller
        Connection,       // the connection string or provider is not usable
        FolderMissing,    // a folder that does not exist
        NotAFolder,       // a path that names something else than a folder
        FolderUnreadable, // a folder that cannot be opened or listed
        BadTableName,     // a name that cannot name a table (a path, empty)
        NoTable,          // no table of that name in the folder
        Syntax,           // the statement is not valid SQL of this engine
        Statement,        // a statement this engine does not run that way
        TargetExists,     // the file to write exists already
        CannotCreate,     // no file can be made in the target folder
        CannotWrite,      // writing or naming the target file failed
        OpenTable,        // the table cannot be opened (the cause is nested)
        WriteTable,       // the table cannot be written (the cause is nested)
    };
    // Where: a path (folder or file), a name (table), the system's error
    // number, a place in a statement. Empty or 0 when it does not apply.
    struct Facts {
        std::string path;
        std::string name;
        int sysError = 0;
        unsigned line = 0, column = 0;
    };
    explicit EADOError(const std::string& message) : std::runtime_error(message) {}
    EADOError(Kind kind, const std::string& message) : EADOError(kind, message, Facts()) {}
    EADOError(Kind kind, const std::string& message, Facts facts)
        : std::runtime_error(message), kind_(kind), facts_(std::move(facts))
    {
    }
    Kind kind() const { return kind_; }
    const Facts& facts() const { return facts_; }

private:
    Kind kind_ = Kind::Other;
    Facts facts_;
};

// The message of the innermost nested error of `e` when that message is not
// empty, else e's own message.
std::string innermostMessage(const std::exception& e);

} // namespace ado
