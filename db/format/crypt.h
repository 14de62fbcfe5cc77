// SPDX-License-Identifier: MIT
// Password-protected Paradox tables: the key a password gives, and the
// scrambling of the data blocks of a .DB and of the blocks of a .MB.
//
// A protected table keeps its header readable; its key word (see
// headerKey) is a 32-bit checksum of the password. Every data block of the
// .DB, its 6-byte block header included, and every byte of the .MB, its
// header block included, are scrambled in 256-byte chunks. crypt.cpp
// describes the checksum and the scrambling.
//
//   pdx::Password pw("123");
//   if (pdx::passwordKey(pw) != pdx::headerKey(header)) -> wrong password
//   pdx::Scrambler s(pdx::headerKey(header));
//   s.unscrambleDbBlock(block, blockSize, blockNumber);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pdx {

// The bytes of a password, as the table's code page spells it. Its memory
// is cleared when it is destroyed, reassigned or moved from, and it has no
// way to be printed: callers pass it on, never format it.
class Password {
public:
    Password() = default;
    explicit Password(std::string_view bytes);
    Password(const Password& other);
    Password& operator=(const Password& other);
    Password(Password&& other) noexcept;
    Password& operator=(Password&& other) noexcept;
    ~Password();

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // Clears and releases the bytes; the password is empty afterwards.
    void clear() noexcept;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// `utf8`, UTF-8 text, spelt in the code page of the iconv converter
// `converter` ("CP932"): the bytes a table of that code page checks.
// Empty when the text is not valid UTF-8 or has a character the page
// lacks. Every buffer the conversion used is cleared.
Password passwordInCodePage(const Password& utf8, std::string_view converter);

// The key of a password as a protected table's header stores it. 0 (the
// key of no protected table) for an empty password and for one longer than
// 256 bytes, so neither opens a table.
std::uint32_t passwordKey(std::span<const std::uint8_t> password);
std::uint32_t passwordKey(const Password& password);

// The key word of a Paradox header (table or index file): 0 = not
// protected. `header` holds at least the first 0x58 bytes; the word at 0x25
// is the key, except in files with the 0x58-0x77 extension (tables and
// secondary indexes of version id 5 and up), where 0x25 holds 0xFF00FF00
// and the key is the word at 0x5C. When those bytes are missing from
// `header`, the result is the word at 0x25 as it is.
std::uint32_t headerKey(std::span<const std::uint8_t> header);

// Whether unscrambling uses the processor's 64-byte permutes (AVX-512
// VBMI), which it does by default where the processor has them; returns
// whether they are in use now (false where the processor lacks them). Both
// forms give the same bytes; tests compare them.
bool unscrambleInVectors(bool use);

// Scrambles and unscrambles with one key. The tables it derives from the
// key make each call a plain pass over the bytes (no allocation).
//
// The functions work on whole 256-byte chunks and return how many bytes
// they processed (`size` rounded down to a multiple of 256): a trailing
// part shorter than a chunk cannot be unscrambled and is left as it is.
class Scrambler {
public:
    static constexpr std::size_t kChunk = 256;

    explicit Scrambler(std::uint32_t key);
    std::uint32_t key() const { return key_; }

    // Data block `blockNumber` (1-based, as the chain and the header number
    // blocks) of a .DB: `size` bytes from the start of the block, its
    // header included. Only the low byte of the number matters.
    std::size_t unscrambleDbBlock(std::uint8_t* block, std::size_t size, std::uint32_t blockNumber) const;
    std::size_t scrambleDbBlock(std::uint8_t* block, std::size_t size, std::uint32_t blockNumber) const;
    // The 6-byte block header (next, previous, last-record offset) of data
    // block `blockNumber` from the first 256 bytes of the block as stored,
    // without unscrambling the rest.
    void dbBlockHeader(const std::uint8_t* firstChunk, std::uint32_t blockNumber, std::uint8_t* header6) const;

    // Bytes of a .MB that start at a file offset that is a multiple of 256
    // (every chunk of the file is scrambled alike).
    std::size_t unscrambleMb(std::uint8_t* data, std::size_t size) const;
    std::size_t scrambleMb(std::uint8_t* data, std::size_t size) const;

private:
    std::uint32_t key_;
    std::array<std::uint8_t, 256> maskA_; // first table, turned by the key's low byte
    std::array<std::uint8_t, 256> maskB_; // second table, turned by the key's second byte
    std::array<std::uint8_t, 256> mbFrom_; // .MB: where each plain byte sits in a scrambled chunk
    std::array<std::uint8_t, 256> mbMask_; // .MB: what each plain byte is XORed with
};

} // namespace pdx
