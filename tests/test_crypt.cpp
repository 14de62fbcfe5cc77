// SPDX-License-Identifier: MIT
// Password protection: the key of a password, the key word of a header,
// and the scrambling of .DB data blocks and .MB blocks, checked on the real
// protected tables (skipped when the shared folder is absent) and on
// random blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/codepage.h"
#include "format/crypt.h"
#include "table_writer.h"

namespace fs = std::filesystem;
using pdx::Password;
using pdx::Scrambler;
using pdx::bytes::le16;
using pdx::bytes::le32;
using pdx::test::encodeDouble;
using pdx::test::encodeInt32;
using pdx::test::hexBytes;
using pdx::test::readFileBytes;

namespace {

const fs::path kEncrypted = PDX_SHARED_DIR "/corpus/paradoxdriver/encrypt";
constexpr std::uint32_t kKey123 = 0x0A25E09Au;

std::span<const std::uint8_t> span(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::uint8_t* bytesOf(std::string& s)
{
    return reinterpret_cast<std::uint8_t*>(s.data());
}

TEST(Crypt, PasswordKeys)
{
    // The real tables' key is the key of "123" (their password.txt).
    EXPECT_EQ(pdx::passwordKey(span("123")), kKey123);
    EXPECT_EQ(pdx::passwordKey(Password("123")), kKey123);
    // No key for an empty password or one longer than 256 bytes; every
    // other length gives a key, and a different password another one.
    EXPECT_EQ(pdx::passwordKey(span("")), 0u);
    EXPECT_EQ(pdx::passwordKey(span(std::string(257, 'x'))), 0u);
    EXPECT_NE(pdx::passwordKey(span(std::string(256, 'x'))), 0u);
    EXPECT_NE(pdx::passwordKey(span("x")), 0u);
    EXPECT_NE(pdx::passwordKey(span("124")), kKey123);
    EXPECT_NE(pdx::passwordKey(span("1234")), kKey123);
}

TEST(Crypt, PasswordOwnsAndClearsItsBytes)
{
    Password a("secret");
    Password b = a;
    Password c = std::move(a);
    EXPECT_TRUE(a.empty()); // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(b.bytes().data()), b.size()), "secret");
    EXPECT_EQ(pdx::passwordKey(b), pdx::passwordKey(c));
    b = c;
    c = Password("other");
    EXPECT_NE(pdx::passwordKey(b), pdx::passwordKey(c));
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(pdx::passwordKey(c), 0u);
}

TEST(Crypt, HeaderKeyWord)
{
    struct Case {
        const char* what;
        unsigned fileType, version;
        std::uint32_t at25, at5C, key;
    };
    const Case cases[] = {
        {"3.x table: key at 0x25", 2, 4, kKey123, 0, kKey123},
        {"5.x table: key at 0x5C", 0, 0x0B, 0xFF00FF00u, kKey123, kKey123},
        {"5.x table, not protected", 2, 0x0B, 0xFF00FF00u, 0, 0},
        {"4.x table with 0 at 0x25", 2, 9, 0, kKey123, 0},
        {"4.x primary index: no extension, key at 0x25", 1, 9, kKey123, 0xFF00FF00u, kKey123},
        {"7.x secondary index: key at 0x5C", 8, 0x0C, 0xFF00FF00u, 0x1234u, 0x1234u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> h(0x78, 0);
        h[0x04] = static_cast<std::uint8_t>(c.fileType);
        h[0x39] = static_cast<std::uint8_t>(c.version);
        for (int i = 0; i < 4; ++i) {
            h[0x25 + i] = static_cast<std::uint8_t>(c.at25 >> (8 * i));
            h[0x5C + i] = static_cast<std::uint8_t>(c.at5C >> (8 * i));
        }
        EXPECT_EQ(pdx::headerKey(h), c.key);
    }
}

TEST(Crypt, ScrambleAndUnscrambleAreInverse)
{
    std::mt19937 rng(11);
    for (std::uint32_t key : {kKey123, 0x00000001u, 0xFFFFFFFFu, 0x8F3A00C5u}) {
        const Scrambler s(key);
        for (std::uint32_t blockSize : {1024u, 2048u, 32768u}) {
            SCOPED_TRACE("key " + std::to_string(key) + ", block size " + std::to_string(blockSize));
            std::string plain(blockSize, '\0');
            for (char& ch : plain)
                ch = static_cast<char>(rng());

            // .DB: the block number is part of the scrambling (its low
            // byte: block 300 looks like block 44), each 256-byte chunk too.
            std::string b7 = plain, b8 = plain, b300 = plain, b44 = plain;
            EXPECT_EQ(s.scrambleDbBlock(bytesOf(b7), b7.size(), 7), blockSize);
            s.scrambleDbBlock(bytesOf(b8), b8.size(), 8);
            s.scrambleDbBlock(bytesOf(b300), b300.size(), 300);
            s.scrambleDbBlock(bytesOf(b44), b44.size(), 44);
            EXPECT_NE(b7, plain);
            EXPECT_NE(b7, b8);
            EXPECT_EQ(b300, b44);
            std::uint8_t header[6];
            s.dbBlockHeader(bytesOf(b7), 7, header);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 6), plain.substr(0, 6));
            EXPECT_EQ(s.unscrambleDbBlock(bytesOf(b7), b7.size(), 7), blockSize);
            EXPECT_EQ(b7, plain);

            // .MB: every chunk alike, whatever its place.
            std::string mb = plain;
            EXPECT_EQ(s.scrambleMb(bytesOf(mb), mb.size()), blockSize);
            EXPECT_NE(mb, plain);
            std::string oneChunk = plain.substr(512, 256);
            s.scrambleMb(bytesOf(oneChunk), oneChunk.size());
            EXPECT_EQ(oneChunk, mb.substr(512, 256));
            s.unscrambleMb(bytesOf(mb), mb.size());
            EXPECT_EQ(mb, plain);
        }
    }

    // A tail shorter than a chunk is left as it is.
    const Scrambler s(kKey123);
    std::string part(300, 'a');
    EXPECT_EQ(s.unscrambleDbBlock(bytesOf(part), part.size(), 1), 256u);
    EXPECT_EQ(part.substr(256), std::string(44, 'a'));
    EXPECT_EQ(s.unscrambleMb(bytesOf(part), 200), 0u);
}

// Unscrambling goes 64 bytes at a time where the processor permutes bytes
// (and byte by byte elsewhere): both forms undo the scrambling for every
// low byte of the block number, in blocks of up to 128 chunks, and in the
// .MB. Without the processor's permutes only the portable form runs.
TEST(Crypt, UnscramblingInVectorsAndByBytesAgree)
{
    std::mt19937 rng(5);
    const bool vectors = pdx::unscrambleInVectors(true);
    for (std::uint32_t key : {kKey123, 0x5A5AA5A5u}) {
        const Scrambler s(key);
        std::string plain(32768, '\0');
        for (char& ch : plain)
            ch = static_cast<char>(rng());
        std::string mbPlain = plain;
        for (std::uint32_t number = 1; number <= 256; ++number) {
            const std::size_t size = number % 16 == 0 ? 32768 : 2048 + 256 * (number % 7);
            std::string scrambled = plain.substr(0, size);
            s.scrambleDbBlock(bytesOf(scrambled), size, number);
            for (bool useVectors : {false, true}) {
                if (pdx::unscrambleInVectors(useVectors) != useVectors)
                    continue;
                std::string b = scrambled;
                EXPECT_EQ(s.unscrambleDbBlock(bytesOf(b), size, number), size);
                ASSERT_EQ(b, plain.substr(0, size)) << "block " << number << (useVectors ? ", vectors" : "");
            }
        }
        std::string mb = mbPlain;
        s.scrambleMb(bytesOf(mb), mb.size());
        for (bool useVectors : {false, true}) {
            if (pdx::unscrambleInVectors(useVectors) != useVectors)
                continue;
            std::string m = mb;
            // A run that starts on any chunk of the file reads the same.
            EXPECT_EQ(s.unscrambleMb(bytesOf(m) + 768, m.size() - 768 - 100), m.size() - 1024);
            EXPECT_EQ(m.substr(768, m.size() - 1024), mbPlain.substr(768, m.size() - 1024));
            EXPECT_EQ(m.substr(0, 768), mb.substr(0, 768));
        }
    }
    pdx::unscrambleInVectors(vectors);
}

// The first data block of a real protected table, unscrambled, with its
// header checked: the chain's only block, holding `records` records.
std::string firstBlock(const std::string& file, std::uint32_t records)
{
    const std::string f = readFileBytes(file);
    const auto* p = reinterpret_cast<const std::uint8_t*>(f.data());
    const std::uint32_t headerSize = le16(p + 0x02);
    const std::uint32_t blockSize = p[0x05] * 1024u;
    const std::uint32_t recordSize = le16(p + 0x00);
    const std::uint16_t number = le16(p + 0x0E);
    EXPECT_EQ(pdx::headerKey(span(f)), kKey123);
    EXPECT_EQ(number, 1);
    if (f.size() < headerSize + std::uint64_t(blockSize))
        return {};
    std::string block = f.substr(headerSize, blockSize);
    const Scrambler s(pdx::headerKey(span(f)));
    std::uint8_t header[6];
    s.dbBlockHeader(bytesOf(block), number, header);
    s.unscrambleDbBlock(bytesOf(block), block.size(), number);
    EXPECT_EQ(std::memcmp(header, block.data(), 6), 0);
    EXPECT_EQ(le16(header + 0), 0) << "next block";
    EXPECT_EQ(le16(header + 2), 0) << "previous block";
    EXPECT_EQ(static_cast<std::int16_t>(le16(header + 4)), static_cast<std::int16_t>((records - 1) * recordSize));
    return block;
}

std::string alpha(std::string_view text, std::size_t size)
{
    std::string s(text);
    s.resize(size, '\0');
    return s;
}

TEST(Crypt, RealProtectedTablesUnscramble)
{
    if (!fs::is_directory(kEncrypted))
        GTEST_SKIP() << kEncrypted << " is not there";
    const std::string passwordFile = readFileBytes(kEncrypted / "password.txt");
    EXPECT_EQ(pdx::passwordKey(span(passwordFile.substr(0, passwordFile.find_first_of("\r\n")))), kKey123);

    // encrypted.db (5.x): Id Long, Text A30.
    const std::string e5 = firstBlock(kEncrypted / "encrypted.db", 4);
    const char* texts[] = {"Value 1", "Value 2", "Value 3", "Last one"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e5.substr(6 + 34 * std::size_t(i), 34), encodeInt32(i + 1) + alpha(texts[i], 30)) << i;

    // encrypted35.db (3.5): A Number, B A30.
    const std::string e35 = firstBlock(kEncrypted / "encrypted35.db", 2);
    EXPECT_EQ(e35.substr(6, 38), encodeDouble(1) + alpha("Test 1", 30));
    EXPECT_EQ(e35.substr(6 + 38, 38), encodeDouble(2) + alpha("Test2", 30));

    // encryptedmemo.db (4.x): one M250 memo field whose values live in the
    // .MB; the whole .MB unscrambles, its header block included, and holds
    // the texts of the export made with the password.
    const std::string em = firstBlock(kEncrypted / "encryptedmemo.db", 2);
    std::string mb = readFileBytes(kEncrypted / "encryptedmemo.mb");
    ASSERT_EQ(mb.size() % 4096, 0u);
    EXPECT_EQ(Scrambler(kKey123).unscrambleMb(bytesOf(mb), mb.size()), mb.size());
    EXPECT_EQ(mb.substr(0, 3), hexBytes("00 01 00")) << "type 0, one 4 KiB unit";
    EXPECT_EQ(mb.substr(5, 5), hexBytes("82 73 02 00 29"));

    const std::string csv = readFileBytes(kEncrypted / "encryptedmemo.with-password.csv");
    const auto decoder = pdx::TextDecoder::forCodePage(1252);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const auto* desc = reinterpret_cast<const std::uint8_t*>(em.data()) + 6 + 250 * i + 240;
        const std::uint32_t ptr = le32(desc), len = le32(desc + 4);
        ASSERT_EQ(ptr & 0xFFu, 0xFFu) << "a single-value block";
        const std::size_t off = ptr & 0xFFFFFF00u;
        ASSERT_LE(off + 9 + std::uint64_t(len), mb.size());
        const auto* block = reinterpret_cast<const std::uint8_t*>(mb.data()) + off;
        EXPECT_EQ(block[0], 2);
        EXPECT_EQ(le32(block + 3), len);
        std::string text = decoder->toUtf8(std::string_view(mb.data() + off + 9, len));
        std::string quoted;
        for (char ch : text)
            quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        EXPECT_NE(csv.find("\"" + quoted + "\"\r\n"), std::string::npos);
    }
}

} // namespace
