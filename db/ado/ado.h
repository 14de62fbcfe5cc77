// SPDX-License-Identifier: MIT
// The connection/query layer the window talks to.
//
// A connection names a folder of tables through its connection string
//   Provider=Microsoft.Jet.OLEDB.4.0;Data Source=FOLDER;Extended Properties="Paradox 5.x;"
// and a query runs one statement of the engine's SQL against it:
//   SELECT * FROM [table]                                  (Open)
//   SELECT * INTO [name] IN "folder" "Text;" FROM [table]  (ExecSQL)
// Every failing operation throws EADOError (eado_error.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/crypt.h"
#include "ado/eado_error.h"
#include "files/files.h"
#include "format/paradox.h"

namespace ado {

enum TConnectMode {
    cmUnknown,
    cmRead,
    cmWrite,
    cmReadWrite,
    cmShareDenyRead,
    cmShareDenyWrite,
    cmShareExclusive,
    cmShareDenyNone,
};

class TADOConnection {
public:
    TADOConnection();
    ~TADOConnection();
    TADOConnection(const TADOConnection&) = delete;
    TADOConnection& operator=(const TADOConnection&) = delete;

    // Settings; Provider and ConnectionString change only while disconnected
    // (changing them while connected throws).
    const std::string& Provider() const;
    void SetProvider(const std::string& provider);
    // Mode, KeepConnection and LoginPrompt are kept and read back for the
    // window that sets them, and nothing else reads them: this engine never
    // locks a table, holds nothing open between queries that a setting
    // could keep, and never asks for a login.
    TConnectMode Mode() const;
    void SetMode(TConnectMode mode);
    bool KeepConnection() const;
    void SetKeepConnection(bool on);
    bool LoginPrompt() const;
    void SetLoginPrompt(bool on);
    // After connecting this returns the completed string (provider included).
    std::string ConnectionString() const;
    void SetConnectionString(const std::string& s);

    bool Connected() const;
    void SetConnected(bool on); // connecting parses the string and checks the folder
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // The folder's tables, sorted case-insensitively; connects first if needed.
    void GetTableNames(std::vector<std::string>& list, bool systemTables = false);

    // The database folder of the connected connection.
    const std::string& Folder() const;

    // Passwords of protected tables, held in memory only (never in the
    // connection string, which callers show and log) and cleared when the
    // connection closes. A table's own password, set for the name a
    // statement uses (ASCII case ignored), comes before the default one.
    // Queries with a connection string of their own have none.
    void SetPassword(const pdx::Password& password);
    void SetTablePassword(const std::string& table, const pdx::Password& password);
    void ClearPasswords();
    // 0: each table is decoded in its own code page. Another number: every
    // table the connection's queries open from then on is decoded in that
    // code page instead, field names included. Changes at any time.
    int CodePage() const;
    void SetCodePage(int codePage);

    struct Impl;

private:
    friend class TADOQuery; // a query registers with the connection it uses
    std::unique_ptr<Impl> impl_;
};

class TADOQuery {
public:
    TADOQuery();
    ~TADOQuery();
    TADOQuery(const TADOQuery&) = delete;
    TADOQuery& operator=(const TADOQuery&) = delete;

    // Uses `c` for its connection (clears a connection string of its own).
    void SetConnection(TADOConnection* c);
    TADOConnection* Connection() const;
    // Setting a connection string detaches the query from its connection
    // component; from then on it connects by itself whenever it opens.
    const std::string& ConnectionString() const;
    void SetConnectionString(const std::string& s);
    // The code page tables are decoded in, as the connection's (which wins
    // while the query uses a connection whose own is not 0); for a query
    // that connects by itself.
    int CodePage() const;
    void SetCodePage(int codePage);

    // The statement, as lines of text joined with line breaks.
    std::vector<std::string>& SQL();
    // Kept and read back only: a statement is parsed when it runs, so
    // preparing it ahead has nothing to do.
    bool Prepared() const;
    void SetPrepared(bool on);

    void Open();     // runs a SELECT that returns rows
    void Close();    // releases the table; the bound grid empties
    void ExecSQL();  // runs a statement that returns no rows (SELECT ... INTO)
    bool Active() const;

    // Passwords of protected tables, as a connection holds them (see
    // there); they come before those of the query's connection component
    // and are cleared whenever the query's connection changes.
    void SetPassword(const pdx::Password& password);
    void SetTablePassword(const std::string& table, const pdx::Password& password);
    void ClearPasswords();
    // Salvage reading: Open and ExecSQL read every record of a damaged
    // table that can be read instead of failing (pdx::OpenOptions::salvage).
    void SetSalvage(bool on);
    bool Salvage() const;
    // What the last Open or ExecSQL that succeeded found damaged, and the
    // records it read.
    const std::vector<pdx::Damage>& LastDamage() const;
    std::uint64_t LastRecordCount() const;

    // The open result.
    std::int64_t RecordCount() const;   // -1 when closed
    int FieldCount() const;             // 0 when closed
    const pdx::Field& Fields(int i) const;
    // The open table, for reading values (nullptr when closed).
    pdx::Table* Table() const;
    // The same table, kept alive by the caller also after the query closes
    // (work on another thread reads it through a reader of its own).
    std::shared_ptr<const pdx::Table> SharedTable() const;

    // Called after the query opened or closed (a data source listens here).
    void SetOnStateChange(std::function<void()> fn);

    // The file the next ExecSQL may replace: when the statement's target
    // name holds that very file (by device and inode), the new file takes
    // its place in one step; any other existing target is refused as
    // always. Only the caller grants this, never a statement's text; it
    // serves the next ExecSQL alone, whatever its outcome.
    void SetReplaceable(const std::optional<pdx::FileId>& file);

    // Called during ExecSQL with the records written so far.
    void SetOnProgress(std::function<void(std::uint64_t done, std::uint64_t total)> fn);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace ado
