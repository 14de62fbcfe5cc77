// SPDX-License-Identifier: MIT
// Password protection of Paradox tables.
//
// How it works, as this reader understands the format:
//
// Three fixed tables of 256 bytes, A, B and C, drive everything (C is a
// permutation of 0-255). The basic step scrambles one chunk of 256 bytes
// with four parameter bytes p, q, r, s: the plain byte at position x moves
// to position y = C[x] - s and is XORed on the way with
// A[x + p] ^ B[y + q] ^ C[y + r] (all positions modulo 256). Because C is a
// permutation, every position of the chunk receives exactly one byte, and
// unscrambling takes the byte at y back to x with the same XOR.
//
// Data blocks of a .DB: a block is a run of 256-byte chunks, scrambled as a
// whole, its 6-byte block header included. Chunk k of block n (1-based
// block number) uses p = key bits 0-7, q = key bits 8-15, r = k, s = n
// (low byte). The same bytes therefore look different in every chunk and
// in blocks whose numbers differ in the low byte (block 300 is scrambled
// like block 44). The header and field list before block 1 stay plain.
//
// The .MB: the file is cut into 256-byte chunks from its first byte, and
// every chunk is scrambled alike, with p = key bits 0-7, q = key bits 8-15,
// r = p + 1, s = q + 1; the file's header block is no exception.
//
// Only the low 16 bits of the key enter the scrambling; the full 32 bits
// are what the header stores and what a password must reproduce.
//
// The key of a password (bytes P of length n, 1-256):
//   1. Fill 256 bytes with P repeated (the last copy cut short). Scramble
//      them as one chunk with p, q, r, s = the first four bytes of that
//      filling. Bytes 0 and 1 of the result are the key's bits 0-7 and 8-15.
//   2. Build another 256 bytes: P first, then each following byte i is
//      A[byte i - n] ^ i (a chain that feeds on what it just wrote).
//      Scramble them as one chunk with p, q, r, s = bytes 0, 20, 40 and
//      255 of that buffer. XOR all even-numbered bytes of the result
//      together: key bits 16-23; all odd-numbered ones: bits 24-31. When
//      both come out 0, bits 16-31 are 1 instead, so no key is ever 0.
#include "format/crypt.h"

#include <iconv.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <string.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "format/bytes.h"

namespace pdx {

namespace {

// The three tables of the format (A, B, C above).
constexpr std::array<std::uint8_t, 256> kTableA = {
    0xB2, 0xA5, 0x0C, 0xDD, 0x38, 0xFE, 0xCB, 0x5B, 0x0C, 0x23, 0xEC, 0x6A, 0x95, 0x3E, 0xD5, 0x2D,
    0x2C, 0xF7, 0x2D, 0x30, 0xEA, 0x15, 0x98, 0xB4, 0x5F, 0x82, 0xD3, 0xAF, 0xF4, 0x4C, 0x84, 0x16,
    0x74, 0x17, 0x05, 0x11, 0xAC, 0xDB, 0x43, 0x91, 0x9C, 0x77, 0xA0, 0x38, 0xBE, 0xD6, 0x8F, 0x25,
    0xB1, 0xEE, 0x6D, 0x80, 0x37, 0x14, 0xA9, 0x7A, 0x57, 0x38, 0x6C, 0x2F, 0xA6, 0x4F, 0x7C, 0x38,
    0x71, 0xD4, 0x0B, 0x51, 0xF6, 0xB9, 0x45, 0x21, 0x1D, 0x6C, 0x4D, 0x87, 0x6E, 0xA7, 0xE7, 0x21,
    0x0D, 0x85, 0xF4, 0xCE, 0x3A, 0x81, 0x6A, 0x3E, 0xD7, 0x32, 0xA4, 0x23, 0xAC, 0xE9, 0x01, 0x91,
    0xB0, 0xED, 0xC7, 0x46, 0x12, 0xAC, 0x15, 0x3D, 0xFF, 0x1B, 0x7B, 0x3B, 0xBA, 0xEE, 0x2C, 0x2C,
    0x68, 0xA6, 0x62, 0x60, 0xED, 0x5B, 0x84, 0x33, 0x61, 0x62, 0x39, 0x79, 0xD4, 0xD2, 0xEB, 0x60,
    0xB8, 0x25, 0x1D, 0xDB, 0xFF, 0x3A, 0x21, 0x9A, 0xB0, 0xC3, 0xF7, 0x63, 0x52, 0xF5, 0x22, 0x94,
    0xF9, 0xB4, 0xB7, 0xBE, 0x9F, 0x54, 0x3B, 0xCE, 0xE1, 0x3C, 0x73, 0xCB, 0xEA, 0x2D, 0x45, 0x00,
    0x9D, 0xC2, 0x78, 0xE7, 0x96, 0x0F, 0x14, 0x3A, 0xA4, 0xDC, 0x01, 0x64, 0x8D, 0xD6, 0x59, 0x4E,
    0x39, 0x0F, 0x15, 0x7D, 0xF0, 0x8C, 0x8A, 0xC5, 0x78, 0x03, 0x4A, 0xE8, 0xFB, 0xEF, 0x18, 0xB4,
    0x52, 0x31, 0x79, 0xD0, 0x8E, 0xAA, 0xC3, 0xC6, 0xCE, 0xED, 0xE9, 0x42, 0x5A, 0xD6, 0x2D, 0x06,
    0xC7, 0x9A, 0xB1, 0x38, 0x62, 0xD9, 0x7E, 0x61, 0x74, 0xD2, 0x46, 0xDE, 0xCB, 0x2B, 0x0C, 0x59,
    0x0B, 0x64, 0x9D, 0x1C, 0x4F, 0xB2, 0x06, 0x91, 0x9B, 0x63, 0xB5, 0xB2, 0xA9, 0xFD, 0xAD, 0x5A,
    0x38, 0xF9, 0x13, 0x6E, 0x9D, 0x2D, 0x4B, 0x02, 0xF9, 0x13, 0x6F, 0x50, 0xCB, 0x21, 0x09, 0xFA,
};
constexpr std::array<std::uint8_t, 256> kTableB = {
    0x61, 0xA7, 0x79, 0x02, 0x37, 0x34, 0x6F, 0x81, 0x01, 0xC2, 0xB2, 0xB3, 0xD6, 0x4D, 0x3E, 0x03,
    0x06, 0x60, 0x98, 0x44, 0x46, 0x68, 0x1C, 0xEB, 0x10, 0x4A, 0x5B, 0xAE, 0x22, 0x48, 0x24, 0x42,
    0x9F, 0x55, 0x90, 0xC1, 0x7D, 0x2F, 0x6C, 0x41, 0x4E, 0x82, 0x56, 0xD8, 0x1E, 0x32, 0x28, 0xC6,
    0xED, 0xBC, 0x3C, 0x3A, 0xE9, 0x87, 0x3B, 0x8F, 0x86, 0x08, 0xA3, 0xFB, 0xA4, 0x62, 0x99, 0xFF,
    0x59, 0xB9, 0xDE, 0x2D, 0x58, 0x93, 0x1B, 0xB1, 0x76, 0x2B, 0xAA, 0xD9, 0x2A, 0xAC, 0xCA, 0xF9,
    0xE0, 0xB7, 0x05, 0x11, 0x77, 0xA9, 0x8E, 0xEF, 0xB5, 0xBB, 0x26, 0xEA, 0x8D, 0x18, 0x9B, 0xFE,
    0xC7, 0xF8, 0x5A, 0x83, 0xFD, 0x2E, 0x6B, 0x84, 0x33, 0xFA, 0x69, 0xD4, 0x74, 0xBF, 0xCB, 0xC4,
    0x19, 0x96, 0x3F, 0xE5, 0x25, 0xF2, 0xA5, 0xD5, 0x95, 0xF3, 0xA0, 0x39, 0xDC, 0xE4, 0xA1, 0x7F,
    0x7B, 0x49, 0x7A, 0xF1, 0xEE, 0xF7, 0x75, 0x09, 0x91, 0x67, 0x97, 0x38, 0xD3, 0x89, 0x47, 0x31,
    0x1F, 0x2C, 0x0E, 0xCE, 0x20, 0xCC, 0x9C, 0x23, 0x17, 0x92, 0x0F, 0xF4, 0x13, 0x64, 0x71, 0xC8,
    0xCD, 0x3D, 0xB4, 0xCF, 0xE1, 0x50, 0x52, 0xAF, 0x6D, 0x27, 0xB6, 0x94, 0x30, 0x04, 0x8C, 0x53,
    0x4B, 0xD2, 0x4F, 0x21, 0x29, 0x6A, 0x1A, 0xEC, 0x5C, 0x7E, 0x51, 0x9A, 0x0D, 0x85, 0xE6, 0x1D,
    0xC5, 0x88, 0xA8, 0xDD, 0x9E, 0xF6, 0x5F, 0xDA, 0xBD, 0x6E, 0x9D, 0x54, 0xDB, 0x5E, 0xC0, 0x80,
    0x5D, 0xB8, 0x40, 0x63, 0x15, 0x12, 0xA2, 0x0C, 0x07, 0xAD, 0x70, 0x14, 0x72, 0x16, 0xD0, 0xA6,
    0x65, 0x35, 0xBA, 0xE7, 0xAB, 0xFC, 0xC3, 0xC9, 0xBE, 0x0B, 0xB0, 0xF5, 0x45, 0xE2, 0x4C, 0x73,
    0x0A, 0x36, 0x78, 0x43, 0x8B, 0x8A, 0xF0, 0x66, 0xD1, 0x00, 0xDF, 0x7C, 0xE3, 0xE8, 0x57, 0xD7,
};
constexpr std::array<std::uint8_t, 256> kTableC = {
    0xF9, 0x08, 0x03, 0x0F, 0xAD, 0x52, 0x10, 0xD8, 0x39, 0x87, 0xF0, 0xE9, 0xD7, 0xBC, 0x92, 0x9A,
    0x18, 0x53, 0xD5, 0x9C, 0xDB, 0xD4, 0xDD, 0x98, 0x5D, 0x70, 0xB6, 0x46, 0x16, 0xBF, 0x2C, 0x90,
    0x94, 0xB3, 0x1C, 0x97, 0x1E, 0x74, 0x5A, 0xA9, 0x2E, 0xB4, 0x4C, 0x49, 0x91, 0x43, 0x65, 0x25,
    0xAC, 0x8F, 0x2D, 0x68, 0x05, 0xE1, 0xF1, 0x04, 0x8B, 0x7B, 0x33, 0x36, 0x32, 0xA1, 0x0E, 0x72,
    0xD2, 0x27, 0x1F, 0xF3, 0x13, 0xEC, 0x14, 0x8E, 0x1D, 0x81, 0x19, 0xB0, 0xEE, 0x0D, 0x28, 0xB2,
    0xA5, 0xBA, 0xA6, 0xAF, 0xCB, 0x21, 0x2A, 0xFE, 0x44, 0x40, 0x62, 0x1A, 0xB8, 0xD0, 0xCD, 0xC6,
    0x11, 0x00, 0x3D, 0xD3, 0x9D, 0xE0, 0xF7, 0x89, 0x15, 0x6A, 0xB5, 0x66, 0x26, 0xA8, 0xC9, 0x06,
    0xDA, 0x9E, 0xDC, 0xEF, 0x6C, 0x86, 0x48, 0x54, 0xF2, 0x02, 0x82, 0x80, 0xFB, 0x24, 0xB9, 0x7F,
    0xCF, 0x07, 0x29, 0x63, 0x67, 0xBD, 0x38, 0x35, 0xC1, 0x8D, 0xF5, 0xF4, 0xAE, 0x5C, 0x56, 0x37,
    0x22, 0x88, 0x99, 0x45, 0xAB, 0x78, 0x71, 0x8A, 0x12, 0x3E, 0xBB, 0x5E, 0x96, 0xCA, 0xC4, 0x20,
    0x7A, 0x7E, 0xD6, 0x3A, 0x3C, 0x76, 0xDF, 0x01, 0xC2, 0x55, 0x4A, 0xE4, 0x4D, 0xD9, 0x1B, 0xA7,
    0xEA, 0x47, 0x0A, 0x0B, 0xA2, 0x58, 0xAA, 0x51, 0xD1, 0x41, 0xE2, 0x59, 0x31, 0xC8, 0xE8, 0x6D,
    0xCE, 0x23, 0x09, 0xE6, 0x6F, 0xC0, 0x2F, 0x60, 0x9F, 0xE7, 0x4E, 0x6E, 0x95, 0xA0, 0x93, 0xA3,
    0xDE, 0xF8, 0xB1, 0x8C, 0x6B, 0x77, 0x0C, 0xFF, 0x2B, 0x4B, 0xC7, 0xCC, 0x7C, 0xC3, 0x42, 0xFA,
    0x50, 0xA4, 0xED, 0xFC, 0x7D, 0x73, 0xBE, 0xE3, 0xFD, 0x34, 0x5B, 0x17, 0xB7, 0x30, 0x84, 0x57,
    0xF6, 0x83, 0x75, 0x79, 0x9B, 0xEB, 0xC5, 0x85, 0x61, 0x4F, 0x69, 0x3B, 0xE5, 0x64, 0x5F, 0x3F,
};

constexpr std::size_t kChunk = Scrambler::kChunk;

// The third table twice over, so that a chunk's turn of it (y + r) reads
// without wrapping.
constexpr std::array<std::uint8_t, 512> kTableCTwice = [] {
    std::array<std::uint8_t, 512> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = kTableC[i % 256];
    return t;
}();

// dst = a ^ b ^ c over one chunk, eight bytes at a time (no alignment
// needed). dst may be a.
inline void xorChunk(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c)
{
    for (std::size_t i = 0; i < kChunk; i += 8) {
        std::uint64_t va, vb, vc;
        std::memcpy(&va, a + i, 8);
        std::memcpy(&vb, b + i, 8);
        std::memcpy(&vc, c + i, 8);
        va ^= vb ^ vc;
        std::memcpy(dst + i, &va, 8);
    }
}

inline void xorChunk(std::uint8_t* dst, const std::uint8_t* m)
{
    for (std::size_t i = 0; i < kChunk; i += 8) {
        std::uint64_t vd, vm;
        std::memcpy(&vd, dst + i, 8);
        std::memcpy(&vm, m + i, 8);
        vd ^= vm;
        std::memcpy(dst + i, &vd, 8);
    }
}

inline std::uint8_t at(const std::array<std::uint8_t, 256>& t, unsigned i)
{
    return t[i & 0xFFu];
}

// The basic step on one chunk, for the password checksum, where the four
// parameters vary; the block functions below use the key's own tables.
void scrambleChunk(const std::uint8_t* in, std::uint8_t* out, unsigned p, unsigned q, unsigned r, unsigned s)
{
    for (unsigned x = 0; x < kChunk; ++x) {
        const unsigned y = (kTableC[x] - s) & 0xFFu;
        out[y] = static_cast<std::uint8_t>(in[x] ^ at(kTableA, x + p) ^ at(kTableB, y + q) ^ at(kTableC, y + r));
    }
}

void wipe(void* p, std::size_t n)
{
    if (n > 0)
        ::explicit_bzero(p, n);
}

} // namespace

// ---------------------------------------------------------------- Password

Password::Password(std::string_view bytes)
{
    if (bytes.empty())
        return;
    data_ = new std::uint8_t[bytes.size()];
    std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
}

Password::Password(const Password& other) : Password(std::string_view(reinterpret_cast<const char*>(other.data_), other.size_)) {}

Password& Password::operator=(const Password& other)
{
    if (this != &other) {
        Password copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Password::Password(Password&& other) noexcept : data_(other.data_), size_(other.size_)
{
    other.data_ = nullptr;
    other.size_ = 0;
}

Password& Password::operator=(Password&& other) noexcept
{
    if (this != &other) {
        clear();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

Password::~Password() { clear(); }

void Password::clear() noexcept
{
    if (data_) {
        wipe(data_, size_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
}

Password passwordInCodePage(const Password& utf8, std::string_view converter)
{
    if (utf8.empty() || converter.empty())
        return {};
    iconv_t cd = ::iconv_open(std::string(converter).c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // No character takes more bytes in a code page than in UTF-8, except
    // in stateful pages, whose shifts the spare room covers.
    std::vector<char> in(utf8.bytes().begin(), utf8.bytes().end());
    std::vector<char> out(2 * in.size() + 8);
    char* inp = in.data();
    std::size_t inLeft = in.size();
    char* outp = out.data();
    std::size_t outLeft = out.size();
    bool ok = ::iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1)
        && ::iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    Password result;
    if (ok)
        result = Password(std::string_view(out.data(), out.size() - outLeft));
    wipe(in.data(), in.size());
    wipe(out.data(), out.size());
    return result;
}

// ---------------------------------------------------------------- keys

std::uint32_t passwordKey(std::span<const std::uint8_t> password)
{
    const std::size_t n = password.size();
    if (n == 0 || n > kChunk)
        return 0;

    std::uint8_t fill[kChunk];
    std::uint8_t mixed[kChunk];
    for (std::size_t i = 0; i < kChunk; ++i)
        fill[i] = password[i % n];
    scrambleChunk(fill, mixed, fill[0], fill[1], fill[2], fill[3]);
    const std::uint32_t low = std::uint32_t(mixed[0]) | (std::uint32_t(mixed[1]) << 8);

    std::memcpy(fill, password.data(), n);
    for (std::size_t i = n; i < kChunk; ++i)
        fill[i] = static_cast<std::uint8_t>(kTableA[fill[i - n]] ^ i);
    scrambleChunk(fill, mixed, fill[0], fill[20], fill[40], fill[255]);
    std::uint32_t even = 0, odd = 0;
    for (std::size_t i = 0; i < kChunk; i += 2) {
        even ^= mixed[i];
        odd ^= mixed[i + 1];
    }
    std::uint32_t high = even | (odd << 8);
    if (high == 0)
        high = 1;

    // Both buffers were derived from the password.
    wipe(fill, sizeof fill);
    wipe(mixed, sizeof mixed);
    return (high << 16) | low;
}

std::uint32_t passwordKey(const Password& password)
{
    return passwordKey(password.bytes());
}

std::uint32_t headerKey(std::span<const std::uint8_t> header)
{
    if (header.size() < 0x58)
        return header.size() >= 0x29 ? bytes::le32(header.data() + 0x25) : 0;
    const std::uint32_t key = bytes::le32(header.data() + 0x25);
    const unsigned fileType = header[0x04];
    const unsigned version = header[0x39];
    const bool extended = version >= 5
        && (fileType == 0 || fileType == 2 || fileType == 3 || fileType == 5 || fileType == 6 || fileType == 8);
    if (extended && key == 0xFF00FF00u && header.size() >= 0x60)
        return bytes::le32(header.data() + 0x5C);
    return key;
}

// ---------------------------------------------------------------- Scrambler

Scrambler::Scrambler(std::uint32_t key) : key_(key)
{
    const unsigned p = key & 0xFFu;
    const unsigned q = (key >> 8) & 0xFFu;
    for (unsigned i = 0; i < kChunk; ++i) {
        maskA_[i] = at(kTableA, i + p);
        maskB_[i] = at(kTableB, i + q);
    }
    // The .MB uses r = p + 1 and s = q + 1 for every chunk: one fixed
    // gather and mask.
    for (unsigned x = 0; x < kChunk; ++x) {
        const unsigned y = (kTableC[x] - (q + 1)) & 0xFFu;
        mbFrom_[x] = static_cast<std::uint8_t>(y);
        mbMask_[x] = static_cast<std::uint8_t>(maskA_[x] ^ maskB_[y] ^ at(kTableC, y + p + 1));
    }
}

// Unscrambling is the hot path of reading a protected table. Each chunk
// goes in three passes instead of one byte loop: the XOR terms that follow
// the scrambled position y (second table, and the third turned by the
// chunk number) eight bytes at a time, then the bare move from y back to x
// through a table of positions made once per call, then the term that
// follows x (first table) eight bytes at a time. Where the processor
// permutes 64 bytes in one instruction (AVX-512 VBMI), all three go 64
// bytes at a time, the move in four pairs of permutes.
namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define PDX_UNSCRAMBLE_VBMI 1
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void unscrambleVbmi(std::uint8_t* data, std::size_t chunks,
    const std::uint8_t* from, const std::uint8_t* after, const std::uint8_t* before, const std::uint8_t* turned)
{
    __m512i idx[4], maskAfter[4], maskBefore[4];
    for (int i = 0; i < 4; ++i) {
        idx[i] = _mm512_loadu_si512(from + 64 * i);
        maskAfter[i] = _mm512_loadu_si512(after + 64 * i);
        maskBefore[i] = before ? _mm512_loadu_si512(before + 64 * i) : _mm512_setzero_si512();
    }
    for (std::size_t k = 0; k < chunks; ++k) {
        std::uint8_t* c = data + k * kChunk;
        __m512i t[4];
        for (int i = 0; i < 4; ++i) {
            t[i] = _mm512_xor_si512(_mm512_loadu_si512(c + 64 * i), maskBefore[i]);
            if (turned)
                t[i] = _mm512_xor_si512(t[i], _mm512_loadu_si512(turned + (k & 0xFFu) + 64 * i));
        }
        for (int i = 0; i < 4; ++i) {
            // Positions 0-127 come from t[0..1], 128-255 from t[2..3]; the
            // high bit of each position picks between the two.
            const __m512i lo = _mm512_permutex2var_epi8(t[0], idx[i], t[1]);
            const __m512i hi = _mm512_permutex2var_epi8(t[2], idx[i], t[3]);
            const __m512i v = _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx[i]), lo, hi);
            _mm512_storeu_si512(c + 64 * i, _mm512_xor_si512(v, maskAfter[i]));
        }
    }
}

bool haveVbmi()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vbmi");
}
#endif

std::atomic<bool> g_vectors{
#ifdef PDX_UNSCRAMBLE_VBMI
    haveVbmi()
#else
    false
#endif
};

// The portable form: c[x] = (c ^ before ^ turned)[from[x]] ^ after[x], the
// XORs eight bytes at a time.
void unscramblePlain(std::uint8_t* data, std::size_t chunks, const std::uint8_t* from, const std::uint8_t* after,
    const std::uint8_t* before, const std::uint8_t* turned)
{
    std::uint8_t t[kChunk];
    for (std::size_t k = 0; k < chunks; ++k) {
        std::uint8_t* c = data + k * kChunk;
        if (before)
            xorChunk(t, c, before, turned + (k & 0xFFu));
        else
            std::memcpy(t, c, kChunk);
        for (unsigned x = 0; x < kChunk; ++x)
            c[x] = t[from[x]];
        xorChunk(c, after);
    }
}

void unscrambleChunks(std::uint8_t* data, std::size_t chunks, const std::uint8_t* from, const std::uint8_t* after,
    const std::uint8_t* before, const std::uint8_t* turned)
{
#ifdef PDX_UNSCRAMBLE_VBMI
    if (g_vectors.load(std::memory_order_relaxed))
        return unscrambleVbmi(data, chunks, from, after, before, turned);
#endif
    unscramblePlain(data, chunks, from, after, before, turned);
}

} // namespace

bool unscrambleInVectors(bool use)
{
#ifdef PDX_UNSCRAMBLE_VBMI
    use = use && haveVbmi();
#else
    use = false;
#endif
    g_vectors.store(use, std::memory_order_relaxed);
    return use;
}

std::size_t Scrambler::unscrambleDbBlock(std::uint8_t* block, std::size_t size, std::uint32_t blockNumber) const
{
    const unsigned s = blockNumber & 0xFFu;
    const std::size_t chunks = size / kChunk;
    alignas(64) std::uint8_t from[kChunk];
    for (unsigned x = 0; x < kChunk; ++x)
        from[x] = static_cast<std::uint8_t>(kTableC[x] - s);
    unscrambleChunks(block, chunks, from, maskA_.data(), maskB_.data(), kTableCTwice.data());
    return chunks * kChunk;
}

std::size_t Scrambler::scrambleDbBlock(std::uint8_t* block, std::size_t size, std::uint32_t blockNumber) const
{
    const unsigned s = blockNumber & 0xFFu;
    const std::size_t chunks = size / kChunk;
    std::uint8_t mixed[kChunk];
    for (std::size_t k = 0; k < chunks; ++k) {
        std::uint8_t* c = block + k * kChunk;
        const unsigned r = static_cast<unsigned>(k);
        for (unsigned x = 0; x < kChunk; ++x) {
            const unsigned y = (kTableC[x] - s) & 0xFFu;
            mixed[y] = static_cast<std::uint8_t>(c[x] ^ maskA_[x] ^ maskB_[y] ^ at(kTableC, y + r));
        }
        std::memcpy(c, mixed, kChunk);
    }
    return chunks * kChunk;
}

void Scrambler::dbBlockHeader(const std::uint8_t* firstChunk, std::uint32_t blockNumber, std::uint8_t* header6) const
{
    const unsigned s = blockNumber & 0xFFu;
    for (unsigned x = 0; x < 6; ++x) {
        const unsigned y = (kTableC[x] - s) & 0xFFu;
        header6[x] = static_cast<std::uint8_t>(firstChunk[y] ^ maskA_[x] ^ maskB_[y] ^ kTableC[y]);
    }
}

std::size_t Scrambler::unscrambleMb(std::uint8_t* data, std::size_t size) const
{
    const std::size_t chunks = size / kChunk;
    unscrambleChunks(data, chunks, mbFrom_.data(), mbMask_.data(), nullptr, nullptr);
    return chunks * kChunk;
}

std::size_t Scrambler::scrambleMb(std::uint8_t* data, std::size_t size) const
{
    const std::size_t chunks = size / kChunk;
    std::uint8_t mixed[kChunk];
    for (std::size_t k = 0; k < chunks; ++k) {
        std::uint8_t* c = data + k * kChunk;
        for (unsigned x = 0; x < kChunk; ++x)
            mixed[mbFrom_[x]] = static_cast<std::uint8_t>(c[x] ^ mbMask_[x]);
        std::memcpy(c, mixed, kChunk);
    }
    return chunks * kChunk;
}

} // namespace pdx
