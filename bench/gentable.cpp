// SPDX-License-Identifier: MIT
// Generates benchmark tables with the project's own writer:
//
//   gentable OUTDIR NAME RECORDS [--shape SHAPE] [--no-memo] [--tables K]
//
// Shapes:
//   mixed      (default) an Alpha key, a Japanese (CP932) name, Long, Number,
//              Currency, Date, Timestamp, BCD with scale 2, Logical and a
//              Memo whose values vary in length (most fit in the record,
//              some go to the .MB)
//   wide       128 fields of every type, blob types included
//   cp932      long Alpha fields of Japanese text (kanji, kana, half-width
//              kana, full-width digits, some ASCII, quotes and commas) and
//              Japanese memos of 200 bytes to 1.5 KiB
//   memo       a key, a memo of 1-64 KiB of text with line breaks and quotes,
//              and a binary blob of 1-16 KiB
//   protected  the mixed table, password-protected (password "bench"); exits
//              with status 3 when the table writer cannot protect a table
//   damaged    the mixed table with every 100th block of the chain given an
//              impossible record count
//   halfwritten the mixed table with the header of a table written in part
//              (a query answer left half-written): its record count, block
//              counts and last block those of the first two thirds of the
//              chain, while the chain runs on to the end of the file
//
// --no-memo leaves out every blob field (for the pxlib reference, which
// cannot read .MB files). --tables K writes K tables NAME0001 ... NAMEk of
// RECORDS records each. Every column has some blank values. Values come from
// a fixed-seed generator, so the same arguments give the same files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "table_writer.h"

using namespace pdx::test;
using pdx::FieldType;

namespace {

const char* const kNames[] = {
    "\x8e\x52\x93\x63\x20\x91\xbe\x98\x59",                 // 山田 太郎
    "\x8d\xb2\x93\xa1\x20\x89\xd4\x8e\x71",                 // 佐藤 花子
    "\x97\xe9\x96\xd8\x20\x88\xea\x98\x59",                 // 鈴木 一郎
    "\x8d\x82\x8b\xb4\x20\x94\xfc\x8d\xe7",                 // 高橋 美咲
    "\x93\x63\x92\x86\x20\x8c\x92\x91\xbe",                 // 田中 健太
    "\x88\xc9\x93\xa1\x20\x82\xb3\x82\xad\x82\xe7",         // 伊藤 さくら
    "\x93\x6e\x95\xd3\x20\xe3\xc4",                         // 渡辺 翔
    "\x92\x86\x91\xba\x20\x97\x7a\x8d\xd8",                 // 中村 陽菜
    "\x8f\xac\x97\xd1\x20\x91\xe5\x95\xe3",                 // 小林 大輔
    "\x89\xc1\x93\xa1\x20\x8c\x8b\x88\xdf",                 // 加藤 結衣
    "\x8b\x67\x93\x63\x20\x91\xf1\x8a\x43",                 // 吉田 拓海
    "\x8e\x52\x96\x7b\x20\x88\xa4",                         // 山本 愛
    "\x8f\xbc\x96\x7b\x20\x98\x40",                         // 松本 蓮
    "\x88\xe4\x8f\xe3\x20\x88\xa8",                         // 井上 葵
    "\x96\xd8\x91\xba\x20\xe9\x44\x91\xbe",                 // 木村 颯太
    "\x97\xd1\x20\x94\xfc\x89\x48",                         // 林 美羽
    "\x8d\xd6\x93\xa1\x20\x97\x49\x90\x5e",                 // 斎藤 悠真
    "\x90\xb4\x90\x85\x20\x99\x7a",                         // 清水 凛
    "\x8e\x52\x8d\xe8\x20\x96\xa9",                         // 山崎 湊
    "\x90\x58\x20\x83\x5c\x83\x74\x83\x42\x83\x41",         // 森 ソフィア
};

struct Rng {
    std::uint64_t s;
    std::uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// Japanese text in CP932, at most `maxBytes` long and never ending inside a
// double-byte character.
std::string japanese(Rng& rng, std::size_t maxBytes)
{
    std::string s;
    s.reserve(maxBytes);
    while (true) {
        const std::uint64_t k = rng.below(100);
        char c[2];
        std::size_t n = 2;
        if (k < 40) { // kanji of JIS level 1, rows 17-46: every code is defined
            c[0] = static_cast<char>(0x89 + rng.below(0x97 - 0x89 + 1));
            const unsigned t = static_cast<unsigned>(rng.below(188));
            c[1] = static_cast<char>(t < 63 ? 0x40 + t : 0x80 + (t - 63));
        } else if (k < 70) { // hiragana
            c[0] = '\x82';
            c[1] = static_cast<char>(0x9F + rng.below(0xF1 - 0x9F + 1));
        } else if (k < 80) { // katakana
            c[0] = '\x83';
            unsigned t = 0x40 + static_cast<unsigned>(rng.below(0x96 - 0x40 + 1));
            if (t == 0x7F)
                t = 0x80;
            c[1] = static_cast<char>(t);
        } else if (k < 85) { // full-width digits
            c[0] = '\x82';
            c[1] = static_cast<char>(0x4F + rng.below(10));
        } else if (k < 90) { // half-width katakana
            c[0] = static_cast<char>(0xA6 + rng.below(0xDF - 0xA6 + 1));
            n = 1;
        } else if (k < 97) { // ASCII letters and spaces
            c[0] = static_cast<char>(k < 94 ? 'a' + rng.below(26) : ' ');
            n = 1;
        } else { // characters the CSV must quote or that need care
            static const char kSpecial[] = {'"', ',', '\r', '\n'};
            c[0] = kSpecial[rng.below(4)];
            n = 1;
        }
        if (s.size() + n > maxBytes)
            return s;
        s.append(c, n);
    }
}

// ASCII prose with line breaks and quotes, exactly `len` bytes.
std::string prose(Rng& rng, std::size_t len)
{
    static const char* const kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
        "invoice", "\"paid\"", "order", "customer,", "delivery", "2024-05-01", "total", "note"};
    std::string s;
    s.reserve(len + 16);
    while (s.size() < len) {
        s += kWords[rng.below(16)];
        const std::uint64_t k = rng.below(40);
        s += k == 0 ? "\r\n" : k == 1 ? ". " : " ";
    }
    s.resize(len);
    return s;
}

std::string randomBytes(Rng& rng, std::size_t len)
{
    std::string s(len, '\0');
    for (std::size_t i = 0; i < len; i += 8) {
        const std::uint64_t r = rng.next();
        std::memcpy(&s[i], &r, std::min<std::size_t>(8, len - i));
    }
    return s;
}

std::string bcdText(Rng& rng, int scale, int intDigits)
{
    std::string s = (rng.next() & 1) ? "-" : "";
    const int digits = 1 + static_cast<int>(rng.below(static_cast<std::uint64_t>(intDigits)));
    s += static_cast<char>('1' + rng.below(9));
    for (int d = 1; d < digits; ++d)
        s += static_cast<char>('0' + rng.below(10));
    if (scale > 0) {
        s += '.';
        for (int d = 0; d < scale; ++d)
            s += static_cast<char>('0' + rng.below(10));
    }
    return s;
}

// A value of field `f` for a wide table, one in about 8 blank.
Value wideValue(Rng& rng, const FieldSpec& f, std::uint64_t record)
{
    if (f.type == FieldType::AutoIncrement)
        return Value::integer(static_cast<std::int64_t>(record + 1));
    if (rng.below(8) == 0)
        return Value::blank();
    switch (f.type) {
    case FieldType::Alpha:
        return Value::text(rng.below(3) == 0 ? japanese(rng, static_cast<std::size_t>(f.size))
                                             : prose(rng, 1 + rng.below(static_cast<std::uint64_t>(f.size))));
    case FieldType::Short: return Value::integer(static_cast<std::int64_t>(rng.below(65535)) - 32767);
    case FieldType::Long: return Value::integer(static_cast<std::int64_t>(rng.below(4000000000ull)) - 2000000000);
    case FieldType::Number: {
        const std::uint64_t k = rng.below(4);
        const double v = k == 0 ? double(rng.below(100000))
                       : k == 1 ? double(rng.below(1000000)) / 997.0
                       : k == 2 ? double(rng.next() >> 11) * 1e-3
                                : double(rng.below(1000)) * 1e-9;
        return Value::number(rng.next() & 1 ? -v : v);
    }
    case FieldType::Currency: return Value::number(double(static_cast<std::int64_t>(rng.below(200000000)) - 100000000) / 100.0);
    case FieldType::Date: return Value::date(1900 + int(rng.below(200)), 1 + int(rng.below(12)), 1 + int(rng.below(28)));
    case FieldType::Time: return Value::time(static_cast<std::int64_t>(rng.below(86400)) * 1000 + (rng.below(4) == 0 ? int(rng.below(1000)) : 0));
    case FieldType::Timestamp:
        return Value::timestamp(1950 + int(rng.below(90)), 1 + int(rng.below(12)), 1 + int(rng.below(28)),
                                int(rng.below(24)), int(rng.below(60)), int(rng.below(60)), int(rng.below(4)) * 250);
    case FieldType::Logical: return Value::logical(rng.next() & 1);
    case FieldType::BCD: return Value::bcd(bcdText(rng, f.size, 32 - f.size < 12 ? 32 - f.size : 12));
    case FieldType::Bytes: return Value::bytes(randomBytes(rng, static_cast<std::size_t>(f.size)));
    case FieldType::Memo: {
        const std::uint64_t k = rng.below(32);
        return Value::text(k == 0 ? prose(rng, 200 + rng.below(2000)) : japanese(rng, 4 + rng.below(static_cast<std::uint64_t>(f.size - 10))));
    }
    case FieldType::FormattedMemo: return Value::bytes(formattedMemo(prose(rng, 10 + rng.below(200))));
    case FieldType::Binary: return Value::bytes(randomBytes(rng, 1 + rng.below(120)));
    case FieldType::OLE: return Value::bytes(withOlePrefix(randomBytes(rng, 1 + rng.below(120))));
    case FieldType::Graphic: return Value::bytes(withGraphicPrefix(randomBytes(rng, 1 + rng.below(120))));
    default: return Value::blank();
    }
}

bool isBlob(FieldType t)
{
    return t == FieldType::Memo || t == FieldType::Binary || t == FieldType::FormattedMemo || t == FieldType::OLE ||
           t == FieldType::Graphic;
}

std::vector<FieldSpec> wideFields(bool blobs)
{
    static const FieldType kTypes[] = {FieldType::Alpha, FieldType::Short, FieldType::Long, FieldType::Number,
        FieldType::Currency, FieldType::Date, FieldType::Time, FieldType::Timestamp, FieldType::Logical,
        FieldType::BCD, FieldType::Bytes, FieldType::Memo, FieldType::FormattedMemo, FieldType::Binary,
        FieldType::OLE, FieldType::Graphic};
    std::vector<FieldSpec> fields = {{"ID", FieldType::AutoIncrement}};
    for (int i = 0; fields.size() < 128; ++i) {
        const FieldType t = kTypes[i % 16];
        const int round = i / 16;
        if (isBlob(t) && !blobs)
            continue;
        int size = 0;
        if (t == FieldType::Alpha)
            size = 10 + 23 * (round % 8);
        else if (t == FieldType::Bytes)
            size = 4 + 4 * (round % 8);
        else if (t == FieldType::BCD)
            size = round % 5;
        else if (t == FieldType::Memo)
            size = 20 + 8 * (round % 8);
        else if (isBlob(t))
            size = 10 + 4 * (round % 3);
        char name[32];
        std::snprintf(name, sizeof name, "F%03d_%s", i + 1, pdx::fieldTypeName(t));
        fields.push_back({name, t, size});
    }
    return fields;
}

// TableOptions gains a password when the writer can protect tables; a
// writer without it makes the protected shape unavailable.
template <class O>
auto setPassword(O& o, const std::string& p, int) -> decltype(o.password = p, true)
{
    o.password = p;
    return true;
}
template <class O>
bool setPassword(O&, const std::string&, long)
{
    return false;
}

struct Args {
    std::filesystem::path dir;
    std::string name;
    std::uint64_t count = 0;
    std::string shape = "mixed";
    bool blobs = true;
    int tables = 0;
};

void writeMixed(const std::filesystem::path& db, const Args& a, std::uint64_t seed, const TableOptions& opt,
                bool damage, bool halfWritten = false)
{
    std::vector<FieldSpec> fields = {
        {"Code", FieldType::Alpha, 12},
        {"\x96\xbc\x91\x4f", FieldType::Alpha, 30}, // 名前
        {"Qty", FieldType::Long},
        {"Ratio", FieldType::Number},
        {"Price", FieldType::Currency},
        {"Ordered", FieldType::Date},
        {"Stamp", FieldType::Timestamp},
        {"Amount", FieldType::BCD, 2},
        {"Paid", FieldType::Logical},
    };
    if (a.blobs)
        fields.push_back({"Note", FieldType::Memo, 40}); // 30-byte leader

    TableWriter w(db, fields, opt);
    Rng rng{seed};
    std::vector<Value> rec(fields.size());
    const std::string filler = "The quick brown fox jumps over the lazy dog. ";
    char buf[64];
    for (std::uint64_t i = 0; i < a.count; ++i) {
        const std::uint64_t r = rng.next();
        auto blank = [&](int col) { return ((r >> (col * 3)) & 31) == 0; }; // about 3 %
        std::snprintf(buf, sizeof buf, "K%010llu", static_cast<unsigned long long>(i));
        rec[0] = Value::text(buf);
        rec[1] = blank(1) ? Value::blank() : Value::text(kNames[rng.below(20)]);
        rec[2] = blank(2) ? Value::blank() : Value::integer(std::int64_t(rng.below(2000000)) - 1000000);
        rec[3] = blank(3) ? Value::blank() : Value::number(double(rng.below(1000000)) / 997.0);
        rec[4] = blank(4) ? Value::blank() : Value::number(double(rng.below(10000000)) / 100.0);
        rec[5] = blank(5) ? Value::blank() : Value::date(1990 + int(rng.below(35)), 1 + int(rng.below(12)), 1 + int(rng.below(28)));
        rec[6] = blank(6) ? Value::blank()
                          : Value::timestamp(2000 + int(rng.below(25)), 1 + int(rng.below(12)), 1 + int(rng.below(28)),
                                             int(rng.below(24)), int(rng.below(60)), int(rng.below(60)), int(rng.below(4)) * 250);
        if (blank(7)) {
            rec[7] = Value::blank();
        } else {
            std::snprintf(buf, sizeof buf, "%s%llu.%02llu", (r & 1) ? "-" : "",
                          static_cast<unsigned long long>(rng.below(10000000)),
                          static_cast<unsigned long long>(rng.below(100)));
            rec[7] = Value::bcd(buf);
        }
        rec[8] = blank(8) ? Value::blank() : Value::logical(r & 2);
        if (a.blobs) {
            if (blank(9)) {
                rec[9] = Value::blank();
            } else {
                // Mostly short notes in the leader; about 1 in 16 longer,
                // and 1 in 256 long enough for a block of its own.
                std::size_t len = 5 + rng.below(25);
                const std::uint64_t k = rng.below(256);
                if (k == 0)
                    len = 2100 + rng.below(3000);
                else if (k < 16)
                    len = 40 + rng.below(600);
                std::string text;
                text.reserve(len);
                while (text.size() < len)
                    text += filler;
                text.resize(len);
                rec[9] = Value::text(std::move(text));
            }
        }
        w.addRecord(rec);
    }
    const TableLayout layout = w.finish();
    if (damage) {
        // Every 100th block claims more records than a block can hold: the
        // reader must notice, a salvaging reader skips that block.
        for (std::size_t b = 50; b < layout.chain.size(); b += 100)
            patchU16(layout.dbPath, layout.blockOffset(layout.chain[b]) + 4, 0x7FF1);
    }
    if (halfWritten && layout.chain.size() >= 3) {
        // The header as it was when two thirds of the blocks were written:
        // every block but the last is full, so their records are counted.
        const std::size_t blocks = layout.chain.size() * 2 / 3;
        const std::uint64_t perBlock = (layout.blockSize - 6) / layout.recordSize;
        patchU32(layout.dbPath, 0x06, static_cast<std::uint32_t>(blocks * perBlock));
        for (const std::size_t at : {0x0A, 0x0C, 0x3A})
            patchU16(layout.dbPath, at, static_cast<std::uint16_t>(blocks));
        patchU16(layout.dbPath, 0x10, layout.chain[blocks - 1]);
    }
}

void writeWide(const std::filesystem::path& db, const Args& a, const TableOptions& opt)
{
    const std::vector<FieldSpec> fields = wideFields(a.blobs);
    TableWriter w(db, fields, opt);
    Rng rng{0x51ED270B27A4C9F1ull};
    std::vector<Value> rec(fields.size());
    for (std::uint64_t i = 0; i < a.count; ++i) {
        for (std::size_t f = 0; f < fields.size(); ++f)
            rec[f] = wideValue(rng, fields[f], i);
        w.addRecord(rec);
    }
    w.finish();
}

void writeCp932(const std::filesystem::path& db, const Args& a, const TableOptions& opt)
{
    std::vector<FieldSpec> fields = {
        {"ID", FieldType::Long},
        {"\x8e\x81\x96\xbc", FieldType::Alpha, 40},   // 氏名
        {"\x8f\x5a\x8f\x8a", FieldType::Alpha, 160},  // 住所
        {"\x94\xf5\x8d\x6c", FieldType::Alpha, 255},  // 備考
        {"\x93\x45\x97\x76", FieldType::Alpha, 120},  // 摘要
    };
    if (a.blobs)
        fields.push_back({"\x8b\x4c\x98\x5e", FieldType::Memo, 60}); // 記録, 50-byte leader
    TableWriter w(db, fields, opt);
    Rng rng{0x2545F4914F6CDD1Dull};
    std::vector<Value> rec(fields.size());
    for (std::uint64_t i = 0; i < a.count; ++i) {
        rec[0] = Value::integer(static_cast<std::int64_t>(i + 1));
        for (std::size_t f = 1; f < 5; ++f) {
            const std::size_t size = static_cast<std::size_t>(fields[f].size);
            rec[f] = rng.below(20) == 0 ? Value::blank() : Value::text(japanese(rng, size / 2 + rng.below(size / 2 + 1)));
        }
        if (a.blobs)
            rec[5] = rng.below(10) == 0 ? Value::blank() : Value::text(japanese(rng, 200 + rng.below(1300)));
        w.addRecord(rec);
    }
    w.finish();
}

void writeMemo(const std::filesystem::path& db, const Args& a, const TableOptions& opt)
{
    std::vector<FieldSpec> fields = {{"Code", FieldType::Alpha, 12}, {"Size", FieldType::Long}};
    if (a.blobs) {
        fields.push_back({"Body", FieldType::Memo, 20});   // 10-byte leader
        fields.push_back({"Data", FieldType::Binary, 10}); // no leader
    }
    TableWriter w(db, fields, opt);
    Rng rng{0x9FB21C651E98DF25ull};
    std::vector<Value> rec(fields.size());
    char buf[32];
    for (std::uint64_t i = 0; i < a.count; ++i) {
        std::snprintf(buf, sizeof buf, "M%010llu", static_cast<unsigned long long>(i));
        rec[0] = Value::text(buf);
        const std::size_t len = 1024 + rng.below(63 * 1024 + 1);
        rec[1] = Value::integer(static_cast<std::int64_t>(len));
        if (a.blobs) {
            rec[2] = rng.below(50) == 0 ? Value::blank() : Value::text(prose(rng, len));
            rec[3] = rng.below(4) == 0 ? Value::blank() : Value::bytes(randomBytes(rng, 1024 + rng.below(15 * 1024 + 1)));
        }
        w.addRecord(rec);
    }
    w.finish();
}

int usage()
{
    std::fprintf(stderr, "usage: gentable OUTDIR NAME RECORDS [--shape mixed|wide|cp932|memo|protected|damaged|halfwritten]"
                         " [--no-memo] [--tables K]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    Args a;
    a.dir = argv[1];
    a.name = argv[2];
    a.count = std::strtoull(argv[3], nullptr, 10);
    for (int i = 4; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--no-memo")
            a.blobs = false;
        else if (s == "--shape" && i + 1 < argc)
            a.shape = argv[++i];
        else if (s == "--tables" && i + 1 < argc)
            a.tables = std::atoi(argv[++i]);
        else
            return usage();
    }

    TableOptions opt;
    opt.versionId = 0x0C;
    opt.codePage = 932;
    opt.sortOrderName = "ANSIINTL";
    opt.blockSizeCode = 16; // 16 KiB blocks: 4 M mixed records stay under 65 535 blocks
    if (a.shape == "wide" || a.shape == "cp932")
        opt.blockSizeCode = 32;
    if (a.shape == "protected" && !setPassword(opt, std::string("bench"), 0)) {
        std::fprintf(stderr, "gentable: this table writer cannot protect tables\n");
        return 3;
    }

    try {
        std::filesystem::create_directories(a.dir);
        const int tables = a.tables > 0 ? a.tables : 1;
        for (int t = 0; t < tables; ++t) {
            std::string name = a.name;
            if (a.tables > 0) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04d", t + 1);
                name += buf;
            }
            const std::filesystem::path db = a.dir / (name + ".DB");
            if (a.shape == "mixed" || a.shape == "protected" || a.shape == "damaged")
                writeMixed(db, a, 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(t), opt, a.shape == "damaged");
            else if (a.shape == "halfwritten")
                writeMixed(db, a, 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(t), opt, false, true);
            else if (a.shape == "wide")
                writeWide(db, a, opt);
            else if (a.shape == "cp932")
                writeCp932(db, a, opt);
            else if (a.shape == "memo")
                writeMemo(db, a, opt);
            else
                return usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gentable: %s\n", e.what());
        return 1;
    }
    return 0;
}
