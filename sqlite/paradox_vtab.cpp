// SPDX-License-Identifier: MIT
#include "paradox_vtab.h"

// Built twice: into programs that link SQLite (pdxexport), and into the
// loadable extension, which calls SQLite through the routines the loading
// program hands it.
#ifdef PDX_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "files/names.h"
#include "format/codepage.h"
#include "format/crypt.h"
#include "key_index.h"
#include "output/sql_value.h"

namespace pdx::sqlite {

namespace {

// ---------------------------------------------------------------- arguments

// An argument of CREATE VIRTUAL TABLE as SQLite hands it (the text as
// written): quotes taken off.
std::string unquoted(std::string_view a)
{
    while (!a.empty() && (a.front() == ' ' || a.front() == '\t' || a.front() == '\n'))
        a.remove_prefix(1);
    while (!a.empty() && (a.back() == ' ' || a.back() == '\t' || a.back() == '\n'))
        a.remove_suffix(1);
    if (a.size() >= 2 && (a.front() == '\'' || a.front() == '"') && a.back() == a.front()) {
        const char q = a.front();
        std::string out;
        for (std::size_t i = 1; i + 1 < a.size(); ++i) {
            out.push_back(a[i]);
            if (a[i] == q && i + 2 < a.size() && a[i + 1] == q)
                ++i;
        }
        return out;
    }
    return std::string(a);
}

// The options of a virtual table, and the password they name (kept only
// until the table is open).
struct Options {
    OpenOptions open;
    Password password;
};

// Takes one "key=value" option into `o`. Throws std::invalid_argument.
void takeOption(const std::string& text, Options& o)
{
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        throw std::invalid_argument("paradox: an option is key=value: " + text);
    std::string key = unquoted(text.substr(0, eq));
    const std::string value = unquoted(text.substr(eq + 1));
    key = lowerAscii(key);
    if (key == "password_file") {
        std::ifstream in(value, std::ios::binary);
        std::string line;
        if (!in || !std::getline(in, line))
            throw std::invalid_argument("paradox: cannot read the password file \"" + value + "\"");
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        o.password = Password(line);
        std::fill(line.begin(), line.end(), '\0');
        o.open.password = &o.password;
    } else if (key == "codepage") {
        std::string error;
        const std::optional<int> cp = parseCodePage(value, error);
        if (!cp)
            throw std::invalid_argument("paradox: codepage: " + error);
        o.open.codePage = *cp;
    } else if (key == "salvage") {
        if (value != "0" && value != "1")
            throw std::invalid_argument("paradox: salvage is 0 or 1");
        o.open.salvage = value == "1";
    } else {
        throw std::invalid_argument("paradox: unknown option \"" + key
            + "\" (password_file, codepage, salvage)");
    }
}

char* errorText(const std::exception& e)
{
    return sqlite3_mprintf("%s", e.what());
}

void setError(sqlite3_vtab* vt, const std::exception& e)
{
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = errorText(e);
}

// ---------------------------------------------------------- the table's scan

// What the virtual table knows of its table: where each block's records
// start, and the primary index when one can serve.
struct Layout {
    std::shared_ptr<const Table> table;
    std::vector<std::uint64_t> blockStart; // first record of each block, then the count
    std::unique_ptr<KeyIndex> key;
    std::vector<std::int32_t> chainOf; // block number -> chain index (-1: none); made on the first seek
    std::vector<std::string> columns;  // the columns' names

    explicit Layout(std::shared_ptr<const Table> t) : table(std::move(t))
    {
        TableReader r(*table);
        const std::size_t blocks = r.blockCount();
        blockStart.reserve(blocks + 1);
        std::uint64_t n = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            blockStart.push_back(n);
            n += r.blockRecordCount(b);
        }
        blockStart.push_back(n);
        key = KeyIndex::open(*table);
        std::vector<std::string> names;
        for (const Field& f : table->fields())
            names.push_back(f.name);
        columns = distinctSqlNames(names);
    }
    std::size_t blocks() const { return blockStart.size() - 1; }
    std::uint64_t records() const { return blockStart.back(); }
    std::size_t blockOf(std::uint64_t record) const
    {
        return static_cast<std::size_t>(
            std::upper_bound(blockStart.begin(), blockStart.end(), record) - blockStart.begin() - 1);
    }
};

// A cursor over records [pos, end) of a table, in table order: a block is
// read when a value of it is first asked for (or, salvaging, when the
// scan enters it, to know how many of its records are there).
struct Scan {
    const Layout* layout = nullptr;
    std::unique_ptr<TableReader> reader;
    std::uint64_t pos = 0, end = 0;
    std::size_t block = 0;
    const std::uint8_t* recs = nullptr; // the records of `block`, once read
    std::uint32_t inBlock = 0;          // how many of them are there
    std::size_t readAhead = 0;          // chain index up to which a read may go on
    bool whole = false;                 // reads the table to its end
    bool verified = false;

    void start(const Layout& l, std::uint64_t from, std::uint64_t to, bool sequential)
    {
        layout = &l;
        if (!reader)
            reader = std::make_unique<TableReader>(*l.table);
        pos = std::min(from, l.records());
        end = std::min(to, l.records());
        whole = to >= l.records();
        readAhead = sequential ? l.blocks() : 0;
        verified = false;
        recs = nullptr;
        block = pos < end ? l.blockOf(pos) : 0;
        settle();
    }
    bool atEnd() const { return pos >= end; }

    const std::uint8_t* load()
    {
        if (!recs) {
            recs = reader->block(block, inBlock, readAhead ? readAhead : block + 1);
        }
        return recs;
    }
    const std::uint8_t* record()
    {
        load();
        const std::uint64_t i = pos - layout->blockStart[block];
        if (i >= inBlock) {
            reader->checkBlockWhole(block); // throws: the record is cut off
            throw std::runtime_error(layout->table->name() + ": a record is cut off");
        }
        return recs + i * layout->table->recordSize();
    }
    // Moves `block` to the block of `pos`, past records that are not in the
    // file (salvaging; otherwise they are an error, as in an export).
    void settle()
    {
        while (pos < end) {
            while (pos >= layout->blockStart[block + 1]) {
                reader->checkBlockWhole(block);
                ++block;
                recs = nullptr;
            }
            if (!layout->table->salvaging())
                return;
            load();
            if (pos - layout->blockStart[block] < inBlock)
                return;
            pos = layout->blockStart[block + 1];
        }
        if (whole && !verified) {
            verified = true;
            if (layout->blocks() > 0)
                reader->checkBlockWhole(layout->blocks() - 1);
            // Records read from a table rewritten meanwhile may mix two
            // states: the scan fails instead.
            layout->table->verifyUnchanged();
        }
    }
    void next()
    {
        ++pos;
        settle();
    }
};

// --------------------------------------------------------- the virtual table

enum Plan : int {
    kRowidLow = 1,       // rowid > or >= a value
    kRowidLowStrict = 2,
    kRowidHigh = 4,      // rowid < or <= a value
    kRowidHighStrict = 8,
    kKeyLow = 16,        // the key's first field > or >= a value
    kKeyLowStrict = 32,
    kKeyHigh = 64,
    kKeyHighStrict = 128,
};

struct VTab : sqlite3_vtab {
    std::unique_ptr<Layout> layout;
    std::string name;
    TableOpener open;
    bool values = false; // the table-valued function's form: one row per value
};

struct Cursor : sqlite3_vtab_cursor {
    Scan scan;
    std::string scratch;
    char small[kSqlSmallText];
    // A seek on the key: stop after the last record that can match.
    bool keyStop = false;
    double keyHigh = 0;
    bool keyHighStrict = false;
    // The table-valued function's form.
    std::unique_ptr<Layout> own; // the table its argument names
    std::size_t field = 0;
};

VTab* vtabOf(sqlite3_vtab_cursor* c) { return static_cast<VTab*>(c->pVtab); }

const Layout& layoutOf(Cursor* c)
{
    return c->own ? *c->own : *vtabOf(c)->layout;
}

// Columns of the table-valued form.
enum ValuesColumn { kRecord, kField, kValue, kPath, kOption1, kOption2, kOption3 };

int connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err)
{
    const TableOpener& open = *static_cast<const TableOpener*>(aux);
    auto vt = std::make_unique<VTab>();
    vt->open = open;
    try {
        // The table-valued function (the module's own name, no argument).
        if (argc == 3 && std::string_view(argv[2]) == "paradox") {
            vt->values = true;
            const int rc = sqlite3_declare_vtab(db,
                "CREATE TABLE x(record INTEGER, field TEXT, value, "
                "path HIDDEN, option1 HIDDEN, option2 HIDDEN, option3 HIDDEN)");
            if (rc != SQLITE_OK)
                return rc;
            // It reads files: never from a trigger or a view of a database's schema.
            sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
            *out = vt.release();
            return SQLITE_OK;
        }
        if (argc < 4)
            throw std::invalid_argument("paradox: the table to read is missing: USING paradox('/path/TABLE.DB')");
        Options o;
        for (int i = 4; i < argc; ++i)
            takeOption(argv[i], o);
        vt->name = argv[2];
        std::shared_ptr<const Table> t = open ? open(unquoted(argv[3]), o.open)
                                              : std::shared_ptr<const Table>(Table::open(unquoted(argv[3]), o.open));
        o.password.clear();
        vt->layout = std::make_unique<Layout>(std::move(t));
        const std::vector<Field>& fields = vt->layout->table->fields();
        std::vector<std::string> names;
        for (const Field& f : fields)
            names.push_back(f.name);
        const std::vector<std::string> columns = distinctSqlNames(names);
        std::string create = "CREATE TABLE x(";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i)
                create += ", ";
            create += quoteSqlIdentifier(columns[i]) + " " + sqlColumnType(fields[i].info().kind);
        }
        create += ")";
        const int rc = sqlite3_declare_vtab(db, create.c_str());
        if (rc != SQLITE_OK) {
            *err = sqlite3_mprintf("paradox: %s", sqlite3_errmsg(db));
            return rc;
        }
        sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    } catch (const std::exception& e) {
        *err = errorText(e);
        return SQLITE_ERROR;
    }
    *out = vt.release();
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab* vt)
{
    delete static_cast<VTab*>(vt);
    return SQLITE_OK;
}

bool isLow(unsigned char op) { return op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE; }
bool isHigh(unsigned char op) { return op == SQLITE_INDEX_CONSTRAINT_LT || op == SQLITE_INDEX_CONSTRAINT_LE; }

int bestIndexValues(sqlite3_index_info* info)
{
    // The hidden columns are the function's arguments, all equalities.
    int path = -1, options[3] = {-1, -1, -1};
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn < kPath)
            continue;
        if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ)
            return SQLITE_CONSTRAINT;
        if (c.iColumn == kPath)
            path = i;
        else
            options[c.iColumn - kOption1] = i;
    }
    if (path < 0)
        return SQLITE_CONSTRAINT;
    int arg = 1;
    info->aConstraintUsage[path].argvIndex = arg++;
    info->aConstraintUsage[path].omit = 1;
    int plan = 0;
    for (int k = 0; k < 3; ++k) {
        if (options[k] < 0)
            continue;
        info->aConstraintUsage[options[k]].argvIndex = arg++;
        info->aConstraintUsage[options[k]].omit = 1;
        plan |= 1 << k;
    }
    info->idxNum = plan;
    info->estimatedCost = 1e6;
    return SQLITE_OK;
}

int bestIndex(sqlite3_vtab* v, sqlite3_index_info* info)
{
    VTab* vt = static_cast<VTab*>(v);
    if (vt->values)
        return bestIndexValues(info);
    const Layout& l = *vt->layout;
    const double n = static_cast<double>(std::max<std::uint64_t>(l.records(), 1));
    // The first usable constraint of each kind: rowid from below, from
    // above; the key's first field likewise (an equality is both).
    int rowLow = -1, rowHigh = -1, keyLow = -1, keyHigh = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable)
            continue;
        const bool eq = c.op == SQLITE_INDEX_CONSTRAINT_EQ;
        if (c.iColumn == -1) {
            if ((eq || isLow(c.op)) && rowLow < 0)
                rowLow = i;
            if ((eq || isHigh(c.op)) && rowHigh < 0)
                rowHigh = i;
        } else if (c.iColumn == 0 && l.key) {
            if ((eq || isLow(c.op)) && keyLow < 0)
                keyLow = i;
            if ((eq || isHigh(c.op)) && keyHigh < 0)
                keyHigh = i;
        }
    }
    int plan = 0, arg = 1;
    const auto use = [&](int i, int bit, int strictBit, unsigned char strictOp) {
        if (i < 0)
            return;
        plan |= bit;
        if (info->aConstraint[i].op == strictOp)
            plan |= strictBit;
        // An equality serves both ends with one argument: given twice.
        if (info->aConstraintUsage[i].argvIndex == 0)
            info->aConstraintUsage[i].argvIndex = arg++;
    };
    // Arguments in this order; xFilter takes them so.
    use(rowLow, kRowidLow, kRowidLowStrict, SQLITE_INDEX_CONSTRAINT_GT);
    use(rowHigh, kRowidHigh, kRowidHighStrict, SQLITE_INDEX_CONSTRAINT_LT);
    if (plan == 0) {
        use(keyLow, kKeyLow, kKeyLowStrict, SQLITE_INDEX_CONSTRAINT_GT);
        use(keyHigh, kKeyHigh, kKeyHighStrict, SQLITE_INDEX_CONSTRAINT_LT);
    }
    // Which argument serves which end (equalities give one for both).
    std::string order;
    for (int i : {rowLow, rowHigh, keyLow, keyHigh})
        order.push_back(i < 0 ? '0' : static_cast<char>('0' + info->aConstraintUsage[i].argvIndex));
    info->idxNum = plan;
    info->idxStr = sqlite3_mprintf("%s", order.c_str());
    info->needToFreeIdxStr = 1;
    const bool rowEq = rowLow >= 0 && rowLow == rowHigh;
    const bool keyEq = keyLow >= 0 && keyLow == keyHigh && !(plan & (kRowidLow | kRowidHigh));
    if (rowEq) {
        info->estimatedCost = 1;
        info->estimatedRows = 1;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    } else if (keyEq) {
        info->estimatedCost = 10 + std::log2(n);
        info->estimatedRows = 1;
    } else if (plan) {
        info->estimatedCost = n / 4;
        info->estimatedRows = static_cast<sqlite3_int64>(n / 4) + 1;
    } else {
        info->estimatedCost = n;
        info->estimatedRows = static_cast<sqlite3_int64>(n);
    }
    // Table order is rowid order.
    if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1 && !info->aOrderBy[0].desc)
        info->orderByConsumed = 1;
    return SQLITE_OK;
}

int openCursor(sqlite3_vtab*, sqlite3_vtab_cursor** out)
{
    auto* c = new (std::nothrow) Cursor();
    if (!c)
        return SQLITE_NOMEM;
    *out = c;
    return SQLITE_OK;
}

int closeCursor(sqlite3_vtab_cursor* c)
{
    delete static_cast<Cursor*>(c);
    return SQLITE_OK;
}

bool numeric(sqlite3_value* v)
{
    const int t = sqlite3_value_numeric_type(v);
    return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
}

// Where a seek on the key's first field from `low` up starts: the block the
// primary index names, once the block before it is seen to end below
// `low`; else the first block.
std::size_t keyStart(Layout& l, TableReader& reader, double low)
{
    const std::optional<std::uint16_t> number = l.key->blockFor(low);
    if (!number)
        return 0;
    if (l.chainOf.empty()) {
        // As long as the highest block number of the chain, not as every
        // number a block can have: the first seek of a table fills a few
        // KiB instead of faulting in 256.
        std::uint32_t highest = 0;
        for (std::size_t b = 0; b < l.blocks(); ++b)
            highest = std::max(highest, std::min<std::uint32_t>(reader.blockNumber(b), 65535));
        l.chainOf.assign(std::size_t(highest) + 1, -1);
        for (std::size_t b = 0; b < l.blocks(); ++b)
            if (const std::uint32_t n = reader.blockNumber(b); n < l.chainOf.size())
                l.chainOf[n] = static_cast<std::int32_t>(b);
    }
    if (*number >= l.chainOf.size())
        return 0;
    const std::int32_t c = l.chainOf[*number];
    if (c <= 0)
        return 0;
    const std::size_t before = static_cast<std::size_t>(c) - 1;
    std::uint32_t count = 0;
    const std::uint8_t* recs = reader.block(before, count, before + 1);
    if (count == 0 || count != reader.blockRecordCount(before))
        return 0;
    const std::optional<double> last = l.key->keyOf(recs + std::size_t(count - 1) * l.table->recordSize());
    if (last && *last >= low)
        return 0; // the index is not this table's order: from the start
    return static_cast<std::size_t>(c);
}

int filterValues(Cursor* c, int plan, int argc, sqlite3_value** argv)
{
    VTab* vt = vtabOf(c);
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL)
        throw std::invalid_argument("paradox(): the table to read is missing");
    Options o;
    int a = 1;
    for (int k = 0; k < 3; ++k)
        if (plan & (1 << k)) {
            if (a < argc && sqlite3_value_type(argv[a]) != SQLITE_NULL)
                takeOption(reinterpret_cast<const char*>(sqlite3_value_text(argv[a])), o);
            ++a;
        }
    const std::string path = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::shared_ptr<const Table> t = vt->open ? vt->open(path, o.open)
                                              : std::shared_ptr<const Table>(Table::open(path, o.open));
    o.password.clear();
    c->scan.reader.reset();
    c->own = std::make_unique<Layout>(std::move(t));
    c->field = 0;
    c->scan.start(*c->own, 0, c->own->records(), true);
    if (c->own->table->fields().empty())
        c->scan.pos = c->scan.end;
    return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* cur, int plan, const char* idxStr, int argc, sqlite3_value** argv)
{
    Cursor* c = static_cast<Cursor*>(cur);
    VTab* vt = vtabOf(cur);
    try {
        c->keyStop = false;
        if (vt->values)
            return filterValues(c, plan, argc, argv);
        Layout& l = *vt->layout;
        const auto arg = [&](int slot) -> sqlite3_value* {
            const int k = idxStr && std::strlen(idxStr) == 4 ? idxStr[slot] - '0' : 0;
            return k >= 1 && k <= argc ? argv[k - 1] : nullptr;
        };
        std::uint64_t from = 0, to = l.records();
        bool sequential = true;
        if (plan & (kRowidLow | kRowidHigh)) {
            // rowid N is record N - 1; a value that is no number keeps the
            // whole table (SQLite still checks every row).
            if (sqlite3_value* v = (plan & kRowidLow) ? arg(0) : nullptr; v && numeric(v)) {
                const double d = sqlite3_value_double(v);
                const double first = (plan & kRowidLowStrict) ? std::floor(d) + 1 : std::ceil(d);
                from = first <= 1 ? 0 : first > double(to) ? to : static_cast<std::uint64_t>(first) - 1;
            }
            if (sqlite3_value* v = (plan & kRowidHigh) ? arg(1) : nullptr; v && numeric(v)) {
                const double d = sqlite3_value_double(v);
                const double last = (plan & kRowidHighStrict) ? std::ceil(d) - 1 : std::floor(d);
                to = last < 1 ? 0 : last >= double(l.records()) ? l.records() : static_cast<std::uint64_t>(last);
            }
            sequential = to - std::min(from, to) > 1;
        }
        c->scan.start(l, from, to, sequential);
        if (plan & (kKeyLow | kKeyHigh)) {
            if (sqlite3_value* v = (plan & kKeyHigh) ? arg(3) : nullptr; v && numeric(v)) {
                c->keyStop = true;
                c->keyHigh = sqlite3_value_double(v);
                c->keyHighStrict = (plan & kKeyHighStrict) != 0;
            }
            if (sqlite3_value* v = (plan & kKeyLow) ? arg(2) : nullptr; v && numeric(v)) {
                const std::size_t b = keyStart(l, *c->scan.reader, sqlite3_value_double(v));
                // A point lookup reads its block alone.
                const bool point = c->keyStop && c->keyHigh == sqlite3_value_double(v);
                c->scan.start(l, l.blockStart[b], l.records(), !point);
            }
            if (c->keyStop)
                c->scan.whole = false;
        }
        if (c->keyStop && !c->scan.atEnd()) {
            const std::optional<double> k = l.key->keyOf(c->scan.record());
            if (k && (c->keyHighStrict ? *k >= c->keyHigh : *k > c->keyHigh))
                c->scan.pos = c->scan.end;
        }
    } catch (const std::exception& e) {
        setError(vt, e);
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* cur)
{
    Cursor* c = static_cast<Cursor*>(cur);
    try {
        if (c->own) {
            if (++c->field < c->own->table->fields().size())
                return SQLITE_OK;
            c->field = 0;
        }
        c->scan.next();
        if (c->keyStop && !c->scan.atEnd()) {
            // Records are in key order: past the high end, none can match.
            const std::optional<double> k = layoutOf(c).key->keyOf(c->scan.record());
            if (k && (c->keyHighStrict ? *k >= c->keyHigh : *k > c->keyHigh))
                c->scan.pos = c->scan.end;
        }
    } catch (const std::exception& e) {
        setError(cur->pVtab, e);
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* cur)
{
    return static_cast<Cursor*>(cur)->scan.atEnd() ? 1 : 0;
}

void result(sqlite3_context* ctx, const SqlValue& v)
{
    switch (v.kind) {
    case SqlValue::Kind::Null: sqlite3_result_null(ctx); break;
    case SqlValue::Kind::Integer: sqlite3_result_int64(ctx, v.integer); break;
    case SqlValue::Kind::Real: sqlite3_result_double(ctx, v.real); break;
    case SqlValue::Kind::Text:
        sqlite3_result_text64(ctx, v.data, v.size, SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case SqlValue::Kind::Blob: sqlite3_result_blob64(ctx, v.data, v.size, SQLITE_TRANSIENT); break;
    }
}

int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i)
{
    Cursor* c = static_cast<Cursor*>(cur);
    try {
        const Layout& l = layoutOf(c);
        const std::vector<Field>& fields = l.table->fields();
        std::size_t field = static_cast<std::size_t>(i);
        if (c->own) {
            if (i == kRecord) {
                sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(c->scan.pos + 1));
                return SQLITE_OK;
            }
            if (i == kField) {
                const std::string& name = l.columns[c->field];
                sqlite3_result_text64(ctx, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                return SQLITE_OK;
            }
            if (i != kValue) {
                sqlite3_result_null(ctx);
                return SQLITE_OK;
            }
            field = c->field;
        }
        if (field >= fields.size())
            return SQLITE_ERROR;
        result(ctx,
            sqlValue(*c->scan.reader, l.table->decoder(), fields[field], field, c->scan.record(), c->scratch, c->small));
    } catch (const std::exception& e) {
        setError(cur->pVtab, e);
        sqlite3_result_error(ctx, e.what(), -1);
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out)
{
    Cursor* c = static_cast<Cursor*>(cur);
    *out = static_cast<sqlite3_int64>(c->own ? c->scan.pos * c->own->table->fields().size() + c->field + 1
                                             : c->scan.pos + 1);
    return SQLITE_OK;
}

int update(sqlite3_vtab* v, int, sqlite3_value**, sqlite3_int64*)
{
    VTab* vt = static_cast<VTab*>(v);
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = sqlite3_mprintf("%s is a Paradox table, read only: it cannot be changed", vt->name.c_str());
    return SQLITE_READONLY;
}

sqlite3_module makeModule()
{
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = connect;
    m.xConnect = connect;
    m.xBestIndex = bestIndex;
    m.xDisconnect = disconnect;
    m.xDestroy = disconnect;
    m.xOpen = openCursor;
    m.xClose = closeCursor;
    m.xFilter = filter;
    m.xNext = next;
    m.xEof = eof;
    m.xColumn = column;
    m.xRowid = rowid;
    m.xUpdate = update;
    return m;
}

const sqlite3_module kModule = makeModule();

} // namespace

int registerParadoxModule(sqlite3* db, TableOpener open)
{
    auto* aux = new TableOpener(std::move(open));
    return sqlite3_create_module_v2(db, "paradox", &kModule, aux,
        [](void* p) { delete static_cast<TableOpener*>(p); });
}

} // namespace pdx::sqlite
