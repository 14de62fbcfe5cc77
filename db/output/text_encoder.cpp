// SPDX-License-Identifier: MIT
#include "output/text_encoder.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "files/i18n.h"
#include "format/codepage.h"
#include "format/codepage_units.h"
#include "output/unit_transcoder.h"

namespace pdx {

namespace {

// Code point -> CP932 bytes (one byte below 0x100, else lead << 8 | trail),
// 0 where CP932 has no form. U+0000 is written by the ASCII path.
std::vector<std::uint16_t> buildCp932Table()
{
    std::vector<std::uint16_t> table(0x10000, 0);
    const auto decoder = TextDecoder::forCodePage(932);
    char buf[16];
    // The single character `bytes` decode to, or 0 for none / more than one.
    const auto decodeOne = [&](const std::uint8_t* bytes, std::size_t n) -> char32_t {
        char* end = decoder->writeUtf8(bytes, n, buf);
        const auto* u = reinterpret_cast<const std::uint8_t*>(buf);
        const std::size_t len = static_cast<std::size_t>(end - buf);
        char32_t c;
        std::size_t k;
        if (len == 0)
            return 0;
        if (u[0] < 0x80) {
            c = u[0];
            k = 1;
        } else if ((u[0] & 0xE0) == 0xC0) {
            c = u[0] & 0x1Fu;
            k = 2;
        } else if ((u[0] & 0xF0) == 0xE0) {
            c = u[0] & 0x0Fu;
            k = 3;
        } else {
            return 0; // outside the BMP: CP932 has none
        }
        if (len != k)
            return 0;
        for (std::size_t i = 1; i < k; ++i)
            c = (c << 6) | (u[i] & 0x3Fu);
        return c == 0xFFFD ? 0 : c;
    };
    for (unsigned b = 0x80; b < 0x100; ++b) {
        const std::uint8_t one = static_cast<std::uint8_t>(b);
        const char32_t c = decodeOne(&one, 1);
        if (c >= 0x80 && table[c] == 0)
            table[c] = static_cast<std::uint16_t>(b);
    }
    const auto leads = [&](unsigned from, unsigned to) {
        for (unsigned lead = from; lead <= to; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (trail == 0x7F)
                    continue;
                const std::uint8_t two[2] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
                const char32_t c = decodeOne(two, 2);
                if (c >= 0x80 && table[c] == 0)
                    table[c] = static_cast<std::uint16_t>(lead << 8 | trail);
            }
    };
    // Where several byte pairs give one character, the first here wins.
    leads(0x81, 0x86);
    leads(0x88, 0x9F);
    leads(0xE0, 0xEA);
    leads(0x87, 0x87);
    leads(0xFA, 0xFC);
    leads(0xED, 0xEE);
    leads(0xEB, 0xEC);
    leads(0xEF, 0xF9);
    return table;
}

const std::uint16_t* cp932Table()
{
    static const std::vector<std::uint16_t> table = buildCp932Table();
    return table.data();
}

// True when the 8 bytes at p are all ASCII.
inline bool ascii8(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
}

} // namespace

const char* encodingName(TextEncoding e)
{
    switch (e) {
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Cp932: return "CP932";
    case TextEncoding::Utf16Le: return "UTF-16LE";
    }
    return "?";
}

UnmappableCharacter::UnmappableCharacter(char32_t c, TextEncoding e)
    : std::runtime_error([&] {
          char code[16];
          std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
          return trf("the character %s cannot be written in %s", {code, encodingName(e)});
      }()),
      c_(c)
{
}

TextEncoder::TextEncoder(TextEncoding e, bool strict) : enc_(e), strict_(strict)
{
    if (e == TextEncoding::Cp932)
        cp932_ = cp932Table();
}

std::string_view TextEncoder::byteOrderMark() const
{
    switch (enc_) {
    case TextEncoding::Utf8: return "\xEF\xBB\xBF";
    case TextEncoding::Utf16Le: return "\xFF\xFE";
    case TextEncoding::Cp932: return "";
    }
    return "";
}

char* TextEncoder::unmappable(char32_t c, char* out)
{
    if (strict_)
        throw UnmappableCharacter(c, enc_);
    ++replaced_;
    *out++ = '?';
    return out;
}

char* TextEncoder::encode(const char* in, std::size_t n, char* out)
{
    if (enc_ == TextEncoding::Utf8) {
        std::memcpy(out, in, n);
        return out + n;
    }
    const auto* u = reinterpret_cast<const std::uint8_t*>(in);
    std::size_t i = 0;
    while (i < n) {
        if (enc_ == TextEncoding::Cp932) {
            while (i + 8 <= n && ascii8(in + i)) {
                std::memcpy(out, in + i, 8);
                out += 8;
                i += 8;
            }
            if (i == n)
                break;
        }
        const std::uint8_t b = u[i];
        char32_t c;
        std::size_t k;
        if (b < 0x80) {
            c = b;
            k = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1Fu;
            k = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0Fu;
            k = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07u;
            k = 4;
        } else {
            c = 0xFFFD; // not the start of a character: the decoder writes none such
            k = 1;
        }
        if (k > 1) {
            if (i + k > n) {
                c = 0xFFFD;
                k = n - i;
            } else {
                for (std::size_t j = 1; j < k; ++j)
                    c = (c << 6) | (u[i + j] & 0x3Fu);
            }
        }
        i += k;
        if (enc_ == TextEncoding::Utf16Le) {
            if (c >= 0x10000) {
                const char32_t v = c - 0x10000;
                const char32_t hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
                *out++ = static_cast<char>(hi & 0xFF);
                *out++ = static_cast<char>(hi >> 8);
                *out++ = static_cast<char>(lo & 0xFF);
                *out++ = static_cast<char>(lo >> 8);
            } else {
                *out++ = static_cast<char>(c & 0xFF);
                *out++ = static_cast<char>(c >> 8);
            }
            continue;
        }
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
        const std::uint16_t m = c < 0x10000 ? cp932_[c] : 0;
        if (m == 0) {
            out = unmappable(c, out);
        } else if (m < 0x100) {
            *out++ = static_cast<char>(m);
        } else {
            *out++ = static_cast<char>(m >> 8);
            *out++ = static_cast<char>(m & 0xFF);
        }
    }
    return out;
}

void TextEncoder::append(std::string_view text, std::string& out)
{
    const std::size_t at = out.size();
    out.resize(at + growth() * text.size());
    char* end = encode(text.data(), text.size(), out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// ---------------------------------------------------------------- units

UnitTranscoder::UnitTranscoder(const TextDecoder& decoder, TextEncoding e)
{
    TextEncoder encoder(e, false);
    // What one unit gives through UTF-8: its bytes and their number, or 0
    // when it has a U+FFFD or a '?' for a character the encoding lacks, or
    // more than two bytes.
    const auto through = [&](const std::uint8_t* unit, std::size_t k) -> std::uint32_t {
        char utf8[16], out[16];
        std::uint64_t bad = 0;
        char* u = decoder.decode(unit, k, utf8, false, nullptr, bad);
        const std::uint64_t before = encoder.replaced();
        char* o = encoder.encode(utf8, static_cast<std::size_t>(u - utf8), out);
        const auto len = static_cast<std::uint32_t>(o - out);
        if (bad != 0 || encoder.replaced() != before || len == 0 || len > 2)
            return 0;
        std::uint32_t v = std::uint8_t(out[0]);
        if (len == 2)
            v |= std::uint32_t(std::uint8_t(out[1])) << 8;
        return v | len << 16;
    };
    std::array<bool, 256> isLead{};
    byteUnitsOf(decoder, isLead, trail_);
    std::uint8_t rows = 0;
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (isLead[b])
            row_[b] = ++rows;
        else
            single_[b] = through(&byte, 1);
    }
    pairs_.assign(std::size_t(rows) * 256, 0);
    for (unsigned lead = 0; lead < 256; ++lead) {
        if (row_[lead] == 0)
            continue;
        for (unsigned t = 0; t < 256; ++t)
            if (trail_[t]) {
                const std::uint8_t pair[2] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(t)};
                pairs_[(std::size_t(row_[lead]) - 1) * 256 + t] = through(pair, 2);
            }
    }
    asciiSame_ = true;
    for (unsigned b = 0; b < 0x80; ++b)
        if (single_[b] != (b | 1u << 16))
            asciiSame_ = false;
}

std::shared_ptr<const UnitTranscoder> UnitTranscoder::forDecoder(const TextDecoder& decoder, TextEncoding e)
{
    std::array<bool, 256> lead{}, trail{};
    if (e != TextEncoding::Cp932 || !byteUnitsOf(decoder, lead, trail))
        return nullptr;
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<const UnitTranscoder>> made;
    const std::lock_guard lock(mutex);
    auto& t = made[decoder.codePage()];
    if (!t)
        t = std::make_shared<const UnitTranscoder>(decoder, e);
    return t;
}

char* UnitTranscoder::write(const std::uint8_t* in, std::size_t n, char* out, const TextDecoder& decoder,
                            TextEncoder& encoder, bool more, std::size_t* used) const
{
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = in[i];
        if (b < 0x80 && asciiSame_) {
            while (i + 8 <= n && ascii8(reinterpret_cast<const char*>(in + i))) {
                std::memcpy(out, in + i, 8);
                out += 8;
                i += 8;
            }
            while (i < n && in[i] < 0x80)
                *out++ = static_cast<char>(in[i++]);
            continue;
        }
        std::uint32_t v;
        std::size_t k;
        const std::uint8_t row = row_[b];
        if (row == 0) {
            v = single_[b];
            k = 1;
        } else if (i + 1 < n && trail_[in[i + 1]]) {
            v = pairs_[(std::size_t(row) - 1) * 256 + in[i + 1]];
            k = 2;
        } else if (i + 1 == n && more && i > 0) {
            break; // its trail byte comes with the next piece
        } else {
            v = 0; // a lead byte without its trail: U+FFFD
            k = 1;
        }
        if (v != 0) [[likely]] {
            const auto bytes = static_cast<std::uint16_t>(v);
            const char two[2] = {static_cast<char>(bytes & 0xFF), static_cast<char>(bytes >> 8)};
            std::memcpy(out, two, 2);
            out += v >> 16;
        } else {
            char utf8[16];
            char* u = decoder.writeUtf8(in + i, k, utf8);
            out = encoder.encode(utf8, static_cast<std::size_t>(u - utf8), out);
        }
        i += k;
    }
    if (used)
        *used = i;
    return out;
}

} // namespace pdx
