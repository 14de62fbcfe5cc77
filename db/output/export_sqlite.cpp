// SPDX-License-Identifier: MIT
#include "output/export_sqlite.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "files/error.h"
#include "files/i18n.h"
#include "format/codepage.h"
#include "files/names.h"
#include "format/value.h"
#include "format/value_text.h"
#include "output/text_output.h"

namespace pdx {

namespace {

constexpr std::uint64_t kProgressEvery = 16384;

std::string quoteIdentifier(std::string_view name)
{
    std::string q = "\"";
    for (char c : name) {
        q.push_back(c);
        if (c == '"')
            q.push_back('"');
    }
    q.push_back('"');
    return q;
}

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

const char* sqlType(ValueKind k)
{
    switch (k) {
    case ValueKind::Integer:
    case ValueKind::Logical: return "INTEGER";
    case ValueKind::Double: return "REAL";
    case ValueKind::Binary: return "BLOB";
    case ValueKind::Bcd:
    case ValueKind::Date:
    case ValueKind::Time:
    case ValueKind::Timestamp:
    case ValueKind::Text: return "TEXT";
    }
    return "TEXT";
}

} // namespace

std::vector<std::string> distinctSqlNames(const std::vector<std::string>& names)
{
    std::unordered_set<std::string> taken;
    std::vector<std::string> out;
    for (const std::string& n : names)
        out.push_back(distinctName(n, taken));
    return out;
}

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
    sqlName = distinctName(sqlName, takenTables);

    const std::vector<Field>& fields = table.fields();
    std::vector<std::string> fieldNames;
    for (const Field& f : fields)
        fieldNames.push_back(f.name);
    const std::vector<std::string> columns = distinctSqlNames(fieldNames);

    std::string create = "CREATE TABLE " + quoteIdentifier(sqlName) + " (";
    std::string insert = "INSERT INTO " + quoteIdentifier(sqlName) + " VALUES (";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) {
            create += ", ";
            insert += ", ";
        }
        create += quoteIdentifier(columns[i]) + " " + sqlType(fields[i].info().kind);
        insert += "?";
    }
    create += ")";
    insert += ")";

    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw fail(tr("cannot begin a transaction"));
    sqlite3_stmt* stmt = nullptr;
    struct Undo {
        sqlite3* db;
        sqlite3_stmt*& stmt;
        bool armed = true;
        ~Undo()
        {
            sqlite3_finalize(stmt);
            if (armed)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    } undo{db_, stmt};

    if (sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw fail(trf("cannot create the table \"%s\"", {sqlName}));
    if (sqlite3_prepare_v3(db_, insert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        throw fail(trf("cannot prepare the insert into \"%s\"", {sqlName}));

    // One buffer per column, reused: the bound values stay valid until
    // the step, and nothing is allocated per value once they have grown.
    std::vector<std::string> text(fields.size());
    const TextDecoder& decoder = table.decoder();
    TableReader reader(table);
    const std::size_t blocks = reader.blockCount();
    const std::uint64_t total = table.recordCount();
    std::uint64_t done = 0, nextReport = kProgressEvery;
    char buf[64];
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint32_t count = 0;
        const std::uint8_t* recs = reader.block(b, count, blocks);
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint8_t* rec = recs + std::size_t(r) * table.recordSize();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const Field& f = fields[i];
                const FieldTypeInfo& t = f.info();
                const int col = static_cast<int>(i + 1);
                const std::uint8_t* raw = rec + f.offset;
                int rc = SQLITE_OK;
                if (t.blob != BlobForm::None) {
                    if (reader.blobLength(rec, i) == 0) {
                        rc = sqlite3_bind_null(stmt, col);
                    } else {
                        // A blob view lasts until the next blob read: copied.
                        std::string_view v = reader.blob(rec, i);
                        std::string& s = text[i];
                        s.clear();
                        if (t.kind == ValueKind::Text) {
                            if (t.blob == BlobForm::RichText)
                                v = formattedMemoText(v);
                            decoder.appendUtf8(reinterpret_cast<const std::uint8_t*>(v.data()), v.size(), s);
                            rc = sqlite3_bind_text(stmt, col, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
                        } else {
                            s.assign(v);
                            rc = sqlite3_bind_blob64(stmt, col, s.data(), s.size(), SQLITE_STATIC);
                        }
                    }
                    if (rc != SQLITE_OK)
                        throw fail(tr("cannot bind a value"));
                    continue;
                }
                bool blank = false;
                switch (t.kind) {
                case ValueKind::Text: {
                    const void* nul = std::memchr(raw, 0, f.length);
                    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw)
                                              : f.length;
                    if (n == 0) {
                        blank = true;
                        break;
                    }
                    std::string& s = text[i];
                    s.clear();
                    decoder.appendUtf8(raw, n, s);
                    rc = sqlite3_bind_text(stmt, col, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
                    break;
                }
                case ValueKind::Binary:
                    if (isBlank(raw, f.length))
                        blank = true;
                    else
                        rc = sqlite3_bind_blob(stmt, col, raw, f.length, SQLITE_STATIC);
                    break;
                case ValueKind::Integer:
                    if (f.length == 2 ? (raw[0] | raw[1]) == 0 : (raw[0] | raw[1] | raw[2] | raw[3]) == 0)
                        blank = true;
                    else
                        rc = sqlite3_bind_int64(stmt, col,
                            f.length == 2 ? text::decodeInt16(raw) : text::decodeInt32(raw));
                    break;
                case ValueKind::Double:
                    if (isBlank(raw, 8))
                        blank = true;
                    else
                        rc = sqlite3_bind_double(stmt, col, text::decodeDouble(raw));
                    break;
                case ValueKind::Logical:
                    if (raw[0] == 0)
                        blank = true;
                    else
                        rc = sqlite3_bind_int(stmt, col, (raw[0] ^ 0x80) != 0 ? 1 : 0);
                    break;
                case ValueKind::Date:
                case ValueKind::Time:
                case ValueKind::Timestamp:
                case ValueKind::Bcd: {
                    char* e = nullptr;
                    if (t.kind == ValueKind::Date && (raw[0] | raw[1] | raw[2] | raw[3]))
                        e = text::writeDate(text::decodeInt32(raw), buf);
                    else if (t.kind == ValueKind::Time && (raw[0] | raw[1] | raw[2] | raw[3]))
                        e = text::writeTime(text::decodeInt32(raw), buf);
                    else if (t.kind == ValueKind::Timestamp && !isBlank(raw, 8))
                        e = text::writeTimestamp(text::decodeDouble(raw), buf);
                    else if (t.kind == ValueKind::Bcd && !isBlankBcd(raw))
                        e = text::writeBcd(raw, f.scale(), buf);
                    if (!e)
                        blank = true;
                    else
                        rc = sqlite3_bind_text(stmt, col, buf, static_cast<int>(e - buf), SQLITE_TRANSIENT);
                    break;
                }
                }
                if (blank)
                    rc = sqlite3_bind_null(stmt, col);
                if (rc != SQLITE_OK)
                    throw fail(tr("cannot bind a value"));
            }
            if (sqlite3_step(stmt) != SQLITE_DONE)
                throw fail(trf("cannot insert into \"%s\"", {sqlName}));
            sqlite3_reset(stmt);
            if (++done >= nextReport && progress) {
                progress(done, total);
                nextReport = done + kProgressEvery;
            }
        }
        reader.checkBlockWhole(b);
    }
    // Records read from a table rewritten meanwhile may mix two states:
    // then none of them is kept.
    table.verifyUnchanged();
    sqlite3_finalize(stmt);
    stmt = nullptr;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw fail(trf("cannot commit \"%s\"", {sqlName}));
    undo.armed = false;
    if (progress)
        progress(done, total);
    tables_.push_back(sqlName);
    return sqlName;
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
