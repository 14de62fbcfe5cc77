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
#include <memory>
#include <string>
#include <vector>

#include "eado_error.h"
#include "paradox.h"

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

    // The statement, as lines of text joined with line breaks.
    std::vector<std::string>& SQL();
    bool Prepared() const;
    void SetPrepared(bool on);

    void Open();     // runs a SELECT that returns rows
    void Close();    // releases the table; the bound grid empties
    void ExecSQL();  // runs a statement that returns no rows (SELECT ... INTO)
    bool Active() const;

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

    // Called during ExecSQL with the records written so far.
    void SetOnProgress(std::function<void(std::uint64_t done, std::uint64_t total)> fn);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace ado
