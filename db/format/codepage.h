// SPDX-License-Identifier: MIT
// Decoding of table text (Alpha values, memos, field names) from the
// table's code page into UTF-8, and the code pages a user can choose.
//
// A decoder is built once per code page and reused: decoding a value
// allocates nothing beyond growing the caller's output string. Bytes that
// are not valid in the code page (and a multi-byte sequence cut at the end
// of a value) become U+FFFD; decoding never fails. Each decoder counts the
// U+FFFD it writes, and a table has a decoder of its own (counting()), so
// that what did not decode can be said per table.
//
// Every code page the C library's iconv has a converter for is decoded (a
// Windows/DOS number N through CP<N> or IBM<N>, the double-byte pages and a
// few others through their own names). A page without a converter still
// gets a decoder: it reads ASCII and turns every other byte into U+FFFD,
// and says so through known(), so that the caller can tell the user.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdx {

class TextDecoder {
public:
    // The decoder for a code page number (437, 850, 932, 949, 1252 ...).
    // Always a decoder: for a number without a converter, one whose
    // known() is false. Built on first use; safe from any thread.
    static std::shared_ptr<const TextDecoder> forCodePage(int codePage);

    // The code page a table uses, from its header's code-page word and the
    // sort-order name: a non-zero word is the code page (whether or not it
    // can be decoded); 0 is resolved through the sort-order name, and an
    // unknown name gives CP932.
    static int resolveCodePage(int headerCodePage, std::string_view sortOrderName);

    // Every code page forCodePage() decodes, ascending. It asks iconv about
    // every 16-bit number, which takes a noticeable fraction of a second:
    // meant for listings and tests, not for opening a table.
    static std::vector<int> availableCodePages();

    // HP Roman-8 (sort order BLROM800) has no Windows/DOS code-page number.
    // This value stands for it: IBM's number for it (CCSID 1051) moved above
    // the 16-bit range, so that no code-page word in a header can name it.
    static constexpr int kHpRoman8 = 0x10000 + 1051;
    // Windows' number for UTF-8.
    static constexpr int kUtf8 = 65001;

    virtual ~TextDecoder() = default;
    // The code page asked for, also when it is not known.
    int codePage() const { return codePage_; }
    // False when there is no converter for the code page: ASCII bytes read
    // as ASCII, every other byte as U+FFFD.
    bool known() const { return known_; }
    // The iconv converter the decoder was built from ("CP949", "JOHAB"),
    // empty when the code page is not known.
    std::string_view converter() const { return converter_; }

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
    // value goes on after these bytes) a multi-byte sequence cut at the
    // very end is left for the next piece, and `*used` says how many bytes
    // were decoded; a cut sequence is left only after at least one decoded
    // byte, so that each call moves on. Every U+FFFD written is counted in
    // replaced().
    char* writeUtf8(const std::uint8_t* bytes, std::size_t n, char* out, bool more = false,
                    std::size_t* used = nullptr) const
    {
        std::uint64_t replaced = 0;
        char* end = decode(bytes, n, out, more, used, replaced);
        if (replaced != 0)
            replaced_.fetch_add(replaced, std::memory_order_relaxed);
        return end;
    }

    // writeUtf8() without counting in replaced(): the U+FFFD written are
    // added to `replaced` instead.
    virtual char* decode(const std::uint8_t* bytes, std::size_t n, char* out, bool more, std::size_t* used,
                         std::uint64_t& replaced) const = 0;

    // The U+FFFD this decoder has written: bytes of no character in its
    // code page (or every byte other than ASCII when it is not known).
    std::uint64_t replaced() const { return replaced_.load(std::memory_order_relaxed); }

    // A decoder of its own for one table: decodes as `shared` does and
    // counts only what it decodes itself in replaced(), so that a table can
    // tell how much of its text did not decode.
    static std::shared_ptr<const TextDecoder> counting(std::shared_ptr<const TextDecoder> shared);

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
    TextDecoder(int cp, bool known, std::string converter)
        : codePage_(cp), known_(known), converter_(std::move(converter))
    {
    }
    bool asciiIdentity_ = false;
    bool quoteOnlyFromQuote_ = false;

private:
    int codePage_;
    bool known_;
    std::string converter_;
    mutable std::atomic<std::uint64_t> replaced_{0};
};

// A code page given by a user (a command-line option): a number ("1251"),
// or a name, case-insensitive, with or without '-', '_' and spaces:
// "cp1251", "windows-1251", "ibm866", "dos866", "shift_jis", "sjis",
// "gbk", "gb2312", "euc-kr", "uhc", "big5", "johab", "tis-620", "koi8-r",
// "koi8-u", "iso-8859-N", "latin1", "macintosh", "ascii", "utf-8",
// "hp-roman8". Returns the code page, or nothing when the text names no
// code page or one without a converter; `error` then says which and why.
std::optional<int> parseCodePage(std::string_view text, std::string& error);

// A code page a user is offered by name, with its caption (UTF-8).
struct CodePageChoice {
    int codePage;
    const char* caption;
};

// The common code pages in the order they are offered: Japanese, the
// Chinese and Korean pages, the Windows pages of Europe and the Middle
// East, the DOS pages 437, 850 and 866.
std::span<const CodePageChoice> commonCodePages();

} // namespace pdx
