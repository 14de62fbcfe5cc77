// CSV export: streams a table through one large buffer.
#include "csv.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "value.h"

namespace pdx {

namespace {

constexpr std::size_t kFlushAt = 256 * 1024;
constexpr std::uint64_t kProgressEvery = 16384;

class Output {
public:
    Output(int fd, const std::string& name) : fd_(fd), name_(name) { buf_.reserve(kFlushAt + 64 * 1024); }

    std::string& buffer() { return buf_; }

    void flushIfFull()
    {
        if (buf_.size() >= kFlushAt)
            flush();
    }

    void flush()
    {
        const char* p = buf_.data();
        std::size_t left = buf_.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(), name_ + ": write failed");
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        buf_.clear();
    }

private:
    int fd_;
    const std::string& name_;
    std::string buf_;
};

} // namespace

void appendQuoted(std::string_view text, std::string& out)
{
    out += '"';
    std::size_t start = 0;
    for (;;) {
        const std::size_t q = text.find('"', start);
        if (q == std::string_view::npos) {
            out.append(text.substr(start));
            break;
        }
        out.append(text.substr(start, q + 1 - start));
        out += '"';
        start = q + 1;
    }
    out += '"';
}

void writeCsv(Table& table, int fd, const std::string& outName, const Progress& progress)
{
    Output o(fd, outName);
    std::string& out = o.buffer();
    const auto& fields = table.fields();
    const std::size_t nf = fields.size();

    out += "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < nf; ++i) {
        if (i > 0)
            out += ',';
        appendQuoted(fields[i].name, out);
    }
    out += "\r\n";

    // Quoting is decided per field once, not per value.
    std::vector<bool> quoted(nf);
    for (std::size_t i = 0; i < nf; ++i)
        quoted[i] = isQuotedType(fields[i].type);

    const std::uint64_t total = table.recordCount();
    std::uint64_t done = 0;
    std::uint64_t nextReport = kProgressEvery;
    std::string value;
    const std::uint32_t recordSize = table.recordSize();

    table.forEachBlock([&](const std::uint8_t* recs, std::uint32_t count) {
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint8_t* rec = recs + std::size_t(r) * recordSize;
            for (std::size_t i = 0; i < nf; ++i) {
                if (i > 0)
                    out += ',';
                if (!formatValue(table, rec, i, value))
                    continue;
                if (quoted[i])
                    appendQuoted(value, out);
                else
                    out += value;
            }
            out += "\r\n";
            o.flushIfFull();
        }
        done += count;
        if (progress && done >= nextReport) {
            progress(done, total);
            nextReport = done + kProgressEvery;
        }
        return true;
    });
    o.flush();
    if (progress)
        progress(done, total);
}

} // namespace pdx
