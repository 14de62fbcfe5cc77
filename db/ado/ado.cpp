// SPDX-License-Identifier: MIT
#include "ado/ado.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "ado/connection_string.h"
#include "output/csv.h"
#include "format/table_folder.h"
#include "files/names.h"
#include "ado/sql.h"
#include "output/text_output.h"

namespace ado {

// The rooms beneath that the layer drives: the tables of a folder and the
// CSV file the text driver writes.
using pdx::checkDatabaseFolder;
using pdx::listTables;
using pdx::listTextTables;
using pdx::openTable;
using pdx::textFileName;
using pdx::writeTextTable;

namespace {

// What a connection string connects to.
struct Target {
    std::string folder;
    Driver driver = Driver::Paradox;
};

// Parses `s` and checks what it names: the provider (from the string, else
// `providerSetting`), the driver and a readable folder.
Target connectTo(const std::string& s, const std::string& providerSetting)
{
    const ConnectionSettings cs = parseConnectionString(s);
    const std::string& provider = cs.hasProvider ? cs.provider : providerSetting;
    if (provider.empty())
        throw EADOError(EADOError::Kind::Connection, "no provider is given: set Provider to \"" + std::string(kJetProvider) + "\"");
    if (!isJetProvider(provider))
        throw EADOError(EADOError::Kind::Connection, "unknown provider \"" + provider + "\": this engine is \"" + kJetProvider + "\"");
    if (!cs.hasExtendedProperties)
        throw EADOError(EADOError::Kind::Connection, "no driver is named: Extended Properties must be \"Paradox 5.x;\" or \"Text;\"");
    Target t;
    t.driver = parseDriver(cs.extendedProperties);
    if (cs.dataSource.empty())
        throw EADOError(EADOError::Kind::Connection, "no database folder is given (Data Source)");
    if (cs.dataSource.find('\0') != std::string::npos)
        throw EADOError(EADOError::Kind::Connection, "the database folder's name holds a NUL byte");
    t.folder = cs.dataSource;
    checkDatabaseFolder(t.folder);
    return t;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text.push_back('\n');
        text += lines[i];
    }
    return text;
}

std::unique_ptr<pdx::Table> openSource(const Target& t, const std::string& name, const pdx::OpenOptions& options)
{
    if (t.driver == Driver::Text)
        throw EADOError(EADOError::Kind::Connection, "the text driver writes tables but does not read them: connect with "
                        "Extended Properties=\"Paradox 5.x;\"");
    return openTable(t.folder, name, options);
}

// The passwords a connection or a query holds: a default one and one per
// table name (ASCII case ignored).
struct Passwords {
    pdx::Password fallback;
    std::map<std::string, pdx::Password> tables;

    const pdx::Password* find(const std::string& table) const
    {
        const auto it = tables.find(pdx::lowerAscii(table));
        if (it != tables.end())
            return &it->second;
        return fallback.empty() ? nullptr : &fallback;
    }
    void clear()
    {
        fallback.clear();
        tables.clear(); // each Password clears its bytes
    }
};

} // namespace

// --- TADOConnection ---------------------------------------------------------

struct TADOConnection::Impl {
    std::string provider;
    TConnectMode mode = cmUnknown;
    bool keepConnection = true;
    bool loginPrompt = true;
    std::string connectionString;
    bool connected = false;
    Target target;
    std::string completed;
    int codePage = 0;
    std::vector<TADOQuery::Impl*> queries; // queries that use this connection
    Passwords passwords;
};

struct TADOQuery::Impl {
    TADOConnection* connection = nullptr;
    std::string connectionString;
    std::vector<std::string> sql;
    bool prepared = false;
    int codePage = 0;
    std::shared_ptr<pdx::Table> table;
    std::string openedSql; // the statement the open table came from
    std::function<void()> onStateChange;
    pdx::Progress onProgress;
    std::optional<pdx::FileId> replaceable; // the file the next ExecSQL may replace
    Passwords passwords;
    bool salvage = false;
    std::vector<pdx::Damage> lastDamage;
    std::uint64_t lastRecords = 0;

    void close(bool notify)
    {
        if (!table)
            return;
        table.reset();
        if (notify && onStateChange)
            onStateChange();
    }

    void detach()
    {
        if (!connection)
            return;
        auto& qs = connection->impl_->queries;
        qs.erase(std::remove(qs.begin(), qs.end(), this), qs.end());
        connection = nullptr;
    }

    // How the tables of the statement are opened.
    pdx::OpenOptions openOptions() const
    {
        pdx::OpenOptions o;
        o.codePage = connection && connection->impl_->codePage != 0 ? connection->impl_->codePage : codePage;
        o.salvage = salvage;
        return o;
    }

    Target connect()
    {
        if (connection) {
            if (!connection->Connected())
                connection->Open();
            return connection->impl_->target;
        }
        if (connectionString.empty())
            throw EADOError(EADOError::Kind::Connection, "the query has neither a connection nor a connection string");
        return connectTo(connectionString, std::string());
    }

    // Opens `tableName` of the connected target with the connection's password.
    std::unique_ptr<pdx::Table> open(const std::string& tableName)
    {
        const Target t = connect();
        const pdx::Password* password = passwords.find(tableName);
        if (!password && connection)
            password = connection->impl_->passwords.find(tableName);
        pdx::OpenOptions options = openOptions();
        options.password = password;
        return openSource(t, tableName, options);
    }
};

TADOConnection::TADOConnection() : impl_(std::make_unique<Impl>()) {}

TADOConnection::~TADOConnection()
{
    // Queries still using this connection lose it (and their result).
    for (TADOQuery::Impl* q : impl_->queries) {
        q->connection = nullptr;
        q->close(false);
    }
}

const std::string& TADOConnection::Provider() const
{
    return impl_->provider;
}

void TADOConnection::SetProvider(const std::string& provider)
{
    if (impl_->connected)
        throw EADOError(EADOError::Kind::Other, "the provider cannot change while the connection is open");
    impl_->provider = provider;
}

TConnectMode TADOConnection::Mode() const
{
    return impl_->mode;
}

void TADOConnection::SetMode(TConnectMode mode)
{
    impl_->mode = mode;
}

bool TADOConnection::KeepConnection() const
{
    return impl_->keepConnection;
}

void TADOConnection::SetKeepConnection(bool on)
{
    impl_->keepConnection = on;
}

bool TADOConnection::LoginPrompt() const
{
    return impl_->loginPrompt;
}

void TADOConnection::SetLoginPrompt(bool on)
{
    impl_->loginPrompt = on;
}

std::string TADOConnection::ConnectionString() const
{
    return impl_->connected ? impl_->completed : impl_->connectionString;
}

void TADOConnection::SetConnectionString(const std::string& s)
{
    if (impl_->connected)
        throw EADOError(EADOError::Kind::Other, "the connection string cannot change while the connection is open");
    impl_->connectionString = s;
}

bool TADOConnection::Connected() const
{
    return impl_->connected;
}

void TADOConnection::SetConnected(bool on)
{
    if (on == impl_->connected)
        return;
    if (on) {
        impl_->target = connectTo(impl_->connectionString, impl_->provider);
        impl_->completed = completedConnectionString(impl_->target.folder, impl_->target.driver);
        impl_->connected = true;
        return;
    }
    // Disconnecting closes the queries that use this connection.
    const std::vector<TADOQuery::Impl*> queries = impl_->queries;
    impl_->connected = false;
    impl_->completed.clear();
    ClearPasswords();
    for (TADOQuery::Impl* q : queries)
        q->close(true);
}

void TADOConnection::GetTableNames(std::vector<std::string>& list, bool /*systemTables: there are none*/)
{
    if (!impl_->connected)
        Open();
    if (impl_->target.driver == Driver::Text)
        list = listTextTables(impl_->target.folder);
    else
        list = listTables(impl_->target.folder);
}

const std::string& TADOConnection::Folder() const
{
    static const std::string none;
    return impl_->connected ? impl_->target.folder : none;
}

void TADOConnection::SetPassword(const pdx::Password& password)
{
    impl_->passwords.fallback = password;
}

void TADOConnection::SetTablePassword(const std::string& table, const pdx::Password& password)
{
    impl_->passwords.tables[pdx::lowerAscii(table)] = password;
}

void TADOConnection::ClearPasswords()
{
    impl_->passwords.clear();
}

int TADOConnection::CodePage() const
{
    return impl_->codePage;
}

void TADOConnection::SetCodePage(int codePage)
{
    impl_->codePage = codePage;
}

// --- TADOQuery --------------------------------------------------------------

TADOQuery::TADOQuery() : impl_(std::make_unique<Impl>()) {}

TADOQuery::~TADOQuery()
{
    impl_->detach();
}

void TADOQuery::SetConnection(TADOConnection* c)
{
    if (c == impl_->connection)
        return;
    impl_->passwords.clear();
    impl_->detach();
    impl_->connectionString.clear();
    if (c) {
        c->impl_->queries.push_back(impl_.get());
        impl_->connection = c;
    }
}

TADOConnection* TADOQuery::Connection() const
{
    return impl_->connection;
}

const std::string& TADOQuery::ConnectionString() const
{
    return impl_->connectionString;
}

void TADOQuery::SetConnectionString(const std::string& s)
{
    impl_->passwords.clear();
    impl_->detach();
    impl_->connectionString = s;
}

void TADOQuery::SetPassword(const pdx::Password& password)
{
    impl_->passwords.fallback = password;
}

void TADOQuery::SetTablePassword(const std::string& table, const pdx::Password& password)
{
    impl_->passwords.tables[pdx::lowerAscii(table)] = password;
}

void TADOQuery::ClearPasswords()
{
    impl_->passwords.clear();
}

int TADOQuery::CodePage() const
{
    return impl_->codePage;
}

void TADOQuery::SetCodePage(int codePage)
{
    impl_->codePage = codePage;
}

std::vector<std::string>& TADOQuery::SQL()
{
    return impl_->sql;
}

bool TADOQuery::Prepared() const
{
    return impl_->prepared;
}

void TADOQuery::SetPrepared(bool on)
{
    impl_->prepared = on;
}

void TADOQuery::Open()
{
    // Opening an open query does nothing, unless its statement was changed
    // meanwhile: then the old result goes and the new statement runs.
    std::string text = joinLines(impl_->sql);
    if (impl_->table) {
        if (text == impl_->openedSql)
            return;
        impl_->close(true);
    }
    const Statement st = parseStatement(text);
    if (st.kind != Statement::Kind::Select)
        throw EADOError(EADOError::Kind::Statement, "the statement writes a table and returns no rows: run it with ExecSQL");
    impl_->table = impl_->open(st.table);
    impl_->lastDamage = impl_->table->damage();
    impl_->lastRecords = impl_->table->recordCount();
    impl_->openedSql = std::move(text);
    if (impl_->onStateChange)
        impl_->onStateChange();
}

void TADOQuery::Close()
{
    impl_->close(true);
}

void TADOQuery::ExecSQL()
{
    // The permission to replace serves this one statement, whatever happens.
    const std::optional<pdx::FileId> replaceable = std::exchange(impl_->replaceable, std::nullopt);
    const Statement st = parseStatement(joinLines(impl_->sql));
    if (st.kind != Statement::Kind::SelectInto)
        throw EADOError(EADOError::Kind::Statement, "the statement returns rows: run it with Open");
    if (parseDriver(st.inConnect) != Driver::Text)
        throw EADOError(EADOError::Kind::Statement, "the IN clause must name the text driver \"Text;\": this engine writes only text tables");
    const std::string fileName = textFileName(st.into);
    if (st.inFolder.empty())
        throw EADOError(EADOError::Kind::Statement, "the IN clause names no folder");
    if (st.inFolder.find('\0') != std::string::npos)
        throw EADOError(EADOError::Kind::Statement, "the folder's name in the IN clause holds a NUL byte");
    std::unique_ptr<pdx::Table> source = impl_->open(st.table);
    impl_->lastDamage.clear();
    impl_->lastRecords = 0;
    const pdx::OutputTarget target(st.inFolder, fileName,
        replaceable ? pdx::ReplacePolicy::replaceOnly(*replaceable) : pdx::ReplacePolicy::refuse());
    writeTextTable(*source, target, impl_->onProgress);
    impl_->lastDamage = source->damage();
    impl_->lastRecords = source->recordCount();
}

void TADOQuery::SetSalvage(bool on)
{
    impl_->salvage = on;
}

bool TADOQuery::Salvage() const
{
    return impl_->salvage;
}

const std::vector<pdx::Damage>& TADOQuery::LastDamage() const
{
    return impl_->lastDamage;
}

std::uint64_t TADOQuery::LastRecordCount() const
{
    return impl_->lastRecords;
}

bool TADOQuery::Active() const
{
    return impl_->table != nullptr;
}

std::int64_t TADOQuery::RecordCount() const
{
    return impl_->table ? static_cast<std::int64_t>(impl_->table->recordCount()) : -1;
}

int TADOQuery::FieldCount() const
{
    return impl_->table ? static_cast<int>(impl_->table->fields().size()) : 0;
}

const pdx::Field& TADOQuery::Fields(int i) const
{
    if (i < 0 || i >= FieldCount())
        throw EADOError(EADOError::Kind::Other, "there is no field " + std::to_string(i) + " in the result");
    return impl_->table->fields()[static_cast<std::size_t>(i)];
}

pdx::Table* TADOQuery::Table() const
{
    return impl_->table.get();
}

std::shared_ptr<const pdx::Table> TADOQuery::SharedTable() const
{
    return impl_->table;
}

void TADOQuery::SetOnStateChange(std::function<void()> fn)
{
    impl_->onStateChange = std::move(fn);
}

void TADOQuery::SetReplaceable(const std::optional<pdx::FileId>& file)
{
    impl_->replaceable = file;
}

void TADOQuery::SetOnProgress(std::function<void(std::uint64_t done, std::uint64_t total)> fn)
{
    impl_->onProgress = std::move(fn);
}

} // namespace ado
