// SPDX-License-Identifier: MIT
#include "output/export_xlsx.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "files/error.h"
#include "files/i18n.h"
#include "format/codepage.h"
#include "format/double_text.h"
#include "files/names.h"
#include "format/value.h"
#include "format/value_text.h"
#include "output/text_output.h"
#include "output/zip_writer.h"

namespace pdx {

namespace {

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

// zlib's level for the workbook's parts. Measured on a sheet's XML of
// 9.8 MB (20,000 records of bench/gentable): level 1 2.16 MB in 468 million
// instructions of zlib, level 2 1.98 MB in 455 million, level 3 1.92 MB in
// 516 million, level 6 (zlib's default) about 4 times the time of level 2.
// Level 2 is the fastest and smaller than level 1.
constexpr int kZipLevel = 2;

// The cell formats (their index in styles.xml's cellXfs).
enum Style : int {
    kPlain = 0,
    kBold = 1,
    kCurrency = 2,
    kDate = 3,
    kTime = 4,
    kTimestamp = 5,
    kBcd = 6, // + the field's scale, 0 to 32
};
constexpr int kBcdScales = 33;

constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kPackageRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";

template <std::size_t N>
inline char* put(char* p, const char (&s)[N])
{
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

inline char* put(char* p, std::string_view s)
{
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// What a byte of text needs in XML: 0 nothing, 1 an entity, 2 the escape
// _xHHHH_ (a control character, which XML 1.0 cannot hold; Excel reads the
// escape as the character), 3 a look at the bytes after it (U+FFFE and
// U+FFFF, which XML 1.0 cannot hold either).
constexpr std::array<std::uint8_t, 256> kXmlClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[static_cast<std::size_t>(c)] = c == '\t' || c == '\n' ? 0 : 2;
    t['&'] = t['<'] = t['>'] = 1;
    t[0xEF] = 3;
    return t;
}();

// White space as C's isspace() in the "C" locale.
inline bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Longest XML form of n bytes of text.
constexpr std::size_t escapedMax(std::size_t n)
{
    return 7 * n;
}

char* putHex4(char* p, unsigned v)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    *p++ = '_';
    *p++ = 'x';
    for (int shift = 12; shift >= 0; shift -= 4)
        *p++ = kHex[(v >> shift) & 0xF];
    *p++ = '_';
    return p;
}

// `s` as XML character data (also fit for a quoted attribute when `quotes`).
char* putEscaped(char* p, const char* s, std::size_t n, bool quotes = false)
{
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && kXmlClass[static_cast<unsigned char>(s[j])] == 0 && !(quotes && (s[j] == '"' || s[j] == '\'')))
            ++j;
        std::memcpy(p, s + i, j - i);
        p += j - i;
        if (j == n)
            break;
        const unsigned char c = static_cast<unsigned char>(s[j]);
        i = j + 1;
        switch (quotes && (c == '"' || c == '\'') ? 4 : kXmlClass[c]) {
        case 1: p = c == '&' ? put(p, "&amp;") : c == '<' ? put(p, "&lt;") : put(p, "&gt;"); break;
        case 2: p = putHex4(p, c); break;
        case 3:
            if (j + 2 < n && static_cast<unsigned char>(s[j + 1]) == 0xBF &&
                (static_cast<unsigned char>(s[j + 2]) == 0xBE || static_cast<unsigned char>(s[j + 2]) == 0xBF)) {
                p = putHex4(p, static_cast<unsigned char>(s[j + 2]) == 0xBE ? 0xFFFEu : 0xFFFFu);
                i = j + 3;
            } else {
                *p++ = static_cast<char>(c);
            }
            break;
        default: p = c == '"' ? put(p, "&quot;") : put(p, "&apos;"); break;
        }
    }
    return p;
}

std::string escaped(std::string_view s, bool quotes = false)
{
    std::string out(escapedMax(s.size()), '\0');
    out.resize(static_cast<std::size_t>(putEscaped(out.data(), s.data(), s.size(), quotes) - out.data()));
    return out;
}

// The column letters of the 0-based column `i`: A ... Z, AA ...
std::string columnName(std::size_t i)
{
    std::string s;
    for (std::size_t n = i + 1; n > 0; n = (n - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// A column width as the sheet's XML holds it: a width in characters of the
// default font (Calibri 11, 7 pixels a digit) with its 5 pixels of padding,
// in 1/256ths of a character.
double xmlWidth(double width)
{
    width = std::max(width, 1.0);
    const double w = (std::floor(width * 7 + 0.5) + 5) / 7;
    return std::floor(w * 256) / 256;
}

std::string shortest(double v)
{
    char buf[text::kDoubleMax];
    return std::string(buf, text::writeShortestDouble(v, buf));
}

// The workbook's fixed parts.

std::string stylesXml()
{
    std::string numFmts, xfs;
    int formats = 0, xfCount = 0;
    const auto numFmt = [&](int id, std::string_view code) {
        numFmts += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + std::string(code) + "\"/>";
        ++formats;
    };
    const auto xf = [&](int numFmtId, int fontId) {
        xfs += "<xf numFmtId=\"" + std::to_string(numFmtId) + "\" fontId=\"" + std::to_string(fontId) +
               "\" fillId=\"0\" borderId=\"0\" xfId=\"0\"" + (numFmtId ? " applyNumberFormat=\"1\"" : "") +
               (fontId ? " applyFont=\"1\"" : "") + "/>";
        ++xfCount;
    };
    xf(0, 0);
    xf(0, 1);
    xf(4, 0); // #,##0.00, one of Excel's own
    numFmt(164, "yyyy-mm-dd");
    xf(164, 0);
    numFmt(165, "hh:mm:ss");
    xf(165, 0);
    numFmt(166, "yyyy-mm-dd hh:mm:ss");
    xf(166, 0);
    int next = 167;
    for (int scale = 0; scale < kBcdScales; ++scale) {
        if (scale == 0 || scale == 2) { // 0 and 0.00: Excel's own
            xf(scale == 0 ? 1 : 2, 0);
            continue;
        }
        numFmt(next, "0." + std::string(static_cast<std::size_t>(scale), '0'));
        xf(next++, 0);
    }
    return std::string(kXmlHead) + "<styleSheet xmlns=\"" + kMainNs + "\"><numFmts count=\"" + std::to_string(formats) +
           "\">" + numFmts +
           "</numFmts><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"" + std::to_string(xfCount) + "\">" + xfs + "</cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
           "</styleSheet>";
}

std::string packageRels()
{
    return std::string(kXmlHead) + "<Relationships xmlns=\"" + kPackageRelNs + "\"><Relationship Id=\"rId1\" Type=\"" +
           kRelNs + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
}

// The cells of one sheet's row, written into the zip entry.
class Row {
public:
    Row(ZipWriter& zip, const std::vector<std::string>& columns) : zip_(zip), columns_(columns) {}

    void begin(std::uint64_t row)
    {
        rowLen_ = static_cast<std::size_t>(text::writeInt(static_cast<std::int64_t>(row), row_) - row_);
        char* p = zip_.room(32);
        p = put(p, "<row r=\"");
        p = put(p, std::string_view(row_, rowLen_));
        p = put(p, "\">");
        zip_.commit(p);
    }
    void end()
    {
        char* p = zip_.room(8);
        zip_.commit(put(p, "</row>"));
    }

    // A number cell of the number's text.
    void number(std::size_t col, int style, const char* text, std::size_t n)
    {
        char* p = start(zip_.room(64 + n), col, style);
        p = put(p, "><v>");
        p = put(p, std::string_view(text, n));
        zip_.commit(put(p, "</v></c>"));
    }
    void integer(std::size_t col, int style, std::int64_t v)
    {
        char buf[text::kIntMax];
        number(col, style, buf, static_cast<std::size_t>(text::writeInt(v, buf) - buf));
    }
    void real(std::size_t col, int style, double v)
    {
        char buf[text::kDoubleMax];
        number(col, style, buf, static_cast<std::size_t>(text::writeShortestDouble(v, buf) - buf));
    }
    void boolean(std::size_t col, bool v)
    {
        char* p = start(zip_.room(64), col, kPlain);
        p = put(p, " t=\"b\"><v>");
        *p++ = v ? '1' : '0';
        zip_.commit(put(p, "</v></c>"));
    }
    // A text cell. Text ends at a NUL, which XML cannot hold (the
    // workbooks of earlier versions, written through a C library, ended it
    // there too, and the values stay as they were); empty text makes no
    // cell.
    void text(std::size_t col, int style, const char* s, std::size_t n)
    {
        if (const void* nul = std::memchr(s, 0, n))
            n = static_cast<std::size_t>(static_cast<const char*>(nul) - s);
        if (n == 0)
            return;
        char* p = start(zip_.room(96 + escapedMax(n)), col, style);
        p = put(p, " t=\"inlineStr\"><is><t");
        // Leading or trailing white space stays.
        if (isSpace(s[0]) || isSpace(s[n - 1]))
            p = put(p, " xml:space=\"preserve\"");
        *p++ = '>';
        p = putEscaped(p, s, n);
        zip_.commit(put(p, "</t></is></c>"));
    }

private:
    char* start(char* p, std::size_t col, int style)
    {
        p = put(p, "<c r=\"");
        p = put(p, columns_[col]);
        p = put(p, std::string_view(row_, rowLen_));
        *p++ = '"';
        if (style != kPlain) {
            p = put(p, " s=\"");
            p = text::writeInt(style, p);
            *p++ = '"';
        }
        return p;
    }

    ZipWriter& zip_;
    const std::vector<std::string>& columns_;
    char row_[text::kIntMax];
    std::size_t rowLen_ = 0;
};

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

XlsxExport::XlsxExport(const OutputTarget& target, const XlsxOptions& options)
    : target_(target), path_(target.path()), options_(options)
{
    target_.refuseTaken();
    if (options_.recordsPerSheet == 0 || options_.recordsPerSheet > 1048575)
        options_.recordsPerSheet = 1048575;
    file_ = std::make_unique<PathOutput>(target_);
    fd_ = ::open(file_->path().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path_, std::strerror(e)}),
            EngineError::Facts{path_, {}, e, 0, 0});
    }
    ZipOptions zo;
    zo.level = kZipLevel;
    zip_ = std::make_unique<ZipWriter>(fd_, path_, zo);
    zip_->add("_rels/.rels", packageRels());
    zip_->add("xl/styles.xml", stylesXml());
}

XlsxExport::~XlsxExport()
{
    // Not closed: the workbook is dropped unwritten; the hidden file goes.
    zip_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

void XlsxExport::beginSheet(const std::vector<std::string>& names,
                            const std::vector<double>& widths, const std::string& filter)
{
    while (columns_.size() < std::max(names.size(), widths.size()))
        columns_.push_back(columnName(columns_.size()));
    const bool first = sheets_.size() == 1;
    std::string head = std::string(kXmlHead) + "<worksheet xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">";
    if (!filter.empty())
        head += "<dimension ref=\"" + filter + "\"/>";
    head += std::string("<sheetViews><sheetView") + (first ? " tabSelected=\"1\"" : "") +
            " workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
            "<selection pane=\"bottomLeft\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    if (!widths.empty()) {
        head += "<cols>";
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            head += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + shortest(xmlWidth(widths[i])) +
                    "\" customWidth=\"1\"/>";
        }
        head += "</cols>";
    }
    head += "<sheetData>";
    filters_.push_back(filter);
    zip_->begin("xl/worksheets/sheet" + std::to_string(sheets_.size()) + ".xml", true);
    inSheet_ = true;
    zip_->write(head);
    Row row(*zip_, columns_);
    row.begin(1);
    for (std::size_t i = 0; i < names.size(); ++i)
        row.text(i, kBold, names[i].data(), names[i].size());
    row.end();
}

void XlsxExport::endSheet()
{
    inSheet_ = false;
    std::string tail = "</sheetData>";
    if (!filters_.back().empty())
        tail += "<autoFilter ref=\"" + filters_.back() + "\"/>";
    tail += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
    zip_->write(tail);
    zip_->end();
}

void XlsxExport::endSheetAfterFailure() noexcept
{
    if (!inSheet_)
        return;
    try {
        endSheet();
    } catch (...) {
        // The write failure that ended the export is the one reported.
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

    std::vector<std::string> names;
    std::vector<double> widths;
    for (const Field& f : fields) {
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
        widths.push_back(std::max(width, std::min<double>(50, static_cast<double>(utf8Length(f.name)) + 2)));
        names.push_back(f.name);
    }
    const std::string lastCol = columnName(fields.empty() ? 0 : fields.size() - 1);

    std::uint64_t sheetIndex = 0;
    int part = 1;
    std::uint64_t row = 0;
    // A new sheet for the records from `first` on.
    const auto newSheet = [&](std::uint64_t first) {
        if (inSheet_)
            endSheet();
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
        const std::uint64_t rows = std::min<std::uint64_t>(total - first, options_.recordsPerSheet);
        beginSheet(names, widths, fields.empty() ? std::string() : "A1:" + lastCol + std::to_string(rows + 1));
        row = 0;
    };

    try {
        newSheet(0);
        Row cells(*zip_, columns_);
        char buf[64];
        TableReader reader(table);
        const std::size_t blocks = reader.blockCount();
        std::uint64_t done = 0, nextReport = kProgressEvery;
        const auto putText = [&](std::size_t col, const std::uint8_t* bytes, std::size_t n) {
            if (scratch_.size() < 3 * n)
                scratch_.resize(3 * n);
            std::size_t len = static_cast<std::size_t>(decoder.writeUtf8(bytes, n, scratch_.data()) - scratch_.data());
            if (len > kTextMax) {
                const std::size_t keep = utf8Prefix(std::string_view(scratch_.data(), len), kTextMax);
                if (keep < len) {
                    len = keep;
                    ++cut_;
                }
            }
            cells.text(col, kPlain, scratch_.data(), len);
        };
        const auto putBinary = [&](std::size_t col, std::uint64_t n) {
            const int k = std::snprintf(buf, sizeof buf, "(binary %llu bytes)", static_cast<unsigned long long>(n));
            cells.text(col, kPlain, buf, static_cast<std::size_t>(k));
        };
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint32_t count = 0;
            const std::uint8_t* recs = reader.block(b, count, blocks);
            for (std::uint32_t r = 0; r < count; ++r) {
                if (row == options_.recordsPerSheet)
                    newSheet(done);
                ++row;
                cells.begin(row + 1);
                const std::uint8_t* rec = recs + std::size_t(r) * table.recordSize();
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    const Field& f = fields[i];
                    const FieldTypeInfo& t = f.info();
                    const std::uint8_t* raw = rec + f.offset;
                    if (t.blob != BlobForm::None) {
                        if (reader.blobLength(rec, i) == 0)
                            continue;
                        std::string_view v = reader.blob(rec, i);
                        if (t.kind == ValueKind::Text) {
                            if (t.blob == BlobForm::RichText)
                                v = formattedMemoText(v);
                            putText(i, reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
                        } else {
                            putBinary(i, v.size());
                        }
                        continue;
                    }
                    switch (t.kind) {
                    case ValueKind::Text: {
                        const void* nul = std::memchr(raw, 0, f.length);
                        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw)
                                                  : f.length;
                        if (n)
                            putText(i, raw, n);
                        break;
                    }
                    case ValueKind::Binary:
                        if (!isBlank(raw, f.length))
                            putBinary(i, f.length);
                        break;
                    case ValueKind::Integer:
                        if (f.length == 2 ? (raw[0] | raw[1]) != 0 : (raw[0] | raw[1] | raw[2] | raw[3]) != 0)
                            cells.integer(i, kPlain, f.length == 2 ? text::decodeInt16(raw) : text::decodeInt32(raw));
                        break;
                    case ValueKind::Double:
                        if (!isBlank(raw, 8)) {
                            const double d = text::decodeDouble(raw);
                            if (std::isfinite(d)) {
                                cells.real(i, t.type == FieldType::Currency ? kCurrency : kPlain, d);
                            } else {
                                const char* end = text::writeDouble(d, buf);
                                cells.text(i, kPlain, buf, static_cast<std::size_t>(end - buf));
                            }
                        }
                        break;
                    case ValueKind::Logical:
                        if (raw[0] != 0)
                            cells.boolean(i, (raw[0] ^ 0x80) != 0);
                        break;
                    case ValueKind::Bcd:
                        if (!isBlankBcd(raw)) {
                            char* end = text::writeBcd(raw, f.scale(), buf);
                            *end = '\0';
                            const std::size_t n = static_cast<std::size_t>(end - buf);
                            if (fitsDouble(std::string_view(buf, n)))
                                cells.real(i, kBcd + std::clamp(f.scale(), 0, kBcdScales - 1), std::strtod(buf, nullptr));
                            else
                                cells.text(i, kPlain, buf, n);
                        }
                        break;
                    case ValueKind::Date:
                        if (raw[0] | raw[1] | raw[2] | raw[3]) {
                            const std::int32_t days = text::decodeInt32(raw);
                            if (days >= kExcelFirstDay) {
                                cells.integer(i, kDate, days - kExcelEpoch);
                            } else {
                                const char* end = text::writeDate(days, buf);
                                cells.text(i, kPlain, buf, static_cast<std::size_t>(end - buf));
                            }
                        }
                        break;
                    case ValueKind::Time:
                        if (raw[0] | raw[1] | raw[2] | raw[3]) {
                            const std::int32_t ms = text::decodeInt32(raw);
                            if (ms >= 0 && ms < 86400000) {
                                cells.real(i, kTime, ms / kMsPerDay);
                            } else {
                                const char* end = text::writeTime(ms, buf);
                                cells.text(i, kPlain, buf, static_cast<std::size_t>(end - buf));
                            }
                        }
                        break;
                    case ValueKind::Timestamp:
                        if (!isBlank(raw, 8)) {
                            const double ms = text::decodeDouble(raw);
                            const double days = ms / kMsPerDay;
                            if (std::isfinite(days) && days >= kExcelFirstDay && days < 3652062) {
                                // Whole milliseconds, as the CSV shows them.
                                cells.real(i, kTimestamp, (std::round(ms) - kExcelEpoch * kMsPerDay) / kMsPerDay);
                            } else {
                                const char* end = text::writeTimestamp(ms, buf);
                                cells.text(i, kPlain, buf, static_cast<std::size_t>(end - buf));
                            }
                        }
                        break;
                    }
                }
                cells.end();
                if (++done >= nextReport && progress) {
                    progress(done, total);
                    nextReport = done + kProgressEvery;
                }
            }
            reader.checkBlockWhole(b);
        }
        // Records read from a table rewritten meanwhile may mix two states.
        table.verifyUnchanged();
        endSheet();
        if (progress)
            progress(done, total);
    } catch (...) {
        // The sheet keeps the rows before the failure.
        endSheetAfterFailure();
        throw;
    }
}

void XlsxExport::addRows(ResultRows& rows, std::string_view name)
{
    const std::vector<ResultColumn>& cols = rows.columns();
    const std::string base(name);
    std::vector<std::string> names;
    for (const ResultColumn& c : cols)
        names.push_back(c.name);
    int part = 1;
    bool any = false;
    std::uint64_t row = 0;
    const auto newSheet = [&] {
        if (inSheet_)
            endSheet();
        std::string sheet;
        if (!any) {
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
        any = true;
        beginSheet(names, {}, {});
        row = 0;
    };
    try {
        newSheet();
        Row cells(*zip_, columns_);
        char buf[64];
        while (rows.next()) {
            if (row == options_.recordsPerSheet)
                newSheet();
            ++row;
            cells.begin(row + 1);
            for (std::size_t i = 0; i < cols.size(); ++i) {
                const SqlValue v = rows.value(i);
                switch (v.kind) {
                case SqlValue::Kind::Null: break;
                case SqlValue::Kind::Integer:
                    if (cols[i].kind == ValueKind::Logical && (v.integer == 0 || v.integer == 1))
                        cells.boolean(i, v.integer != 0);
                    else if (v.integer > -(std::int64_t(1) << 53) && v.integer < (std::int64_t(1) << 53))
                        cells.integer(i, kPlain, v.integer);
                    else // the double a cell holds
                        cells.real(i, kPlain, static_cast<double>(v.integer));
                    break;
                case SqlValue::Kind::Real:
                    if (std::isfinite(v.real)) {
                        cells.real(i, kPlain, v.real);
                    } else {
                        const char* end = text::writeDouble(v.real, buf);
                        cells.text(i, kPlain, buf, static_cast<std::size_t>(end - buf));
                    }
                    break;
                case SqlValue::Kind::Text: {
                    std::size_t n = v.size;
                    const std::size_t keep = n > kTextMax ? utf8Prefix(std::string_view(v.data, n), kTextMax) : n;
                    if (keep < n) {
                        n = keep;
                        ++cut_;
                    }
                    cells.text(i, kPlain, v.data, n);
                    break;
                }
                case SqlValue::Kind::Blob: {
                    const int k = std::snprintf(buf, sizeof buf, "(binary %llu bytes)", static_cast<unsigned long long>(v.size));
                    cells.text(i, kPlain, buf, static_cast<std::size_t>(k));
                    break;
                }
                }
            }
            cells.end();
        }
        endSheet();
    } catch (...) {
        endSheetAfterFailure();
        throw;
    }
}

void XlsxExport::close()
{
    if (refused_)
        throw std::logic_error(path_ + ": the output was refused");
    if (inSheet_)
        endSheet();
    if (sheets_.empty()) {
        // A workbook holds at least one sheet.
        sheets_.push_back("Sheet1");
        beginSheet({}, {}, {});
        endSheet();
    }
    std::string sheets, names, rels, types;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        sheets += "<sheet name=\"" + escaped(sheets_[i], true) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        if (!filters_[i].empty()) {
            // 'NAME'!$A$1:$Q$4, an apostrophe of the name doubled.
            std::string quoted = "'";
            for (char c : sheets_[i])
                quoted += c == '\'' ? std::string("''") : std::string(1, c);
            const std::string& f = filters_[i];
            const std::size_t colon = f.find(':');
            const auto absolute = [](std::string_view ref) {
                const std::size_t digit = ref.find_first_of("0123456789");
                return "$" + std::string(ref.substr(0, digit)) + "$" + std::string(ref.substr(digit));
            };
            names += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) +
                     "\" hidden=\"1\">" + escaped(quoted + "'!" + absolute(std::string_view(f).substr(0, colon)) + ":" +
                                                  absolute(std::string_view(f).substr(colon + 1))) +
                     "</definedName>";
        }
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        types += "<Override PartName=\"/xl/worksheets/sheet" + n +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    const std::string stylesId = "rId" + std::to_string(sheets_.size() + 1);
    zip_->add("xl/workbook.xml",
        std::string(kXmlHead) + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
            "\"><workbookPr/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
            "windowHeight=\"9660\"/></bookViews><sheets>" + sheets + "</sheets>" +
            (names.empty() ? std::string() : "<definedNames>" + names + "</definedNames>") +
            "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>");
    zip_->add("xl/_rels/workbook.xml.rels",
        std::string(kXmlHead) + "<Relationships xmlns=\"" + kPackageRelNs + "\">" + rels + "<Relationship Id=\"" +
            stylesId + "\" Type=\"" + kRelNs + "/styles\" Target=\"styles.xml\"/></Relationships>");
    zip_->add("[Content_Types].xml",
        std::string(kXmlHead) +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>" +
            types + "</Types>");
    zip_->finish();
    zip_.reset();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int e = errno;
        throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path_, std::strerror(e)}),
            EngineError::Facts{path_, {}, e, 0, 0});
    }
    file_->finish();
}

} // namespace pdx
