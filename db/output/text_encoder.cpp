// SPDX-License-Identifier: MIT
#include "output/text_encoder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "files/i18n.h"
#include "format/codepage.h"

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

} // namespace pdx
