// SPDX-License-Identifier: MIT
#include "output/result_rows.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "files/error.h"
#include "files/i18n.h"
#include "files/new_file.h"
#include "format/value_text.h"

namespace pdx {

namespace {

constexpr std::size_t kChunk = std::size_t(1) << 20;

void writeOut(int fd, const std::string& bytes, const std::string& name)
{
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), name);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

const char* lineEndOf(LineEnd e)
{
    switch (e) {
    case LineEnd::Lf: return "\n";
    case LineEnd::Cr: return "\r";
    case LineEnd::CrLf: break;
    }
    return "\r\n";
}

// Whether a text value of this column is written as the CSV export writes
// the field's: dates, times, timestamps and BCD unquoted.
bool plainText(const ResultColumn& c)
{
    return c.kind
        && (*c.kind == ValueKind::Date || *c.kind == ValueKind::Time || *c.kind == ValueKind::Timestamp
            || *c.kind == ValueKind::Bcd);
}

} // namespace

CsvResult writeResultCsv(ResultRows& rows, int fd, const std::string& outName, const CsvOptions& options)
{
    TextEncoder encoder(options.encoding, options.strict);
    const std::vector<ResultColumn>& columns = rows.columns();
    const char* lineEnd = lineEndOf(options.lineEnd);
    std::string out, line;
    if (options.byteOrderMark)
        out += encoder.byteOrderMark();
    if (options.headerLine) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i)
                line += options.separator;
            appendQuoted(columns[i].name, line);
        }
        line += lineEnd;
        encoder.append(line, out);
    }
    char buf[64];
    while (rows.next()) {
        line.clear();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i)
                line += options.separator;
            const SqlValue v = rows.value(i);
            switch (v.kind) {
            case SqlValue::Kind::Null: break;
            case SqlValue::Kind::Integer:
                if (columns[i].kind == ValueKind::Logical && (v.integer == 0 || v.integer == 1))
                    line += v.integer ? "TRUE" : "FALSE";
                else
                    line.append(buf, text::writeInt(v.integer, buf));
                break;
            case SqlValue::Kind::Real: line.append(buf, text::writeDouble(v.real, buf)); break;
            case SqlValue::Kind::Text:
                if (plainText(columns[i]))
                    line.append(v.data, v.size);
                else
                    appendQuoted(std::string_view(v.data, v.size), line);
                break;
            case SqlValue::Kind::Blob: {
                line += '"';
                const std::size_t at = line.size();
                line.resize(at + 2 * v.size);
                text::writeHex(reinterpret_cast<const std::uint8_t*>(v.data), v.size, line.data() + at);
                line += '"';
                break;
            }
            }
        }
        line += lineEnd;
        encoder.append(line, out);
        if (out.size() >= kChunk) {
            writeOut(fd, out, outName);
            out.clear();
        }
    }
    writeOut(fd, out, outName);
    return CsvResult{encoder.replaced()};
}

CsvResult writeResultText(ResultRows& rows, const OutputTarget& target, const CsvOptions& options)
{
    target.refuseTaken();
    const std::string& path = target.path();
    const auto nested = [&](int fd) {
        try {
            return writeResultCsv(rows, fd, path, options);
        } catch (const EngineError&) {
            throw;
        } catch (...) {
            std::throw_with_nested(EngineError(EngineError::Kind::WriteTable,
                trf("cannot write the table to \"%s\"", {path}), EngineError::Facts{path, {}, 0, 0, 0}));
        }
    };
    const auto cannotWrite = [&](int e) {
        return EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path, std::strerror(e)}),
            EngineError::Facts{path, {}, e, 0, 0});
    };
    if (FileDescriptor stream = target.openStream()) {
        // A device or a FIFO takes the text as it comes.
        const CsvResult r = nested(stream.get());
        if (stream.close() != 0)
            throw cannotWrite(errno);
        return r;
    }
    const std::unique_ptr<NewFile> out = target.newFile();
    const CsvResult r = nested(out->fd());
    if (const int e = out->sync())
        throw cannotWrite(e);
    target.publish(*out);
    return r;
}

} // namespace pdx
