// SPDX-License-Identifier: MIT
#include "output/export_sqlite.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "files/error.h"
#include "files/i18n.h"
#include "format/codepage.h"
#include "files/names.h"
#include "format/value.h"
#include "format/value_text.h"
#include "output/sql_value.h"
#include "output/text_output.h"

namespace pdx {

namespace {

constexpr std::uint64_t kProgressEvery = 16384;

// A name made distinct from `taken` (lower-cased), which gains it.
std::string distinctName(std::string name, std::unordered_set<std::string>& taken)
{
    if (name.empty())
        name = "field";
    std::string candidate = name;
    for (int n = 2; !taken.insert(lowerAscii(candidate)).second; ++n)
        candidate = name + "_" + std::to_string(n);
    return candidate;
}

// A table made and filled in a transaction of its own: the transaction
// begun, the table created and its insert prepared; rolled back (with the
// table) unless commit() is reached. `fail` words an error of SQLite's.
class TableLoad {
public:
    using Fail = std::function<std::runtime_error(const std::string&)>;

    TableLoad(sqlite3* db, const std::string& create, const std::string& insert, const std::string& name,
        const Fail& fail)
        : db_(db), fail_(fail)
    {
        if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw fail_(tr("cannot begin a transaction"));
        begun_ = true;
        if (sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw fail_(trf("cannot create the table \"%s\"", {name}));
        if (sqlite3_prepare_v3(db_, insert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
            throw fail_(trf("cannot prepare the insert into \"%s\"", {name}));
    }
    ~TableLoad()
    {
        sqlite3_finalize(stmt_);
        if (begun_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TableLoad(const TableLoad&) = delete;
    TableLoad& operator=(const TableLoad&) = delete;

    sqlite3_stmt* insert() const { return stmt_; }
    // The rows are in: the insert is let go (statements after the data run
    // without it).
    void rowsDone()
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    void commit(const std::string& name)
    {
        rowsDone();
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw fail_(trf("cannot commit \"%s\"", {name}));
        begun_ = false;
    }

private:
    sqlite3* db_;
    const Fail& fail_;
    sqlite3_stmt* stmt_ = nullptr;
    bool begun_ = false;
};

} // namespace

SqliteExport::SqliteExport(const OutputTarget& target) : target_(target), path_(target.path())
{
    target_.refuseTaken();
    file_ = std::make_unique<PathOutput>(target_); // SQLite opens it by its name
    const std::string& path = path_;
    const std::string& hidden = file_->path();
    const int rc = sqlite3_open_v2(hidden.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error(trf("%s: cannot open the database: %s", {path, why}));
    }
    // The file is new and private until it is renamed: a journal in memory
    // (enough to undo a failed table), no syncs, a page cache of 2 MiB. A
    // table's rows go in order, so only the path down the tree is read
    // again: a larger cache only holds written pages longer (16 MiB of it
    // made the peak memory 22-24 MiB); the pages beyond it go out to the
    // file during the transaction, which the journal in memory still undoes
    // (a new table's pages were free before it).
    char* err = nullptr;
    if (sqlite3_exec(db_,
            "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
            "PRAGMA cache_size=-2048; PRAGMA temp_store=FILE;",
            nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string why = err ? err : "?";
        sqlite3_free(err);
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error(path + ": " + why);
    }
}

SqliteExport::~SqliteExport()
{
    if (db_)
        sqlite3_close_v2(db_);
}

std::string SqliteExport::addTable(const Table& table, std::string_view name, const Progress& progress)
{
    try {
        target_.refuseReads(readFilesOf(table));
    } catch (...) {
        refused_ = true;
        throw;
    }
    const auto fail = [&](const std::string& what) -> std::runtime_error {
        // A failed write says why too ("disk I/O error (File too large)").
        std::string why = sqlite3_errmsg(db_);
        const int code = sqlite3_errcode(db_) & 0xff;
        if (const int sys = sqlite3_system_errno(db_); sys != 0 && (code == SQLITE_IOERR || code == SQLITE_FULL))
            why += std::string(" (") + std::strerror(sys) + ")";
        return std::runtime_error(path_ + ": " + what + ": " + why);
    };
    std::unordered_set<std::string> takenTables;
    for (const std::string& t : tables_)
        takenTables.insert(lowerAscii(t));
    std::string sqlName(name);
    // SQLite keeps names beginning with "sqlite_" for itself.
    if (lowerAscii(sqlName).rfind("sqlite_", 0) == 0)
        sqlName.insert(0, "_");
    // With the structure, the name the run gave it (the links use it).
    if (const std::string planned = run_ ? run_->sqlName(std::string(name)) : std::string();
        !planned.empty() && !takenTables.count(lowerAscii(planned)))
        sqlName = planned;
    sqlName = distinctName(sqlName, takenTables);

    const std::vector<Field>& fields = table.fields();
    std::vector<std::string> fieldNames;
    for (const Field& f : fields)
        fieldNames.push_back(f.name);
    const std::vector<std::string> columns = distinctSqlNames(fieldNames);
    lastForm_ = SqlTable{};
    keyLeftOut_ = false;
    if (run_) {
        lastForm_ = describeForSql(table, sqlName, names_);
        lastForm_.sourceName = std::string(name);
        for (std::size_t i = 0; i < columns.size(); ++i)
            lastForm_.columns[i].name = columns[i];
        settle_(table, lastForm_, names_, *run_);
    }
    const SqlDdl ddl(SqlDialect::Sqlite);

    // The primary key is the table's key fields, in CREATE TABLE as the
    // SQLite script has it (SQLite cannot add one later): a link's FOREIGN
    // KEY needs it in its master. A keyed table's records come in key
    // order, so the key's index grows at its end.
    std::vector<std::size_t> key;
    for (int i = 0; i < table.keyFieldCount() && static_cast<std::size_t>(i) < fields.size(); ++i)
        key.push_back(static_cast<std::size_t>(i));
    // One INTEGER key column is the rowid: a blank value would be given a
    // number.
    const bool rowidKey =
        key.size() == 1 && std::string_view(sqlColumnType(fields[key[0]].info().kind)) == "INTEGER";
    std::string insert = "INSERT INTO " + quoteSqlIdentifier(sqlName) + " VALUES (";
    for (std::size_t i = 0; i < fields.size(); ++i)
        insert += i ? ", ?" : "?";
    insert += ")";
    const auto createStatement = [&](bool withKey) {
        if (!lastForm_.rules.empty()) {
            SqlTable form = lastForm_;
            if (!withKey)
                form.primaryKey.clear();
            return ddl.createTable(form);
        }
        std::string create = "CREATE TABLE " + quoteSqlIdentifier(sqlName) + " (";
        for (std::size_t i = 0; i < fields.size(); ++i)
            create += (i ? ", " : "") + quoteSqlIdentifier(columns[i]) + " " + sqlColumnType(fields[i].info().kind);
        if (withKey && !key.empty()) {
            create += ", PRIMARY KEY (";
            for (std::size_t k = 0; k < key.size(); ++k)
                create += (k ? ", " : "") + quoteSqlIdentifier(columns[key[k]]);
            create += ")";
        }
        return create + ")";
    };
    // Rows that repeat a key value (a damaged table) or leave a rowid key
    // blank load the table again without its key.
    bool withKey = !key.empty();
    for (;;) {
        const std::string create = createStatement(withKey);
        const TableLoad::Fail failure = fail;
        TableLoad load(db_, create, insert, sqlName, failure);
        sqlite3_stmt* const stmt = load.insert();

        // One buffer per column, reused: the bound values stay valid until
        // the step, and nothing is allocated per value once they have grown.
        std::vector<std::string> text(fields.size());
        bool keyBroken = false;
        const TextDecoder& decoder = table.decoder();
        TableReader reader(table);
        const std::size_t blocks = reader.blockCount();
        const std::uint64_t total = table.recordCount();
        std::uint64_t done = 0, nextReport = kProgressEvery;
        char buf[kSqlSmallText];
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint32_t count = 0;
            const std::uint8_t* recs = reader.block(b, count, blocks);
            for (std::uint32_t r = 0; r < count; ++r) {
                const std::uint8_t* rec = recs + std::size_t(r) * table.recordSize();
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    const int col = static_cast<int>(i + 1);
                    const SqlValue v = sqlValue(reader, decoder, fields[i], i, rec, text[i], buf);
                    int rc = SQLITE_OK;
                    switch (v.kind) {
                    case SqlValue::Kind::Null:
                        if (withKey && rowidKey && i == key[0])
                            keyBroken = true;
                        rc = sqlite3_bind_null(stmt, col);
                        break;
                    case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(stmt, col, v.integer); break;
                    case SqlValue::Kind::Real: rc = sqlite3_bind_double(stmt, col, v.real); break;
                    case SqlValue::Kind::Text:
                        // The short texts share one buffer: copied; the others
                        // live in their column's buffer until the step.
                        rc = sqlite3_bind_text(stmt, col, v.data, static_cast<int>(v.size),
                            v.data == buf ? SQLITE_TRANSIENT : SQLITE_STATIC);
                        break;
                    case SqlValue::Kind::Blob:
                        if (fields[i].info().blob != BlobForm::None) {
                            // A blob view lasts until the next blob read: copied.
                            text[i].assign(v.data, v.size);
                            rc = sqlite3_bind_blob64(stmt, col, text[i].data(), v.size, SQLITE_STATIC);
                        } else {
                            rc = sqlite3_bind_blob64(stmt, col, v.data, v.size, SQLITE_STATIC);
                        }
                        break;
                    }
                    if (rc != SQLITE_OK)
                        throw fail(tr("cannot bind a value"));
                }
                if (keyBroken)
                    break;
                if (sqlite3_step(stmt) != SQLITE_DONE) {
                    if (withKey && sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY) {
                        keyBroken = true;
                        break;
                    }
                    throw fail(trf("cannot insert into \"%s\"", {sqlName}));
                }
                sqlite3_reset(stmt);
                if (++done >= nextReport && progress) {
                    progress(done, total);
                    nextReport = done + kProgressEvery;
                }
            }
            if (keyBroken)
                break;
            reader.checkBlockWhole(b);
        }
        if (keyBroken) {
            withKey = false;
            keyLeftOut_ = true;
            lastForm_.primaryKey.clear();
            continue; // undone
        }
        // Records read from a table rewritten meanwhile may mix two states:
        // then none of them is kept.
        table.verifyUnchanged();
        load.rowsDone();
        // The indexes after the rows; one that SQLite refuses is left out.
        for (const SqlStatement& s : ddl.afterDataStatements(lastForm_)) {
            if (sqlite3_exec(db_, s.sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
                continue;
            if (s.rule < 0 || static_cast<std::size_t>(s.rule) >= lastForm_.rules.size())
                throw fail(trf("cannot create the table \"%s\"", {sqlName}));
            SqlRule& r = lastForm_.rules[static_cast<std::size_t>(s.rule)];
            r.state = SqlRuleState::LeftOut;
            r.why = trf("the database refused it: %s", {sqlite3_errmsg(db_)});
        }
        load.commit(sqlName);
        if (progress)
            progress(done, total);
        break;
    }
    tables_.push_back(sqlName);
    return sqlName;
}

std::string SqliteExport::addRows(ResultRows& rows, std::string_view name)
{
    const auto fail = [&](const std::string& what) -> std::runtime_error {
        return std::runtime_error(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
    };
    std::unordered_set<std::string> takenTables;
    for (const std::string& t : tables_)
        takenTables.insert(lowerAscii(t));
    std::string sqlName(name);
    if (lowerAscii(sqlName).rfind("sqlite_", 0) == 0)
        sqlName.insert(0, "_");
    sqlName = distinctName(sqlName, takenTables);
    const std::vector<ResultColumn>& cols = rows.columns();
    std::vector<std::string> names;
    for (const ResultColumn& c : cols)
        names.push_back(c.name);
    const std::vector<std::string> columns = distinctSqlNames(names);
    std::string create = "CREATE TABLE " + quoteSqlIdentifier(sqlName) + " (";
    std::string insert = "INSERT INTO " + quoteSqlIdentifier(sqlName) + " VALUES (";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) {
            create += ", ";
            insert += ", ";
        }
        create += quoteSqlIdentifier(columns[i]);
        if (!cols[i].sqlType.empty())
            create += " " + cols[i].sqlType;
        insert += "?";
    }
    create += ")";
    insert += ")";
    const TableLoad::Fail failure = fail;
    TableLoad load(db_, create, insert, sqlName, failure);
    sqlite3_stmt* const stmt = load.insert();
    while (rows.next()) {
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const int col = static_cast<int>(i + 1);
            const SqlValue v = rows.value(i);
            int rc = SQLITE_OK;
            switch (v.kind) {
            case SqlValue::Kind::Null: rc = sqlite3_bind_null(stmt, col); break;
            case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(stmt, col, v.integer); break;
            case SqlValue::Kind::Real: rc = sqlite3_bind_double(stmt, col, v.real); break;
            case SqlValue::Kind::Text:
                rc = sqlite3_bind_text64(stmt, col, v.data, v.size, SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            case SqlValue::Kind::Blob: rc = sqlite3_bind_blob64(stmt, col, v.data, v.size, SQLITE_TRANSIENT); break;
            }
            if (rc != SQLITE_OK)
                throw fail(tr("cannot bind a value"));
        }
        if (sqlite3_step(stmt) != SQLITE_DONE)
            throw fail(trf("cannot insert into \"%s\"", {sqlName}));
        sqlite3_reset(stmt);
    }
    load.commit(sqlName);
    tables_.push_back(sqlName);
    return sqlName;
}

void SqliteExport::carryStructure(const std::vector<std::string>& tables,
    std::function<std::unique_ptr<Table>(const std::string&)> open, Settle settle)
{
    SqlRunTables run;
    for (const std::string& t : tables)
        run.names.emplace_back(t, names_.table(t));
    run.open = std::move(open);
    run_ = std::move(run);
    settle_ = std::move(settle);
}

void SqliteExport::close()
{
    if (!db_)
        return;
    sqlite3* db = db_;
    db_ = nullptr;
    if (sqlite3_close(db) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        throw std::runtime_error(trf("%s: cannot close the database: %s", {path_, why}));
    }
    if (refused_)
        throw std::logic_error(path_ + ": the output was refused");
    file_->finish();
}

} // namespace pdx
