// SPDX-License-Identifier: MIT
#include "output/export_xlsx.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "files/error.h"
#include "files/i18n.h"
#include "format/codepage.h"
#include "files/names.h"
#include "files/new_file.h"
#include "format/value.h"
#include "format/value_text.h"
#include "output/text_output.h"

namespace pdx {

namespace {

// The functions of libxlsxwriter the export calls.
#define PDX_XLSX_FUNCTIONS(X) \
    X(workbook_new_opt) \
    X(workbook_add_format) \
    X(workbook_add_worksheet) \
    X(workbook_close) \
    X(lxw_workbook_free) \
    X(format_set_bold) \
    X(format_set_num_format) \
    X(worksheet_set_column) \
    X(worksheet_freeze_panes) \
    X(worksheet_autofilter) \
    X(worksheet_write_string) \
    X(worksheet_write_number) \
    X(worksheet_write_boolean) \
    X(lxw_strerror)

// libxlsxwriter is loaded when the first workbook is made, not when the
// program starts: with the libraries it brings (zlib, minizip, libcrypto)
// it added about 4 ms to every start of pdxexport, whatever the format.
struct Xlsxwriter {
#define PDX_XLSX_POINTER(name) decltype(&::name) name = nullptr;
    PDX_XLSX_FUNCTIONS(PDX_XLSX_POINTER)
#undef PDX_XLSX_POINTER

    Xlsxwriter()
    {
        void* lib = ::dlopen(PDX_XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            unavailable(::dlerror());
        const auto load = [&](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(lib, name));
            if (!f)
                unavailable(::dlerror());
        };
#define PDX_XLSX_LOAD(name) load(name, #name);
        PDX_XLSX_FUNCTIONS(PDX_XLSX_LOAD)
#undef PDX_XLSX_LOAD
        // The library stays loaded for the rest of the run.
    }

    [[noreturn]] static void unavailable(const char* why)
    {
        throw std::runtime_error(trf("workbooks cannot be written: the library %s cannot be used (%s)",
                                     {PDX_XLSXWRITER_SONAME, why ? why : tr("unknown")}));
    }
};

// Loaded at the first call; a failure is thrown again at the next.
const Xlsxwriter& xl()
{
    static const Xlsxwriter lib;
    return lib;
}

constexpr std::uint64_t kProgressEvery = 16384;
constexpr std::size_t kSheetNameMax = 31;
constexpr std::size_t kTextMax = 32767;
// Day numbers (1 = 0001-01-01) of Excel's day 0 (1899-12-30) and of the
// first day it shows right (1900-03-01, serial 61).
constexpr std::int64_t kExcelEpoch = 693594;
constexpr std::int64_t kExcelFirstDay = 693655;
constexpr double kMsPerDay = 86400000.0;

// Byte length of the first `chars` UTF-8 characters of s (all of it when
// shorter).
std::size_t utf8Prefix(std::string_view s, std::size_t chars)
{
    std::size_t i = 0;
    for (std::size_t c = 0; i < s.size(); ++c) {
        if (c == chars)
            return i;
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

std::size_t utf8Length(std::string_view s)
{
    std::size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

[[noreturn]] void failed(const std::string& path, const char* what, lxw_error e)
{
    throw std::runtime_error(path + ": " + tr(what) + ": " + xl().lxw_strerror(e));
}

void check(const std::string& path, const char* what, lxw_error e)
{
    if (e != LXW_NO_ERROR)
        failed(path, what, e);
}

// A stream that takes everything and keeps nothing.
FILE* nowhere()
{
    static FILE* const sink = [] {
        cookie_io_functions_t io{};
        io.write = [](void*, const char*, std::size_t n) -> ssize_t { return static_cast<ssize_t>(n); };
        return ::fopencookie(nullptr, "w", io);
    }();
    return sink;
}

// While it lives, libxlsxwriter's own lines ("[ERROR]...", "[WARNING]..."),
// which it prints on the stream `stderr` before it returns the failure
// that the export reports in its own words, go nowhere. The C stream is
// swapped, not the descriptor 2: the export runs on one thread and prints
// nothing of its own meanwhile (its progress is printed with quiet()
// paused), and nothing else of the process loses its output.
class QuietLibrary {
public:
    QuietLibrary() : saved_(stderr)
    {
        if (FILE* sink = nowhere())
            stderr = sink;
    }
    ~QuietLibrary() { stderr = saved_; }
    QuietLibrary(const QuietLibrary&) = delete;
    QuietLibrary& operator=(const QuietLibrary&) = delete;

    // Runs `f` with standard error back.
    template <class F>
    void paused(F&& f)
    {
        FILE* const sink = stderr;
        stderr = saved_;
        try {
            f();
        } catch (...) {
            stderr = sink;
            throw;
        }
        stderr = sink;
    }

private:
    FILE* saved_;
};

// 15 significant digits hold the decimal `digits` exactly.
bool fitsDouble(std::string_view digits)
{
    std::size_t first = std::string_view::npos, last = 0, n = 0;
    for (std::size_t i = 0; i < digits.size(); ++i)
        if (digits[i] >= '1' && digits[i] <= '9') {
            if (first == std::string_view::npos)
                first = i;
            last = i;
        }
    if (first == std::string_view::npos)
        return true;
    for (std::size_t i = first; i <= last; ++i)
        n += digits[i] >= '0' && digits[i] <= '9';
    return n <= 15;
}

} // namespace

std::string sheetName(std::string_view name, std::vector<std::string>& taken)
{
    std::string base;
    for (char c : name)
        base.push_back(std::strchr("[]:*?/\\", c) && c != 0 ? '_' : c);
    if (!base.empty() && base.front() == '\'')
        base.front() = '_';
    if (!base.empty() && base.back() == '\'')
        base.back() = '_';
    if (base.empty())
        base = "Sheet";
    const auto isTaken = [&](const std::string& n) {
        const std::string l = lowerAscii(n);
        return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return lowerAscii(t) == l; });
    };
    std::string candidate = base.substr(0, utf8Prefix(base, kSheetNameMax));
    for (int n = 2; isTaken(candidate); ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        candidate = base.substr(0, utf8Prefix(base, kSheetNameMax - suffix.size()));
        if (!candidate.empty() && candidate.back() == '\'')
            candidate.back() = '_';
        candidate += suffix;
    }
    if (candidate.back() == '\'')
        candidate.back() = '_';
    taken.push_back(candidate);
    return candidate;
}

// The folder of the library's temporary files: hidden, beside the
// workbook's hidden file, only for its owner; gone when this is (the
// library removes each of its files right after making it), and on a signal
// of protectFileWrites().
struct XlsxScratch {
    XlsxScratch(const OutputFolder& in, const std::string& base) : dir(in.fd())
    {
        for (int attempt = 0;; ++attempt) {
            const MakingName making;
            name = hiddenTemporaryName(dir, base);
            goes = RemoveOnSignal::folder(dir, name);
            if (::mkdirat(dir, name.c_str(), 0700) == 0)
                break;
            const int e = errno;
            goes.release();
            if (e != EEXIST || attempt == 100) {
                name.clear();
                throw EngineError(EngineError::Kind::CannotCreate,
                    trf("cannot create a temporary folder in \"%s\": %s", {in.path(), std::strerror(e)}),
                    EngineError::Facts{in.path(), {}, e, 0, 0});
            }
        }
        path = in.pathOf(name) + "/";
    }
    ~XlsxScratch()
    {
        if (!name.empty())
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    XlsxScratch(const XlsxScratch&) = delete;
    XlsxScratch& operator=(const XlsxScratch&) = delete;

    int dir;
    std::string name, path;
    RemoveOnSignal goes;
};

XlsxExport::XlsxExport(const OutputTarget& target, const XlsxOptions& options)
    : target_(target), path_(target.path()), options_(options)
{
    target_.refuseTaken();
    xl(); // the library, before any file is made
    file_ = std::make_unique<PathOutput>(target_); // libxlsxwriter writes it by its name
    scratch_ = std::make_unique<XlsxScratch>(file_->folder(), target_.fileName());
    const std::string& path = path_;
    const std::string& hidden = file_->path();
    if (options_.recordsPerSheet == 0 || options_.recordsPerSheet > 1048575)
        options_.recordsPerSheet = 1048575;
    lxw_workbook_options o{};
    o.constant_memory = LXW_TRUE;
    o.use_zip64 = LXW_TRUE;
    o.tmpdir = scratch_->path.data();
    QuietLibrary quiet;
    wb_ = xl().workbook_new_opt(hidden.c_str(), &o);
    if (!wb_)
        throw std::runtime_error(trf("%s: cannot start the workbook", {path}));
    const auto format = [&]() {
        lxw_format* f = xl().workbook_add_format(wb_);
        if (!f)
            failed(path, N_("cannot add a cell format"), LXW_ERROR_MEMORY_MALLOC_FAILED);
        return f;
    };
    bold_ = format();
    xl().format_set_bold(bold_);
    currency_ = format();
    xl().format_set_num_format(currency_, "#,##0.00");
    date_ = format();
    xl().format_set_num_format(date_, "yyyy-mm-dd");
    time_ = format();
    xl().format_set_num_format(time_, "hh:mm:ss");
    timestamp_ = format();
    xl().format_set_num_format(timestamp_, "yyyy-mm-dd hh:mm:ss");
    for (int scale = 0; scale <= 32; ++scale) {
        lxw_format* f = format();
        xl().format_set_num_format(f, scale == 0 ? "0" : ("0." + std::string(static_cast<std::size_t>(scale), '0')).c_str());
        bcd_.push_back(f);
    }
}

XlsxExport::~XlsxExport()
{
    // Not closed: the workbook is dropped unwritten; the hidden file and
    // the library's temporary files go.
    if (wb_) {
        QuietLibrary quiet;
        xl().lxw_workbook_free(wb_);
    }
}

void XlsxExport::addTable(const Table& table, std::string_view name, const Progress& progress)
{
    try {
        target_.refuseReads(readFilesOf(table));
    } catch (...) {
        refused_ = true;
        throw;
    }
    const std::vector<Field>& fields = table.fields();
    const std::uint64_t total = table.recordCount();
    const TextDecoder& decoder = table.decoder();
    const std::string base(name);
    const lxw_col_t lastCol = static_cast<lxw_col_t>(fields.empty() ? 0 : fields.size() - 1);

    QuietLibrary quiet;
    const auto report = [&](std::uint64_t n, std::uint64_t of) {
        if (progress)
            quiet.paused([&] { progress(n, of); });
    };
    lxw_worksheet* ws = nullptr;
    std::uint64_t sheetIndex = 0;
    int part = 1;
    lxw_row_t row = 0;
    // A new sheet for the records from `first` on.
    const auto newSheet = [&](std::uint64_t first) {
        std::string sheet;
        if (sheetIndex == 0) {
            sheet = sheetName(base, sheets_);
        } else {
            // The next "NAME (k)" that no sheet has, k counting on.
            std::string candidate;
            do {
                ++part;
                const std::string suffix = " (" + std::to_string(part) + ")";
                candidate = base.substr(0, utf8Prefix(base, kSheetNameMax - suffix.size())) + suffix;
            } while (std::any_of(sheets_.begin(), sheets_.end(),
                [&](const std::string& t) { return lowerAscii(t) == lowerAscii(candidate); }));
            sheet = sheetName(candidate, sheets_);
        }
        ++sheetIndex;
        ws = xl().workbook_add_worksheet(wb_, sheet.c_str());
        if (!ws)
            throw std::runtime_error(trf("%s: cannot add the sheet \"%s\"", {path_, sheet}));
        worksheets_.push_back(ws);
        const std::uint64_t rows = std::min<std::uint64_t>(total - first, options_.recordsPerSheet);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Field& f = fields[i];
            double width;
            switch (f.info().kind) {
            case ValueKind::Text: width = f.info().blob != BlobForm::None ? 40 : std::clamp<double>(f.length, 6, 50); break;
            case ValueKind::Date: width = 11; break;
            case ValueKind::Time: width = 9; break;
            case ValueKind::Timestamp: width = 19; break;
            case ValueKind::Logical: width = 7; break;
            case ValueKind::Bcd: width = 20; break;
            case ValueKind::Binary: width = 18; break;
            default: width = f.info().gridChars ? f.info().gridChars : 12; break;
            }
            width = std::max(width, std::min<double>(50, static_cast<double>(utf8Length(f.name)) + 2));
            check(path_, N_("cannot size a column"),
                xl().worksheet_set_column(ws, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), width, nullptr));
            check(path_, N_("cannot write a cell"),
                xl().worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), f.name.c_str(), bold_));
        }
        xl().worksheet_freeze_panes(ws, 1, 0);
        if (!fields.empty())
            check(path_, N_("cannot set the filter"),
                xl().worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(rows), lastCol));
        row = 0;
    };
    newSheet(0);

    std::string text;
    char buf[64];
    TableReader reader(table);
    const std::size_t blocks = reader.blockCount();
    std::uint64_t done = 0, nextReport = kProgressEvery;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint32_t count = 0;
        const std::uint8_t* recs = reader.block(b, count, blocks);
        for (std::uint32_t r = 0; r < count; ++r) {
            if (row == options_.recordsPerSheet)
                newSheet(done);
            ++row;
            const std::uint8_t* rec = recs + std::size_t(r) * table.recordSize();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const Field& f = fields[i];
                const FieldTypeInfo& t = f.info();
                const lxw_col_t col = static_cast<lxw_col_t>(i);
                const std::uint8_t* raw = rec + f.offset;
                lxw_error e = LXW_NO_ERROR;
                const auto putText = [&](const std::uint8_t* bytes, std::size_t n) {
                    text.clear();
                    decoder.appendUtf8(bytes, n, text);
                    const std::size_t keep = utf8Prefix(text, kTextMax);
                    if (keep < text.size()) {
                        text.resize(keep);
                        ++cut_;
                    }
                    return xl().worksheet_write_string(ws, row, col, text.c_str(), nullptr);
                };
                const auto putBinary = [&](std::uint64_t n) {
                    const int k = std::snprintf(buf, sizeof buf, "(binary %llu bytes)", static_cast<unsigned long long>(n));
                    return xl().worksheet_write_string(ws, row, col, std::string(buf, static_cast<std::size_t>(k)).c_str(), nullptr);
                };
                if (t.blob != BlobForm::None) {
                    if (reader.blobLength(rec, i) == 0)
                        continue;
                    std::string_view v = reader.blob(rec, i);
                    if (t.kind == ValueKind::Text) {
                        if (t.blob == BlobForm::RichText)
                            v = formattedMemoText(v);
                        e = putText(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
                    } else {
                        e = putBinary(v.size());
                    }
                } else {
                    switch (t.kind) {
                    case ValueKind::Text: {
                        const void* nul = std::memchr(raw, 0, f.length);
                        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw)
                                                  : f.length;
                        if (n)
                            e = putText(raw, n);
                        break;
                    }
                    case ValueKind::Binary:
                        if (!isBlank(raw, f.length))
                            e = putBinary(f.length);
                        break;
                    case ValueKind::Integer:
                        if (f.length == 2 ? (raw[0] | raw[1]) != 0 : (raw[0] | raw[1] | raw[2] | raw[3]) != 0)
                            e = xl().worksheet_write_number(ws, row, col,
                                f.length == 2 ? text::decodeInt16(raw) : text::decodeInt32(raw), nullptr);
                        break;
                    case ValueKind::Double:
                        if (!isBlank(raw, 8)) {
                            const double d = text::decodeDouble(raw);
                            if (std::isfinite(d)) {
                                e = xl().worksheet_write_number(ws, row, col, d,
                                    t.type == FieldType::Currency ? currency_ : nullptr);
                            } else {
                                *text::writeDouble(d, buf) = '\0';
                                e = xl().worksheet_write_string(ws, row, col, buf, nullptr);
                            }
                        }
                        break;
                    case ValueKind::Logical:
                        if (raw[0] != 0)
                            e = xl().worksheet_write_boolean(ws, row, col, (raw[0] ^ 0x80) != 0, nullptr);
                        break;
                    case ValueKind::Bcd:
                        if (!isBlankBcd(raw)) {
                            char* end = text::writeBcd(raw, f.scale(), buf);
                            *end = '\0';
                            if (fitsDouble(std::string_view(buf, static_cast<std::size_t>(end - buf))))
                                e = xl().worksheet_write_number(ws, row, col, std::strtod(buf, nullptr),
                                    bcd_[static_cast<std::size_t>(std::clamp(f.scale(), 0, 32))]);
                            else
                                e = xl().worksheet_write_string(ws, row, col, buf, nullptr);
                        }
                        break;
                    case ValueKind::Date:
                        if (raw[0] | raw[1] | raw[2] | raw[3]) {
                            const std::int32_t days = text::decodeInt32(raw);
                            if (days >= kExcelFirstDay) {
                                e = xl().worksheet_write_number(ws, row, col, static_cast<double>(days - kExcelEpoch), date_);
                            } else {
                                *text::writeDate(days, buf) = '\0';
                                e = xl().worksheet_write_string(ws, row, col, buf, nullptr);
                            }
                        }
                        break;
                    case ValueKind::Time:
                        if (raw[0] | raw[1] | raw[2] | raw[3]) {
                            const std::int32_t ms = text::decodeInt32(raw);
                            if (ms >= 0 && ms < 86400000) {
                                e = xl().worksheet_write_number(ws, row, col, ms / kMsPerDay, time_);
                            } else {
                                *text::writeTime(ms, buf) = '\0';
                                e = xl().worksheet_write_string(ws, row, col, buf, nullptr);
                            }
                        }
                        break;
                    case ValueKind::Timestamp:
                        if (!isBlank(raw, 8)) {
                            const double ms = text::decodeDouble(raw);
                            const double days = ms / kMsPerDay;
                            if (std::isfinite(days) && days >= kExcelFirstDay && days < 3652062) {
                                // Whole milliseconds, as the CSV shows them.
                                const double serial = (std::round(ms) - kExcelEpoch * kMsPerDay) / kMsPerDay;
                                e = xl().worksheet_write_number(ws, row, col, serial, timestamp_);
                            } else {
                                *text::writeTimestamp(ms, buf) = '\0';
                                e = xl().worksheet_write_string(ws, row, col, buf, nullptr);
                            }
                        }
                        break;
                    }
                }
                if (e != LXW_NO_ERROR)
                    failed(path_, N_("cannot write a cell"), e);
            }
            if (++done >= nextReport && progress) {
                report(done, total);
                nextReport = done + kProgressEvery;
            }
        }
        reader.checkBlockWhole(b);
    }
    // Records read from a table rewritten meanwhile may mix two states.
    table.verifyUnchanged();
    report(done, total);
}

void XlsxExport::addRows(ResultRows& rows, std::string_view name)
{
    const std::vector<ResultColumn>& cols = rows.columns();
    const std::string base(name);
    QuietLibrary quiet;
    lxw_worksheet* ws = nullptr;
    int part = 1;
    lxw_row_t row = 0;
    const auto newSheet = [&] {
        std::string sheet;
        if (!ws) {
            sheet = sheetName(base, sheets_);
        } else {
            std::string candidate;
            do {
                ++part;
                const std::string suffix = " (" + std::to_string(part) + ")";
                candidate = base.substr(0, utf8Prefix(base, kSheetNameMax - suffix.size())) + suffix;
            } while (std::any_of(sheets_.begin(), sheets_.end(),
                [&](const std::string& t) { return lowerAscii(t) == lowerAscii(candidate); }));
            sheet = sheetName(candidate, sheets_);
        }
        ws = xl().workbook_add_worksheet(wb_, sheet.c_str());
        if (!ws)
            throw std::runtime_error(trf("%s: cannot add the sheet \"%s\"", {path_, sheet}));
        worksheets_.push_back(ws);
        for (std::size_t i = 0; i < cols.size(); ++i)
            check(path_, N_("cannot write a cell"),
                xl().worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), cols[i].name.c_str(), bold_));
        xl().worksheet_freeze_panes(ws, 1, 0);
        row = 0;
    };
    newSheet();
    std::string text;
    char buf[64];
    while (rows.next()) {
        if (row == options_.recordsPerSheet)
            newSheet();
        ++row;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const lxw_col_t col = static_cast<lxw_col_t>(i);
            const SqlValue v = rows.value(i);
            lxw_error e = LXW_NO_ERROR;
            switch (v.kind) {
            case SqlValue::Kind::Null: break;
            case SqlValue::Kind::Integer:
                if (cols[i].kind == ValueKind::Logical && (v.integer == 0 || v.integer == 1))
                    e = xl().worksheet_write_boolean(ws, row, col, v.integer != 0, nullptr);
                else
                    e = xl().worksheet_write_number(ws, row, col, static_cast<double>(v.integer), nullptr);
                break;
            case SqlValue::Kind::Real:
                if (std::isfinite(v.real)) {
                    e = xl().worksheet_write_number(ws, row, col, v.real, nullptr);
                } else {
                    *text::writeDouble(v.real, buf) = '\0';
                    e = xl().worksheet_write_string(ws, row, col, buf, nullptr);
                }
                break;
            case SqlValue::Kind::Text: {
                text.assign(v.data, v.size);
                const std::size_t keep = utf8Prefix(text, kTextMax);
                if (keep < text.size()) {
                    text.resize(keep);
                    ++cut_;
                }
                e = xl().worksheet_write_string(ws, row, col, text.c_str(), nullptr);
                break;
            }
            case SqlValue::Kind::Blob: {
                const int k = std::snprintf(buf, sizeof buf, "(binary %llu bytes)", static_cast<unsigned long long>(v.size));
                e = xl().worksheet_write_string(ws, row, col, std::string(buf, static_cast<std::size_t>(k)).c_str(), nullptr);
                break;
            }
            }
            check(path_, N_("cannot write a cell"), e);
        }
    }
}

void XlsxExport::close()
{
    lxw_workbook* wb = wb_;
    wb_ = nullptr;
    if (refused_) {
        QuietLibrary quiet;
        xl().lxw_workbook_free(wb);
        throw std::logic_error(path_ + ": the output was refused");
    }
    // In this mode the library writes each sheet's rows to a temporary
    // file of its own and never looks whether that write failed (a full
    // disk, a file-size limit): the rows that did not fit would be missing
    // from a workbook that seems whole. The files are looked at here.
    for (lxw_worksheet* ws : worksheets_) {
        FILE* rows = ws->optimize_tmpfile;
        if (rows && (std::fflush(rows) != 0 || std::ferror(rows))) {
            const int why = errno;
            QuietLibrary quiet;
            xl().lxw_workbook_free(wb);
            throw EngineError(EngineError::Kind::CannotWrite,
                trf("cannot write \"%s\": %s", {path_, std::strerror(why ? why : EIO)}),
                EngineError::Facts{path_, {}, why ? why : EIO, 0, 0});
        }
    }
    lxw_error e;
    {
        QuietLibrary quiet;
        errno = 0;
        e = xl().workbook_close(wb);
    }
    // The library says why only on standard error, and it copies the
    // sheets through temporary files without looking whether the writes
    // failed: an errno that only a failed write leaves fails the workbook
    // too, whatever the library returned.
    const int why = errno;
    const bool writeFailed = why == EFBIG || why == ENOSPC || why == EDQUOT || why == EIO;
    if (e != LXW_NO_ERROR || writeFailed) {
        if (writeFailed)
            throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path_, std::strerror(why)}),
                EngineError::Facts{path_, {}, why, 0, 0});
        failed(path_, N_("cannot write the workbook"), e);
    }
    file_->finish();
}

} // namespace pdx
