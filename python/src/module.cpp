// SPDX-License-Identifier: MIT
// The Python module pdxbrowser: Paradox tables read by the engine, record by
// record as Python values or whole into a pandas DataFrame.
//
// Records are read with the interpreter's lock released, into cells (see
// cells.h) or straight into numpy arrays; Python objects are made after,
// with the lock held, only for the values that need one (text, bytes,
// decimals, and the values of the iteration).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <datetime.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cells.h"
#include "files/error.h"
#include "format/codepage.h"
#include "format/crypt.h"
#include "format/damage.h"
#include "format/paradox.h"
#include "format/structure.h"
#include "format/table_folder.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace pybind11::literals;

using pdx::python::Cell;
using pdx::python::CellKind;

namespace {

// ---------------------------------------------------------------------------
// Errors: pdxbrowser.Error and a class per kind of the engine's family.

struct KindClass {
    pdx::ErrorKind kind;
    const char* name;
    bool damaged; // a subclass of pdxbrowser.Damaged
    const char* doc;
};

constexpr KindClass kKinds[] = {
    {pdx::ErrorKind::Io, "Io", false, "The file cannot be opened or read."},
    {pdx::ErrorKind::NotParadox, "NotParadox", false, "The file is not a Paradox table."},
    {pdx::ErrorKind::IndexFile, "IndexFile", false, "The file is a Paradox index file, not a table."},
    {pdx::ErrorKind::Unsupported, "Unsupported", false, "A version or field type the reader does not know."},
    {pdx::ErrorKind::Truncated, "Truncated", true, "The file ends before the data it announces."},
    {pdx::ErrorKind::DamagedHeader, "DamagedHeader", true, "Header values contradict each other or the file."},
    {pdx::ErrorKind::DamagedBlocks, "DamagedBlocks", true, "The chain of data blocks is damaged."},
    {pdx::ErrorKind::NeedsPassword, "NeedsPassword", false, "A protected table opened without a password."},
    {pdx::ErrorKind::WrongPassword, "WrongPassword", false, "A protected table opened with another password."},
    {pdx::ErrorKind::BlobMissing, "BlobMissing", false, "A value needs the blob file (.MB) and there is none."},
    {pdx::ErrorKind::BlobDamaged, "BlobDamaged", true, "The blob file does not hold what a record points to."},
    {pdx::ErrorKind::Changed, "Changed", false, "The table's files were changed while it was read."},
    {pdx::ErrorKind::Other, "Other", false, "A misuse of the engine."},
    {pdx::ErrorKind::Connection, "Connection", false, "A connection string or provider that is not usable."},
    {pdx::ErrorKind::FolderMissing, "FolderMissing", false, "A folder that does not exist."},
    {pdx::ErrorKind::NotAFolder, "NotAFolder", false, "A path that names something else than a folder."},
    {pdx::ErrorKind::FolderUnreadable, "FolderUnreadable", false, "A folder that cannot be opened or listed."},
    {pdx::ErrorKind::BadTableName, "BadTableName", false, "A name that cannot name a table."},
    {pdx::ErrorKind::NoTable, "NoTable", false, "No table of that name in the folder."},
    {pdx::ErrorKind::Syntax, "Syntax", false, "A statement that is not valid SQL of the engine."},
    {pdx::ErrorKind::Statement, "Statement", false, "A statement the engine does not run that way."},
    {pdx::ErrorKind::TargetExists, "TargetExists", false, "The file to write exists already."},
    {pdx::ErrorKind::CannotCreate, "CannotCreate", false, "No file can be made in the target folder."},
    {pdx::ErrorKind::CannotWrite, "CannotWrite", false, "Writing or naming the target file failed."},
    {pdx::ErrorKind::OpenTable, "OpenTable", false, "The table cannot be opened."},
    {pdx::ErrorKind::WriteTable, "WriteTable", false, "The table cannot be written."},
};

// The classes, made once at import and kept for the life of the process.
PyObject* gErrorClass = nullptr;
std::array<PyObject*, std::size(kKinds)> gKindClasses{};

const KindClass& kindClass(pdx::ErrorKind kind, std::size_t& index)
{
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (kKinds[i].kind == kind) {
            index = i;
            return kKinds[i];
        }
    index = 12; // Other
    return kKinds[12];
}

py::object textOrNone(const std::string& s)
{
    return s.empty() ? py::object(py::none()) : py::object(py::str(s));
}

py::object numberOrNone(std::uint64_t n)
{
    return n == 0 ? py::object(py::none()) : py::object(py::int_(n));
}

// Raises the Python error of the innermost error of the family in `e`'s
// chain, with its message in English and its facts as attributes.
void raiseEngineError(const pdx::EngineError& e)
{
    const pdx::EngineError* inner = pdx::innermostEngineError(e);
    if (!inner)
        inner = &e;
    std::string message;
    if (const auto* te = dynamic_cast<const pdx::Error*>(inner))
        message = te->english();
    else
        message = inner->what();
    std::size_t index = 0;
    const KindClass& k = kindClass(inner->kind(), index);
    PyObject* cls = gKindClasses[index];
    py::object exc = py::reinterpret_borrow<py::object>(cls)(message);
    exc.attr("kind") = k.name;
    exc.attr("message") = message;
    const pdx::TableFacts& t = inner->tableFacts();
    exc.attr("file") = textOrNone(t.file);
    exc.attr("field") = textOrNone(t.field);
    exc.attr("block") = numberOrNone(t.block);
    exc.attr("record") = numberOrNone(t.record);
    exc.attr("records") = numberOrNone(t.records);
    const pdx::PlaceFacts& p = inner->facts();
    exc.attr("path") = textOrNone(p.path);
    exc.attr("name") = textOrNone(p.name);
    exc.attr("errno") = p.sysError == 0 ? py::object(py::none()) : py::object(py::int_(p.sysError));
    PyErr_SetObject(cls, exc.ptr());
}

// ---------------------------------------------------------------------------
// Python objects of values.

PyObject* gDecimal = nullptr; // decimal.Decimal
PyObject* gNA = nullptr;      // pandas.NA, once pandas is imported
iternextfunc gSlowNext = nullptr; // pybind11's slot of RecordIterator.__next__

PyObject* strOf(const std::string& s)
{
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject* decimalOf(const char* text, std::size_t n)
{
    PyObject* s = PyUnicode_FromStringAndSize(text, static_cast<Py_ssize_t>(n));
    if (!s)
        return nullptr;
    // Decimal's own constructor, on a one-element tuple kept for it while
    // no one else holds it: no call through type() and no new tuple per
    // value (a DataFrame's column makes a million).
    static PyObject* args = nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(gDecimal);
    if (!type->tp_new || type->tp_init != PyBaseObject_Type.tp_init) {
        PyObject* d = PyObject_CallOneArg(gDecimal, s);
        Py_DECREF(s);
        return d;
    }
    if (args && Py_REFCNT(args) == 1) {
        Py_SETREF(PyTuple_GET_ITEM(args, 0), s);
    } else {
        Py_XDECREF(args);
        args = PyTuple_Pack(1, s);
        Py_DECREF(s);
        if (!args)
            return nullptr;
    }
    return type->tp_new(type, args, nullptr);
}

// A new reference to the Python value of a cell; nullptr with a Python
// error set when making it failed.
PyObject* objectOf(const Cell& c)
{
    switch (c.kind) {
    case CellKind::Blank: Py_RETURN_NONE;
    case CellKind::Int: return PyLong_FromLongLong(c.i);
    case CellKind::Float: return PyFloat_FromDouble(c.d);
    case CellKind::Bool: return PyBool_FromLong(static_cast<long>(c.i));
    case CellKind::Text: return strOf(c.text);
    case CellKind::Bytes: return PyBytes_FromStringAndSize(c.text.data(), static_cast<Py_ssize_t>(c.text.size()));
    case CellKind::Bcd: return decimalOf(c.text.data(), c.text.size());
    case CellKind::Date: {
        int y, m, d;
        if (pdx::python::civilDate(c.i, y, m, d))
            return PyDate_FromDate(y, m, d);
        break;
    }
    case CellKind::Time:
        if (c.i >= 0 && c.i < pdx::python::kMsPerDay) {
            const auto ms = static_cast<int>(c.i);
            return PyTime_FromTime(ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000 * 1000);
        }
        break;
    case CellKind::Timestamp: {
        std::int64_t day = 0, ms = 0;
        int y, m, d;
        if (pdx::python::splitTimestamp(c.d, day, ms) && pdx::python::civilDate(day, y, m, d)) {
            const auto t = static_cast<int>(ms);
            return PyDateTime_FromDateAndTime(y, m, d, t / 3'600'000, t / 60'000 % 60, t / 1000 % 60,
                                              t % 1000 * 1000);
        }
        break;
    }
    }
    // A date or time no Python object holds: the text the export writes.
    return strOf(pdx::python::oddText(c));
}

// ---------------------------------------------------------------------------
// Open tables.

// What a table object and its iterators share: the engine's table (null
// once closed) and, for a table held in memory, its bytes.
struct TableState {
    std::shared_ptr<const pdx::Table> table;
    std::atomic<bool> closed{false};
};

struct Options {
    std::optional<pdx::Password> password;
    int codePage = 0;
    bool salvage = false;

    pdx::OpenOptions engine() const
    {
        pdx::OpenOptions o;
        o.codePage = codePage;
        o.password = password ? &*password : nullptr;
        o.salvage = salvage;
        return o;
    }
};

Options parseOptions(const py::object& password, const py::object& codepage, bool salvage)
{
    Options o;
    o.salvage = salvage;
    if (!password.is_none()) {
        std::string bytes;
        if (py::isinstance<py::bytes>(password))
            bytes = password.cast<std::string>();
        else if (py::isinstance<py::str>(password))
            bytes = password.cast<std::string>(); // UTF-8; the engine spells it in the table's code page
        else
            throw py::type_error("password must be str or bytes");
        o.password.emplace(bytes);
        std::fill(bytes.begin(), bytes.end(), '\0');
    }
    if (!codepage.is_none()) {
        std::string text;
        if (py::isinstance<py::bool_>(codepage))
            throw py::type_error("codepage must be an int or a str");
        if (py::isinstance<py::int_>(codepage))
            text = std::to_string(codepage.cast<long long>());
        else if (py::isinstance<py::str>(codepage))
            text = codepage.cast<std::string>();
        else
            throw py::type_error("codepage must be an int or a str");
        std::string error;
        const std::optional<int> cp = pdx::parseCodePage(text, error);
        if (!cp)
            throw py::value_error(error);
        o.codePage = *cp;
    }
    return o;
}

const char* typeName(pdx::FieldType t)
{
    return pdx::fieldTypeName(t);
}

// The size Paradox shows for a field: an Alpha's or Bytes field's length,
// the part of a blob value kept in the record, a BCD field's decimals; 0
// for the types of fixed size.
int shownSize(const pdx::Field& f)
{
    switch (f.info().sizeRule) {
    case pdx::SizeRule::Length: return f.sizeByte;
    case pdx::SizeRule::Blob: return f.sizeByte >= 10 ? f.sizeByte - 10 : 0;
    case pdx::SizeRule::Scale: return f.sizeByte;
    case pdx::SizeRule::Fixed: return 0;
    }
    return 0;
}

// Kept for the life of the process, as the module's classes are.
py::handle gFieldType;   // collections.namedtuple Field
py::handle gFindingType; // collections.namedtuple Finding

class RecordIterator;

class PyTable {
public:
    explicit PyTable(std::unique_ptr<pdx::Table> t, std::shared_ptr<std::string> db = {},
                     std::shared_ptr<std::string> mb = {})
        : state_(std::make_shared<TableState>())
    {
        // The bytes of a table in memory live as long as the table does,
        // also when an iterator outlives this object.
        pdx::Table* raw = t.release();
        state_->table = std::shared_ptr<const pdx::Table>(raw, [db, mb](const pdx::Table* p) { delete p; });
    }

    std::shared_ptr<const pdx::Table> table() const
    {
        std::shared_ptr<const pdx::Table> t = state_->closed ? nullptr : state_->table;
        if (!t)
            throw py::value_error("the table is closed");
        return t;
    }
    const std::shared_ptr<TableState>& state() const { return state_; }

    void close()
    {
        state_->closed = true;
        state_->table.reset();
    }
    bool closed() const { return state_->closed; }

    py::list fields() const
    {
        py::list out;
        for (const pdx::Field& f : table()->fields())
            out.append(gFieldType(f.name, typeName(f.type), shownSize(f), f.scale()));
        return out;
    }

    // The structure as plain data: names for fields and tables, the rules'
    // values in their text form (as the CSV writes them), None where absent.
    py::dict structure() const
    {
        const auto t = table();
        const std::vector<pdx::Field>& fields = t->fields();
        pdx::TableStructure s;
        {
            py::gil_scoped_release unlocked;
            s = pdx::readStructure(*t);
        }
        const auto fieldName = [&](std::size_t i) { return py::str(i < fields.size() ? fields[i].name : std::string()); };
        const auto fieldNames = [&](const std::vector<std::size_t>& numbers) {
            py::list out;
            for (std::size_t i : numbers)
                out.append(fieldName(i));
            return out;
        };
        const auto tableRef = [](const pdx::TableRef& r) {
            py::dict d;
            d["stored"] = py::str(r.stored);
            d["table"] = r.resolved.empty() ? py::object(py::none()) : py::object(py::str(r.resolved));
            return d;
        };
        const auto ruleValue = [](const std::optional<pdx::RuleValue>& v) -> py::object {
            if (!v || v->blank)
                return py::none();
            return py::str(v->text);
        };
        const auto references = [&](const std::vector<pdx::Reference>& refs, bool child) {
            py::list out;
            for (const pdx::Reference& r : refs) {
                py::dict d;
                d["name"] = py::str(r.name);
                d["table"] = tableRef(r.other);
                d["index"] = r.indexName.empty() ? py::object(py::none()) : py::object(py::str(r.indexName));
                d["update"] = r.update == pdx::UpdateRule::Cascade ? "cascade" : "prohibit";
                d["fields"] = fieldNames(child ? r.childFields : r.masterFields); // this table's
                d["child_fields"] = py::cast(r.childFields);
                d["master_fields"] = py::cast(r.masterFields);
                out.append(d);
            }
            return out;
        };

        py::dict d;
        d["primary_key"] = fieldNames(s.primaryKey);
        if (s.primaryKey.empty()) {
            // A key the header names without its .PX beside it.
            py::list key;
            const int n = std::min<int>(t->keyFieldCount(), static_cast<int>(fields.size()));
            for (int i = 0; i < n; ++i)
                key.append(py::str(fields[static_cast<std::size_t>(i)].name));
            d["primary_key"] = key;
        }
        py::list indexes;
        for (const pdx::SecondaryIndex& ix : s.indexes) {
            py::dict x;
            x["name"] = py::str(ix.name);
            x["file"] = py::str(ix.file);
            py::list xf;
            for (const pdx::IndexField& f : ix.fields)
                xf.append(py::make_tuple(fieldName(f.field), f.descending));
            x["fields"] = xf;
            x["unique"] = ix.unique;
            x["case_insensitive"] = ix.caseInsensitive;
            x["descending"] = ix.descending;
            x["maintained"] = ix.maintained;
            indexes.append(x);
        }
        d["indexes"] = indexes;
        py::dict rules;
        for (const pdx::FieldRules& r : s.rules) {
            py::dict x;
            x["required"] = r.required;
            x["minimum"] = ruleValue(r.minimum);
            x["maximum"] = ruleValue(r.maximum);
            x["default"] = ruleValue(r.defaultValue);
            x["picture"] = r.picture ? py::object(py::str(*r.picture)) : py::object(py::none());
            if (r.lookup) {
                py::dict l;
                l["table"] = tableRef(r.lookup->table);
                l["all_corresponding_fields"] = r.lookup->allCorrespondingFields;
                l["help"] = r.lookup->help;
                x["lookup"] = l;
            } else {
                x["lookup"] = py::none();
            }
            rules[fieldName(r.field)] = x;
        }
        d["rules"] = rules;
        // `fields` names this table's fields of a link; both ends are also
        // given as 0-based field numbers, since the other table is not open.
        d["references"] = references(s.references, true);
        d["dependents"] = references(s.dependents, false);
        d["next_autoincrement"] =
            s.nextAutoIncrement ? py::object(py::int_(*s.nextAutoIncrement)) : py::object(py::none());
        py::list found;
        for (const pdx::Damage& f : s.findings)
            found.append(py::make_tuple(std::string(pdx::damageKindName(f.kind)), f.detail));
        d["findings"] = found;
        return d;
    }

    py::list findings() const
    {
        py::list out;
        for (const pdx::Damage& d : table()->damage())
            out.append(gFindingType(std::string(pdx::damageKindName(d.kind)), d.table, numberOrNone(d.block),
                                    numberOrNone(d.firstRecord), d.recordsLost, textOrNone(d.field), d.detail));
        return out;
    }

    std::uint64_t length() const { return table()->recordCount(); }

    std::string repr() const
    {
        if (closed())
            return "<pdxbrowser.Table (closed)>";
        const auto t = table();
        return "<pdxbrowser.Table " + t->name() + ": " + std::to_string(t->recordCount()) + " records, "
            + std::to_string(t->fields().size()) + " fields>";
    }

    // The fields `columns` names (None: every field), by name or number.
    std::vector<std::size_t> columnsOf(const py::object& columns) const
    {
        const auto t = table();
        const auto& fields = t->fields();
        std::vector<std::size_t> out;
        if (columns.is_none()) {
            for (std::size_t i = 0; i < fields.size(); ++i)
                out.push_back(i);
            return out;
        }
        auto one = [&](const py::handle& c) {
            if (py::isinstance<py::str>(c)) {
                const auto name = c.cast<std::string>();
                for (std::size_t i = 0; i < fields.size(); ++i)
                    if (fields[i].name == name) {
                        out.push_back(i);
                        return;
                    }
                throw py::key_error("no field " + name);
            }
            if (py::isinstance<py::int_>(c) && !py::isinstance<py::bool_>(c)) {
                auto i = c.cast<long long>();
                const auto n = static_cast<long long>(fields.size());
                if (i < 0)
                    i += n;
                if (i < 0 || i >= n)
                    throw py::index_error("field number out of range");
                out.push_back(static_cast<std::size_t>(i));
                return;
            }
            throw py::type_error("a column is a field name or number");
        };
        if (py::isinstance<py::str>(columns))
            one(columns);
        else
            for (const py::handle c : columns)
                one(c);
        return out;
    }

    // [start, stop) as a slice of the records gives it.
    std::pair<std::uint64_t, std::uint64_t> rangeOf(const py::object& start, const py::object& stop) const
    {
        const auto n = static_cast<long long>(table()->recordCount());
        auto at = [n](const py::object& v, long long none) {
            if (v.is_none())
                return none;
            long long i = v.cast<long long>();
            if (i < 0)
                i += n;
            return std::clamp<long long>(i, 0, n);
        };
        const long long a = at(start, 0), b = at(stop, n);
        return {static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(std::max(a, b))};
    }

    py::object toPandas(const py::object& columns, const py::object& start, const py::object& stop) const;

private:
    std::shared_ptr<TableState> state_;
};

// ---------------------------------------------------------------------------
// Iteration: records in batches read without the lock, then made tuples.

// The objects last made for values of up to 1 KiB of a column, by their
// bytes: columns of few distinct values (names, codes, states, memos of a
// few standard texts) make an object once per value instead of once per
// record, as pandas' own CSV reader does. Python's strings, bytes and
// decimals are immutable, so that sharing them is invisible. The keys kept
// are at most 4 MiB a column, for as long as the DataFrame is being made or
// the iterator lives.
class ObjectCache {
public:
    static constexpr std::size_t kMaxBytes = 1024;

    ObjectCache() : slots_(kSlots) {}
    ~ObjectCache()
    {
        for (Slot& s : slots_)
            Py_XDECREF(s.object);
    }
    ObjectCache(const ObjectCache&) = delete;
    ObjectCache& operator=(const ObjectCache&) = delete;

    // A new reference to the object of `bytes`, made by `make` when the
    // cache does not hold it; nullptr when `make` failed.
    template <class Make>
    PyObject* get(std::string_view bytes, Make&& make)
    {
        if (bytes.size() > kMaxBytes || off_)
            return make();
        const std::size_t h = std::hash<std::string_view>{}(bytes);
        Slot& s = slots_[h % kSlots];
        if (s.object && s.hash == h && s.key == bytes) {
            ++hits_;
            Py_INCREF(s.object);
            return s.object;
        }
        // A column of values that seldom repeat (a key) does without.
        if (++misses_ == kTrial && hits_ < kTrial / 2)
            off_ = true;
        PyObject* o = make();
        if (!o)
            return nullptr;
        Py_XDECREF(s.object);
        Py_INCREF(o);
        s.object = o;
        s.hash = h;
        s.key.assign(bytes);
        return o;
    }

private:
    static constexpr std::size_t kSlots = 4096;
    static constexpr std::size_t kTrial = 4096;
    std::size_t hits_ = 0, misses_ = 0;
    bool off_ = false;
    struct Slot {
        std::size_t hash = 0;
        std::string key;
        PyObject* object = nullptr;
    };
    std::vector<Slot> slots_;
};

class RecordIterator {
public:
    RecordIterator(const PyTable& t, std::vector<std::size_t> columns, std::uint64_t from, std::uint64_t to)
        : state_(t.state()), table_(t.table()), reader_(std::make_unique<pdx::TableReader>(*table_)),
          columns_(std::move(columns)), next_(from), stop_(to)
    {
    }

    py::object next()
    {
        if (pos_ == filled_) {
            if (failure_) {
                release();
                std::rethrow_exception(std::exchange(failure_, nullptr));
            }
            if (!reader_ || next_ >= stop_) {
                release();
                throw py::stop_iteration();
            }
            if (state_->closed) {
                release();
                throw py::value_error("the table is closed");
            }
            fill();
            if (filled_ == 0 && failure_) {
                release();
                std::rethrow_exception(std::exchange(failure_, nullptr));
            }
        }
        PyObject* row = rowOf();
        if (!row)
            throw py::error_already_set();
        return py::reinterpret_steal<py::object>(row);
    }

    // The next record of the batch read, without pybind11's call: a new
    // reference; nullptr with no Python error set when the batch is used
    // up (next() reads the next one, ends the iteration or raises what
    // reading found), nullptr with the error set when making a value
    // failed.
    PyObject* nextInBatch()
    {
        return pos_ < filled_ ? rowOf() : nullptr;
    }

private:
    // The tuple of record `pos_` of the batch, moving past it; nullptr
    // with a Python error set when making a value failed.
    PyObject* rowOf()
    {
        const std::size_t nc = columns_.size();
        PyObject* row = PyTuple_New(static_cast<Py_ssize_t>(nc));
        if (!row)
            return nullptr;
        const Cell* cells = batch_.data() + pos_ * nc;
        if (caches_.size() != nc)
            caches_.resize(nc);
        for (std::size_t c = 0; c < nc; ++c) {
            const Cell& cell = cells[c];
            PyObject* o;
            if (cell.kind == CellKind::Text || cell.kind == CellKind::Bcd || cell.kind == CellKind::Bytes) {
                if (!caches_[c])
                    caches_[c] = std::make_unique<ObjectCache>();
                o = caches_[c]->get(cell.text, [&] { return objectOf(cell); });
            } else {
                o = objectOf(cell);
            }
            if (!o) {
                Py_DECREF(row);
                return nullptr;
            }
            PyTuple_SET_ITEM(row, static_cast<Py_ssize_t>(c), o);
        }
        ++pos_;
        return row;
    }

    static constexpr std::uint64_t kBatch = 512;

    void fill()
    {
        const std::size_t nc = columns_.size();
        const auto n = static_cast<std::size_t>(std::min(kBatch, stop_ - next_));
        if (batch_.size() < n * nc)
            batch_.resize(n * nc);
        std::size_t done = 0;
        {
            py::gil_scoped_release unlocked;
            try {
                for (; done < n; ++done) {
                    const std::uint8_t* rec = reader_->record(next_ + done);
                    Cell* cells = batch_.data() + done * nc;
                    for (std::size_t c = 0; c < nc; ++c)
                        pdx::python::readCell(*reader_, rec, columns_[c], cells[c]);
                }
            } catch (...) {
                // The records read before the failure come first.
                failure_ = std::current_exception();
            }
        }
        next_ += done;
        pos_ = 0;
        filled_ = done;
        if (failure_)
            next_ = stop_;
    }

    void release()
    {
        reader_.reset();
        table_.reset();
    }

    std::shared_ptr<TableState> state_;
    std::shared_ptr<const pdx::Table> table_;
    std::unique_ptr<pdx::TableReader> reader_;
    std::vector<std::size_t> columns_;
    std::uint64_t next_, stop_;
    std::vector<Cell> batch_;
    std::vector<std::unique_ptr<ObjectCache>> caches_; // by column, made on a first text, BCD or bytes value
    std::size_t pos_ = 0, filled_ = 0;
    std::exception_ptr failure_;
};

// ---------------------------------------------------------------------------
// to_pandas: columns filled in C++.

// One column of the DataFrame being filled.
struct Column {
    std::size_t field = 0;
    CellKind kind{};
    int intBytes = 0; // Int: 2 or 4
    py::array values; // numbers, booleans, nanoseconds; objects
    py::array mask;   // Int and Bool: true where blank
    void* data = nullptr;     // of `values`, taken with the lock held
    bool* maskData = nullptr; // of `mask`
    bool overflow = false; // Date/Timestamp: a value datetime64[ns] cannot hold
    // Objects of a chunk, made after it is read: UTF-8 or bytes back to
    // back; `ends` one end per record, `present` false for a blank. Two,
    // so that one chunk is read while the objects of the other are made.
    struct Stage {
        std::string staged;
        std::vector<std::size_t> ends;
        std::vector<std::uint8_t> present;
    };
    Stage stages[2];
    std::unique_ptr<ObjectCache> cache;
};

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// Nanoseconds since 1970 of a whole number of milliseconds since 1970, or
// false when datetime64[ns] cannot hold it.
bool nanosOf(std::int64_t msSinceEpoch, std::int64_t& ns)
{
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    if (msSinceEpoch > kLimit || msSinceEpoch <= -kLimit)
        return false;
    ns = msSinceEpoch * 1'000'000;
    return true;
}

void storeCell(Column& col, const Cell& cell, std::size_t row, Column::Stage& stage)
{
    const bool blank = cell.kind == CellKind::Blank;
    switch (col.kind) {
    case CellKind::Int:
        col.maskData[row] = blank;
        if (col.intBytes == 2)
            static_cast<std::int16_t*>(col.data)[row] = blank ? 0 : static_cast<std::int16_t>(cell.i);
        else
            static_cast<std::int32_t*>(col.data)[row] = blank ? 0 : static_cast<std::int32_t>(cell.i);
        return;
    case CellKind::Float:
        static_cast<double*>(col.data)[row] = blank ? std::numeric_limits<double>::quiet_NaN() : cell.d;
        return;
    case CellKind::Bool:
        col.maskData[row] = blank;
        static_cast<bool*>(col.data)[row] = !blank && cell.i != 0;
        return;
    case CellKind::Date:
    case CellKind::Time:
    case CellKind::Timestamp: {
        auto& out = static_cast<std::int64_t*>(col.data)[row];
        out = kNaT;
        if (cell.kind == CellKind::Date) {
            if (cell.i < 1 || cell.i > pdx::python::kLastDay
                || !nanosOf((cell.i - pdx::python::kUnixEpochDay) * pdx::python::kMsPerDay, out))
                col.overflow = true;
        } else if (cell.kind == CellKind::Time) {
            out = cell.i * 1'000'000;
        } else if (cell.kind == CellKind::Timestamp) {
            std::int64_t day = 0, ms = 0;
            if (!pdx::python::splitTimestamp(cell.d, day, ms)
                || !nanosOf((day - pdx::python::kUnixEpochDay) * pdx::python::kMsPerDay + ms, out))
                col.overflow = true;
        }
        return;
    }
    case CellKind::Text:
    case CellKind::Bytes:
    case CellKind::Bcd:
    case CellKind::Blank:
        stage.present.push_back(!blank);
        stage.staged += cell.text;
        stage.ends.push_back(stage.staged.size());
        return;
    }
}

// Makes the objects of the chunk staged in `col` into rows [at, ...) of
// its object array.
void makeObjects(Column& col, Column::Stage& stage, std::size_t at)
{
    auto** data = static_cast<PyObject**>(col.data);
    std::size_t begin = 0;
    for (std::size_t r = 0; r < stage.ends.size(); ++r) {
        const std::size_t end = stage.ends[r];
        PyObject* o;
        if (!stage.present[r]) {
            o = col.kind == CellKind::Text ? gNA : Py_None;
            Py_INCREF(o);
        } else {
            const char* p = stage.staged.data() + begin;
            const auto n = static_cast<Py_ssize_t>(end - begin);
            if (!col.cache)
                col.cache = std::make_unique<ObjectCache>();
            o = col.cache->get(std::string_view(p, end - begin), [&] {
                if (col.kind == CellKind::Text)
                    return PyUnicode_DecodeUTF8(p, n, "replace");
                if (col.kind == CellKind::Bytes)
                    return PyBytes_FromStringAndSize(p, n);
                return decimalOf(p, end - begin);
            });
            if (!o)
                throw py::error_already_set();
        }
        PyObject*& slot = data[at + r];
        Py_XDECREF(slot);
        slot = o;
        begin = end;
    }
    stage.staged.clear();
    stage.ends.clear();
    stage.present.clear();
}

// Python's object arenas, while a DataFrame's objects are made: mapped
// with their pages in place at once instead of a page fault for each page
// as objects first touch it (a fault per 4 KiB costs as much as making the
// objects of the page on a virtual machine). Each arena is still one
// anonymous mapping of the size asked for, so the allocator in place before
// frees it as it frees its own: in place only over an allocator with no
// context of its own (Python's default on Linux, which maps and unmaps),
// and not again while another DataFrame is made on another thread; the
// allocator before comes back at the end unless something else replaced
// this one meanwhile. Held with the interpreter's lock.
class PrefaultedArenas {
public:
    PrefaultedArenas()
    {
        PyObject_GetArenaAllocator(&previous_);
        if (previous_.ctx != nullptr || !previous_.alloc || !previous_.free || previous_.alloc == &allocate)
            return;
        PyObjectArenaAllocator mine{nullptr, &allocate, previous_.free};
        PyObject_SetArenaAllocator(&mine);
        active_ = true;
    }
    ~PrefaultedArenas()
    {
        if (!active_)
            return;
        PyObjectArenaAllocator now{};
        PyObject_GetArenaAllocator(&now);
        if (now.alloc == &allocate)
            PyObject_SetArenaAllocator(&previous_);
    }
    PrefaultedArenas(const PrefaultedArenas&) = delete;
    PrefaultedArenas& operator=(const PrefaultedArenas&) = delete;

private:
    static void* allocate(void*, std::size_t size)
    {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    PyObjectArenaAllocator previous_{};
    bool active_ = false;
};

// pandas' StringArray of an object array of str and pandas.NA only, made
// as pandas' own StringArray._from_sequence makes it: around the array as
// it is, without StringArray()'s pass over every value to check it (each
// value here is known to be a str or NA). Another pandas than 1.x or 2.x
// gets StringArray() itself.
py::object stringArrayOf(const py::module_& pd, const py::array& values)
{
    py::object cls = pd.attr("arrays").attr("StringArray");
    const std::string version = py::str(pd.attr("__version__"));
    if (version.rfind("1.", 0) == 0 || version.rfind("2.", 0) == 0) {
        try {
            py::object backed = py::module_::import("pandas._libs.arrays").attr("NDArrayBacked");
            py::object a = cls.attr("__new__")(cls);
            backed.attr("__init__")(a, values, pd.attr("StringDtype")("storage"_a = "python"));
            return a;
        } catch (const py::error_already_set&) {
            // Not laid out so: the checked way below.
        }
    }
    return cls(values);
}

py::object PyTable::toPandas(const py::object& columns, const py::object& start, const py::object& stop) const
{
    py::module_ pd = py::module_::import("pandas");
    py::module_ np = py::module_::import("numpy");
    if (!gNA)
        gNA = py::object(pd.attr("NA")).release().ptr();
    const std::vector<std::size_t> which = columnsOf(columns);
    const auto [from, to] = rangeOf(start, stop);
    const auto n = static_cast<std::size_t>(to - from);
    const auto t = table();
    const auto& fields = t->fields();

    std::vector<Column> cols(which.size());
    for (std::size_t c = 0; c < which.size(); ++c) {
        Column& col = cols[c];
        const pdx::Field& f = fields[which[c]];
        col.field = which[c];
        col.kind = pdx::python::cellKindOf(f);
        const auto shape = std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)};
        switch (col.kind) {
        case CellKind::Int:
            col.intBytes = f.length == 2 ? 2 : 4;
            col.values = col.intBytes == 2 ? py::array(py::dtype::of<std::int16_t>(), shape)
                                           : py::array(py::dtype::of<std::int32_t>(), shape);
            col.mask = py::array(py::dtype::of<bool>(), shape);
            break;
        case CellKind::Float: col.values = py::array(py::dtype::of<double>(), shape); break;
        case CellKind::Bool:
            col.values = py::array(py::dtype::of<bool>(), shape);
            col.mask = py::array(py::dtype::of<bool>(), shape);
            break;
        case CellKind::Date:
        case CellKind::Time:
        case CellKind::Timestamp: col.values = py::array(py::dtype::of<std::int64_t>(), shape); break;
        // Objects: numpy starts the array with null slots (read as None),
        // each set once when its chunk's objects are made.
        default: col.values = py::array(py::dtype("O"), shape); break;
        }
    }

    for (Column& col : cols) {
        col.data = col.values.mutable_data();
        if (col.kind == CellKind::Int || col.kind == CellKind::Bool)
            col.maskData = static_cast<bool*>(col.mask.mutable_data());
    }

    // Chunks: each read without the lock, on a thread of its own while the
    // objects of the chunk before are made with the lock; the staged text
    // never holds more than two chunks.
    constexpr std::size_t kChunk = 32768;
    pdx::TableReader reader(*t);
    const PrefaultedArenas arenas;
    auto readChunk = [&](std::size_t at, int stage) {
        Cell cell;
        const std::size_t m = std::min(kChunk, n - at);
        for (std::size_t r = 0; r < m; ++r) {
            const std::uint8_t* rec = reader.record(from + at + r);
            for (Column& col : cols) {
                pdx::python::readCell(reader, rec, col.field, cell);
                storeCell(col, cell, at + r, col.stages[stage]);
            }
        }
    };
    if (n > 0) {
        py::gil_scoped_release unlocked;
        readChunk(0, 0);
    }
    for (std::size_t at = 0, k = 0; at < n; at += kChunk, ++k) {
        const int stage = static_cast<int>(k % 2);
        std::exception_ptr failure;
        std::thread ahead;
        if (at + kChunk < n)
            ahead = std::thread([&, next = at + kChunk] {
                try {
                    readChunk(next, 1 - stage);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        auto join = [&] {
            if (ahead.joinable()) {
                py::gil_scoped_release unlocked;
                ahead.join();
            }
        };
        try {
            for (Column& col : cols)
                if (!col.stages[stage].ends.empty())
                    makeObjects(col, col.stages[stage], at);
        } catch (...) {
            join();
            throw;
        }
        join();
        if (failure)
            std::rethrow_exception(failure);
    }

    py::module_ arrays = pd.attr("arrays");
    py::list data;
    for (Column& col : cols) {
        switch (col.kind) {
        case CellKind::Int: data.append(arrays.attr("IntegerArray")(col.values, col.mask)); break;
        case CellKind::Bool: data.append(arrays.attr("BooleanArray")(col.values, col.mask)); break;
        case CellKind::Float: data.append(col.values); break;
        case CellKind::Time: data.append(col.values.attr("view")("m8[ns]")); break;
        case CellKind::Date:
        case CellKind::Timestamp:
            if (!col.overflow) {
                data.append(col.values.attr("view")("M8[ns]"));
            } else {
                // Dates outside what datetime64[ns] holds: the column as
                // Python objects, every value exact.
                py::array objs = np.attr("full")(n, py::none(), "dtype"_a = "object");
                auto** slots = static_cast<PyObject**>(objs.mutable_data());
                RecordIterator it(*this, {col.field}, from, to);
                for (std::size_t r = 0; r < n; ++r) {
                    py::tuple row = it.next();
                    PyObject* o = py::object(row[0]).release().ptr();
                    Py_XDECREF(slots[r]);
                    slots[r] = o;
                }
                data.append(objs);
            }
            break;
        case CellKind::Text: data.append(stringArrayOf(pd, col.values)); break;
        default: data.append(col.values); break;
        }
    }
    py::dict byNumber;
    py::list names;
    for (std::size_t c = 0; c < cols.size(); ++c) {
        byNumber[py::int_(c)] = data[c];
        names.append(fields[cols[c].field].name);
    }
    py::object df = pd.attr("DataFrame")(byNumber, "copy"_a = false);
    df.attr("columns") = names;
    return df;
}

// Opens a table file; a path that names no file but a table of its folder
// ("data/CUSTOMER", as list_tables names it) opens that table.
std::unique_ptr<pdx::Table> openFile(const fs::path& path, const Options& o)
{
    std::error_code ec;
    if (!fs::exists(path, ec) && path.has_filename() && fs::is_directory(path.parent_path().empty() ? "." : path.parent_path(), ec)) {
        const std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
        std::string file;
        try {
            file = pdx::resolveTable(folder, path.filename().string());
        } catch (const pdx::EngineError&) {
            // No such table either: the open says the file is missing.
        }
        if (!file.empty())
            return pdx::Table::open(file, o.engine());
    }
    return pdx::Table::open(path, o.engine());
}

const char* kModuleDoc = R"(Paradox tables (versions 3.0 to 7.x) read into Python and pandas.

    import pdxbrowser
    pdxbrowser.list_tables("data")            # ['CUSTOMER', 'ORDERS']
    with pdxbrowser.open("data/CUSTOMER.DB") as t:
        t.fields                              # [Field(name='Id', type='Long', size=0, decimals=0), ...]
        len(t)                                # records
        for record in t: ...                  # tuples of Python values
        df = t.to_pandas()                    # a pandas DataFrame

Values, record by record: Alpha, Memo and Formatted memo -> str; Short,
Long, Autoincrement -> int; Number, Currency -> float; BCD -> decimal.Decimal
with exactly the field's decimals; Date -> datetime.date; Time ->
datetime.time; Timestamp -> datetime.datetime; Logical -> bool; Bytes,
Binary, OLE and Graphic -> bytes; a blank value -> None. A date or time no
Python object can hold (a damaged value outside the years 1 to 9999) comes
as the text the CSV export writes for it.

DataFrame columns: Short Int16, Long and Autoincrement Int32 (nullable);
Number and Currency float64 (blank: NaN); Logical boolean; Date and
Timestamp datetime64[ns] (blank: NaT; a column with a date datetime64[ns]
cannot hold is an object column of datetime.date / datetime values
instead); Time timedelta64[ns] since midnight; text string (blank: NA);
BCD object of decimal.Decimal; bytes object of bytes (blank: None).

Nothing in the table's folder is ever written or locked. Every failure is
a pdxbrowser.Error of a subclass named after its kind (NeedsPassword,
WrongPassword, NotParadox, Truncated, ...; the kinds of a damaged table
derive from pdxbrowser.Damaged), with the message in English and the
facts as attributes: kind, message, file, field, block, record, records,
path, name, errno (None when a fact does not apply).
)";

} // namespace

PYBIND11_MODULE(pdxbrowser, m)
{
    m.doc() = kModuleDoc;
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI)
        throw py::error_already_set();
    gDecimal = py::object(py::module_::import("decimal").attr("Decimal")).release().ptr();

    py::module_ collections = py::module_::import("collections");
    gFieldType = collections.attr("namedtuple")("Field", std::vector<std::string>{"name", "type", "size", "decimals"},
                                                "module"_a = "pdxbrowser")
                     .release();
    gFieldType.attr("__doc__") =
        "A field: its name; its type ('Alpha', 'Long', 'BCD', ...); its size as Paradox shows it (an Alpha "
        "or Bytes field's length, the part of a blob value kept in the record, a BCD field's decimals; 0 "
        "for the types of fixed size); its decimals (BCD; 0 for the others).";
    gFindingType = collections.attr("namedtuple")(
        "Finding", std::vector<std::string>{"kind", "table", "block", "first_record", "records_lost", "field", "detail"},
        "module"_a = "pdxbrowser")
                       .release();
    gFindingType.attr("__doc__") =
        "What is damaged about a table: the kind ('chain-loop', 'records-cut', 'blob-unreadable', ...), the "
        "table's file, the data block (1-based) and first record concerned (1-based) when known, the "
        "records it costs, the field concerned and the facts in English.";
    m.attr("Field") = gFieldType;
    m.attr("Finding") = gFindingType;

    gErrorClass = PyErr_NewExceptionWithDoc("pdxbrowser.Error",
                                            "Every failure of the engine; a subclass per kind (see kind).",
                                            PyExc_Exception, nullptr);
    PyObject* damaged = PyErr_NewExceptionWithDoc(
        "pdxbrowser.Damaged", "A damaged table: open it with salvage=True to read what can be read.", gErrorClass,
        nullptr);
    if (!gErrorClass || !damaged)
        throw py::error_already_set();
    m.attr("Error") = py::reinterpret_borrow<py::object>(gErrorClass);
    m.attr("Damaged") = py::reinterpret_borrow<py::object>(damaged);
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        const std::string qualified = std::string("pdxbrowser.") + kKinds[i].name;
        gKindClasses[i] = PyErr_NewExceptionWithDoc(qualified.c_str(), kKinds[i].doc,
                                                    kKinds[i].damaged ? damaged : gErrorClass, nullptr);
        if (!gKindClasses[i])
            throw py::error_already_set();
        m.attr(kKinds[i].name) = py::reinterpret_borrow<py::object>(gKindClasses[i]);
    }
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const pdx::EngineError& e) {
            raiseEngineError(e);
        }
    });

    py::class_<RecordIterator> iterator(m, "RecordIterator", "An iterator over records as tuples.");
    iterator.def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](py::handle self) -> py::object {
            const py::detail::value_and_holder vh =
                reinterpret_cast<py::detail::instance*>(self.ptr())->get_value_and_holder();
            if (!vh.holder_constructed())
                throw py::type_error("this RecordIterator was not made by a table");
            return vh.value_ptr<RecordIterator>()->next();
        });
    // Loops and next() call the type's slot: records of the batch already
    // read come straight from it, and only the end of a batch goes through
    // pybind11's __next__ (which reads the next batch, stops or raises).
    auto* iteratorType = reinterpret_cast<PyTypeObject*>(iterator.ptr());
    gSlowNext = iteratorType->tp_iternext;
    iteratorType->tp_iternext = [](PyObject* self) -> PyObject* {
        const py::detail::value_and_holder vh = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
        if (!vh.holder_constructed()) {
            // Made by RecordIterator.__new__ alone: there is nothing to read.
            PyErr_SetString(PyExc_TypeError, "this RecordIterator was not made by a table");
            return nullptr;
        }
        if (PyObject* row = vh.value_ptr<RecordIterator>()->nextInBatch())
            return row;
        if (PyErr_Occurred())
            return nullptr;
        return gSlowNext(self);
    };

    py::class_<PyTable>(m, "Table",
                        "An open table (pdxbrowser.open). A context manager: leaving the block closes its files.")
        .def_property_readonly("fields", &PyTable::fields, "The fields, as Field tuples (name, type, size, decimals).")
        .def_property_readonly("structure", &PyTable::structure,
                               "The table's structure as plain data (a dict): primary_key (field names), indexes "
                               "(name, file, fields as (name, descending), unique, case_insensitive, descending, "
                               "maintained), rules by field name (required, minimum, maximum, default as the CSV's "
                               "text or None, picture, lookup), references and dependents (name, table: {stored, "
                               "table}, index, update: cascade|prohibit, fields (this table's), child_fields, master_fields as 0-based "
                               "numbers), next_autoincrement, findings as (kind, detail).")
        .def_property_readonly("findings", &PyTable::findings,
                               "What is damaged about the table, as Finding tuples: what its open found and, "
                               "opened with salvage=True, what reading found so far.")
        .def_property_readonly("name", [](const PyTable& t) { return t.table()->name(); }, "The table's file name.")
        .def_property_readonly(
            "path",
            [](const PyTable& t) -> py::object {
                const auto& p = t.table()->path();
                return p.empty() ? py::object(py::none()) : py::object(py::str(p.string()));
            },
            "The table's file, None for a table held in memory.")
        .def_property_readonly("code_page", [](const PyTable& t) { return t.table()->codePage(); },
                               "The code page the table's text is read in.")
        .def_property_readonly("closed", &PyTable::closed)
        .def("__len__", &PyTable::length)
        .def("__repr__", &PyTable::repr)
        .def(
            "__iter__",
            [](const PyTable& t) { return RecordIterator(t, t.columnsOf(py::none()), 0, t.table()->recordCount()); },
            "Every record, as a tuple of Python values.")
        .def(
            "records",
            [](const PyTable& t, const py::object& columns, const py::object& start, const py::object& stop) {
                auto cols = t.columnsOf(columns);
                const auto [a, b] = t.rangeOf(start, stop);
                return RecordIterator(t, std::move(cols), a, b);
            },
            "columns"_a = py::none(), "start"_a = py::none(), "stop"_a = py::none(),
            "Records start to stop (as a slice: None for the ends, negative numbers from the end) as tuples of\n"
            "the values of `columns` (field names or numbers; None: every field).")
        .def("to_pandas", &PyTable::toPandas, "columns"_a = py::none(), "start"_a = py::none(),
             "stop"_a = py::none(),
             "The records start to stop (as records()) as a pandas DataFrame of the fields `columns` (None:\n"
             "every field), its columns filled in C++ (see the module's help for the dtypes).")
        .def("close", &PyTable::close, "Closes the table's files; iterators over it stop.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyTable& t, const py::args&) { t.close(); });

    m.def(
        "list_tables",
        [](const fs::path& folder) {
            std::vector<std::string> names;
            {
                py::gil_scoped_release unlocked;
                pdx::checkDatabaseFolder(folder.string());
                names = pdx::listTables(folder.string());
            }
            return names;
        },
        "folder"_a, "The names of the folder's Paradox tables, case folded to order them.");

    m.def(
        "open",
        [](const fs::path& path, const py::object& password, const py::object& codepage, bool salvage) {
            const Options o = parseOptions(password, codepage, salvage);
            std::unique_ptr<pdx::Table> t;
            {
                py::gil_scoped_release unlocked;
                t = openFile(path, o);
            }
            return PyTable(std::move(t));
        },
        "path"_a, "password"_a = py::none(), "codepage"_a = py::none(), "salvage"_a = false,
        "Opens a Paradox table read-only: NAME.DB (with its NAME.MB when it has blob fields), or a table\n"
        "of a folder by its name as list_tables gives it (\"data/CUSTOMER\").\n\n"
        "password: of a protected table (str, or bytes as the table's code page spells it).\n"
        "codepage: read the table's text in this code page instead of its own (932, \"cp1251\", ...).\n"
        "salvage: read every record that can be read instead of failing on damage; the table's\n"
        "findings say what is damaged.");

    m.def(
        "open_bytes",
        [](const py::bytes& db, const py::object& mb, const std::string& name, const py::object& password,
           const py::object& codepage, bool salvage) {
            const Options o = parseOptions(password, codepage, salvage);
            auto dbBytes = std::make_shared<std::string>(db.cast<std::string>());
            std::shared_ptr<std::string> mbBytes;
            if (!mb.is_none())
                mbBytes = std::make_shared<std::string>(mb.cast<py::bytes>().cast<std::string>());
            std::unique_ptr<pdx::Table> t;
            {
                py::gil_scoped_release unlocked;
                std::optional<std::string_view> mbView;
                if (mbBytes)
                    mbView = *mbBytes;
                t = pdx::Table::open(name, *dbBytes, mbView, o.engine());
            }
            return PyTable(std::move(t), dbBytes, mbBytes);
        },
        "db"_a, "mb"_a = py::none(), "name"_a = "TABLE.DB", "password"_a = py::none(), "codepage"_a = py::none(),
        "salvage"_a = false,
        "Opens a table held in memory: `db` the bytes of its .DB, `mb` those of its blob file (None: no\n"
        "blob file), `name` the .DB's name in messages. The other arguments as open().");
}
