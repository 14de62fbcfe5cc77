// Decoding of table text (Alpha values, memos, field names) from the
// table's code page into UTF-8.
//
// A decoder is built once per code page and reused: decoding a value
// allocates nothing beyond growing the caller's output string. Bytes that
// are not valid in the code page (and a double-byte sequence cut at the end
// of a value) become U+FFFD; decoding never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pdx {

class TextDecoder {
public:
    // The decoder for a Windows/DOS code page number (437, 850, 932, 1252 ...).
    // Unknown or unavailable code pages fall back to CP932.
    static std::shared_ptr<const TextDecoder> forCodePage(int codePage);

    // The code page a table uses, from its header's code-page word and the
    // sort-order name: a non-zero word wins; 0 is resolved through the
    // sort-order name; anything unknown is CP932.
    static int resolveCodePage(int headerCodePage, std::string_view sortOrderName);

    // HP Roman-8 (sort order BLROM800) has no Windows/DOS code-page number.
    // This value stands for it: IBM's number for it (CCSID 1051) moved above
    // the 16-bit range, so that no code-page word in a header can name it.
    static constexpr int kHpRoman8 = 0x10000 + 1051;

    virtual ~TextDecoder() = default;
    int codePage() const { return codePage_; }

    // Appends the UTF-8 form of `bytes` to `out`.
    void appendUtf8(const std::uint8_t* bytes, std::size_t n, std::string& out) const
    {
        const std::size_t at = out.size();
        out.resize(at + 3 * n);
        char* end = writeUtf8(bytes, n, out.data() + at);
        out.resize(static_cast<std::size_t>(end - out.data()));
    }

    // Writes the UTF-8 form of `bytes` at `out`, which has room for 3 * n
    // bytes (no byte takes more), and returns the end. With `more` (the
    // value goes on after these bytes) a lead byte of a double-byte code
    // page at the very end is left for the next piece, and `*used` says how
    // many bytes were decoded.
    virtual char* writeUtf8(const std::uint8_t* bytes, std::size_t n, char* out, bool more = false,
                            std::size_t* used = nullptr) const = 0;

    // True when the bytes 0x00-0x7F stand for themselves (ASCII), so that
    // text made only of them needs no decoding.
    bool asciiIsIdentity() const { return asciiIdentity_; }
    // True when a '"' in decoded text can only come from a byte 0x22 on its
    // own: text without that byte needs no quote doubling in CSV.
    bool quoteOnlyFromQuote() const { return quoteOnlyFromQuote_; }

    std::string toUtf8(std::string_view bytes) const
    {
        std::string s;
        appendUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), s);
        return s;
    }

protected:
    explicit TextDecoder(int cp) : codePage_(cp) {}
    bool asciiIdentity_ = false;
    bool quoteOnlyFromQuote_ = false;

private:
    int codePage_;
};

} // namespace pdx
