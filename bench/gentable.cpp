// Generates benchmark tables with the project's own writer:
//
//   gentable OUTDIR NAME RECORDS [--no-memo] [--protected]
//   gentable --folder OUTDIR COUNT EXT
//
// A realistic mix of columns: an Alpha key, a Japanese (CP932) name, Long,
// Number, Currency, Date, Timestamp, BCD with scale 2, Logical and a Memo
// whose values vary in length (most fit in the record, some go to the .MB).
// Every column has some blank values. Values come from a fixed-seed
// generator, so the same arguments give the same files. --protected writes
// the same table protected with the password "bench" (.DB and .MB
// scrambled), to set against the plain one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A folder of COUNT small tables T00000EXT, T00001EXT, ... (EXT ".DB" or
// ".db"; the blob files follow its case): ten records each, with a memo
// that the second record's value takes into the blob file.
int folderOfTables(const std::filesystem::path& dir, unsigned long count, const std::string& ext)
{
    std::filesystem::create_directories(dir);
    const std::vector<FieldSpec> fields = {
        {"Code", FieldType::Alpha, 12}, {"Qty", FieldType::Long}, {"Note", FieldType::Memo, 20}};
    char name[32];
    for (unsigned long t = 0; t < count; ++t) {
        std::snprintf(name, sizeof name, "T%05lu", t);
        TableWriter w(dir / (name + ext), fields);
        for (int i = 0; i < 10; ++i)
            w.addRecord({Value::text(name), Value::integer(i), Value::text(i == 1 ? std::string(200, 'm') : "short")});
        w.finish();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--folder")
        return folderOfTables(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
    if (argc < 4) {
        std::fprintf(stderr, "usage: gentable OUTDIR NAME RECORDS [--no-memo] [--protected]\n"
                             "       gentable --folder OUTDIR COUNT EXT\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string name = argv[2];
    const std::uint64_t count = std::strtoull(argv[3], nullptr, 10);
    bool memo = true, protectedTable = false;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-memo")
            memo = false;
        else if (a == "--protected")
            protectedTable = true;
    }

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
    if (memo)
        fields.push_back({"Note", FieldType::Memo, 40}); // 30-byte leader

    TableOptions opt;
    opt.versionId = 0x0C;
    opt.codePage = 932;
    opt.sortOrderName = "ANSIINTL";
    opt.blockSizeCode = 16; // 16 KiB blocks: 4 M records stay under 65 535 blocks
    if (protectedTable)
        opt.password = "bench";

    std::filesystem::create_directories(dir);
    TableWriter w(dir / (name + ".DB"), fields, opt);
    Rng rng{0x9E3779B97F4A7C15ull};
    std::vector<Value> rec(fields.size());
    const std::string filler = "The quick brown fox jumps over the lazy dog. ";
    char buf[64];
    for (std::uint64_t i = 0; i < count; ++i) {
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
        if (memo) {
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
    w.finish();
    return 0;
}
