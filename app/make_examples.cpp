// SPDX-License-Identifier: MIT
// Makes the sample tables a new user finds beside the program: a folder of
// small Paradox 5.x tables with Japanese text (code page 932).
//
//   pdx_make_examples OUTDIR
//
//   受注.DB   orders: dates, quantities, prices and amounts, a shipped flag
//   商品.DB   products: a memo with several lines, an update time, a picture
//   顧客.DB   customers: names, readings, addresses, telephone numbers

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoding.h"
#include "table_writer.h"

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::test::FieldSpec;
using pdx::test::TableOptions;
using pdx::test::Value;

namespace {

Value text(const std::string& utf8)
{
    // Text goes into the tables in CP932, the code page the options declare, converted from the
    // UTF-8 literals here.
    return Value::text(pdx::test::toCp932(utf8));
}

FieldSpec field(const std::string& utf8Name, FieldType type, int size = 0)
{
    // Field names are converted the same way; `size` stays 0 for the types that are written
    // without one.
    return {pdx::test::toCp932(utf8Name), type, size};
}

TableOptions japanese(int keyFields = 0)
{
    TableOptions o;
    o.versionId = 0x0B; // Paradox 5.x
    o.codePage = 932;
    o.keyFields = keyFields;
    return o;
}

void customers(const fs::path& dir)
{
    struct C {
        const char* name;
        const char* kana;
        const char* zip;
        const char* address;
        const char* phone;
    };
    // The seventh row has no telephone number, so one cell in the table is blank.
    const std::vector<C> rows = {
        {"山田 太郎", "ヤマダ タロウ", "100-0001", "東京都千代田区千代田1-1", "03-1234-5678"},
        {"佐藤 花子", "サトウ ハナコ", "530-0001", "大阪府大阪市北区梅田2-4-9", "06-2345-6789"},
        {"鈴木 一郎", "スズキ イチロウ", "460-0008", "愛知県名古屋市中区栄3-5-1", "052-345-6789"},
        {"高橋 美咲", "タカハシ ミサキ", "060-0001", "北海道札幌市中央区北一条西4-2", "011-456-7890"},
        {"田中 健", "タナカ ケン", "812-0011", "福岡県福岡市博多区博多駅前1-1", "092-567-8901"},
        {"伊藤 さくら", "イトウ サクラ", "980-0021", "宮城県仙台市青葉区中央1-3-1", "022-678-9012"},
        {"渡辺 翔太", "ワタナベ ショウタ", "730-0011", "広島県広島市中区基町6-78", ""},
        {"中村 由美", "ナカムラ ユミ", "600-8216", "京都府京都市下京区烏丸通七条下る", "075-789-0123"},
        {"小林 大輔", "コバヤシ ダイスケ", "900-0015", "沖縄県那覇市久茂地1-1-1", "098-890-1234"},
        {"株式会社 髙島屋商店", "カブシキガイシャ タカシマヤショウテン", "220-0011", "神奈川県横浜市西区高島2-18-1",
         "045-901-2345"},
    };
    pdx::test::TableWriter w(dir / "顧客.DB",
                             {field("顧客番号", FieldType::Long), field("氏名", FieldType::Alpha, 30),
                              field("フリガナ", FieldType::Alpha, 40), field("郵便番号", FieldType::Alpha, 8),
                              field("住所", FieldType::Alpha, 60), field("電話番号", FieldType::Alpha, 15)},
                             japanese(1));
    // Customer numbers run from 1001 in row order (山田 1001 … 株式会社 1010); the orders table refers
    // to these numbers.
    int id = 1001;
    for (const C& c : rows)
        w.addRecord({Value::integer(id++), text(c.name), text(c.kana), text(c.zip), text(c.address),
                     *c.phone ? text(c.phone) : Value::blank()});
    w.finish();
}

void orders(const fs::path& dir)
{
    struct O {
        int customer;
        int y, m, d;
        const char* item;
        int quantity;
        double price;
        bool shipped;
    };
    // The first value of each row is one of the customer numbers 1001 to 1010 that customers()
    // writes.
    const std::vector<O> rows = {
        {1001, 2024, 4, 1, "緑茶 (静岡産) 100g", 3, 864, true},
        {1003, 2024, 4, 2, "湯呑み 有田焼", 2, 2750, true},
        {1002, 2024, 4, 5, "抹茶 30g", 5, 1620, true},
        {1005, 2024, 4, 8, "急須 常滑焼", 1, 5500, true},
        {1001, 2024, 4, 12, "ほうじ茶 200g", 2, 972, true},
        {1004, 2024, 4, 15, "煎茶ティーバッグ 50袋", 4, 1296, true},
        {1007, 2024, 4, 18, "茶筒 (桜皮細工)", 1, 8800, true},
        {1006, 2024, 4, 22, "玄米茶 300g", 6, 756, true},
        {1010, 2024, 5, 1, "業務用 緑茶 1kg", 10, 3980, true},
        {1008, 2024, 5, 7, "抹茶 30g", 2, 1620, true},
        {1009, 2024, 5, 9, "さんぴん茶 ティーバッグ", 8, 540, false},
        {1002, 2024, 5, 13, "茶こし 竹製", 3, 660, false},
        {1003, 2024, 5, 20, "湯呑み 有田焼", 4, 2750, false},
        {1001, 2024, 5, 24, "緑茶 (静岡産) 100g", 5, 864, false},
    };
    pdx::test::TableWriter w(dir / "受注.DB",
                             {field("受注番号", FieldType::Long), field("顧客番号", FieldType::Long),
                              field("受注日", FieldType::Date), field("商品名", FieldType::Alpha, 40),
                              field("数量", FieldType::Short), field("単価", FieldType::Currency),
                              field("金額", FieldType::Currency), field("出荷済", FieldType::Logical)},
                             japanese(1));
    // Order numbers run 1 to 14 in row order.
    int id = 1;
    for (const O& o : rows)
        w.addRecord({Value::integer(id++), Value::integer(o.customer), Value::date(o.y, o.m, o.d), text(o.item),
                     Value::integer(o.quantity), Value::number(o.price), Value::number(o.price * o.quantity),
                     Value::logical(o.shipped)});
    w.finish();
}

// A 24-bit BMP file of a w x h picture: a cup of `rgb` colour on a light
// background, drawn pixel by pixel (rows bottom-up, as BMP stores them).
std::string cupPicture(int w, int h, unsigned rgb)
{
    // BMP rows are padded to a multiple of 4 bytes: w = 48 gives 144 bytes, already aligned, while
    // w = 5 gives 15, padded to 16.
    const int rowBytes = (w * 3 + 3) & ~3;
    // For 48x48 the pixel data is 144 × 48 = 6912 bytes.
    const std::uint32_t pixels = std::uint32_t(rowBytes * h);
    std::string b;
    auto u16 = [&b](unsigned v) { b += char(v & 0xFF); b += char(v >> 8 & 0xFF); };
    auto u32 = [&b](std::uint32_t v) { for (int i = 0; i < 4; ++i) b += char(v >> (8 * i) & 0xFF); };
    b += "BM";
    // The file size is the 14-byte file header plus the 40-byte info header plus the pixels: 6966
    // bytes for 48x48.
    u32(14 + 40 + pixels);
    // The two reserved 16-bit fields are written as one zero word.
    u32(0);
    // The pixels start right after the two headers.
    u32(14 + 40);
    // This opens the 40-byte info header with its own size.
    u32(40);
    u32(std::uint32_t(w));
    // A positive height makes the rows run bottom-up.
    u32(std::uint32_t(h));
    // One plane, 24 bits per pixel.
    u16(1);
    u16(24);
    // No compression, followed by the pixel data size.
    u32(0);
    u32(pixels);
    // The horizontal and vertical resolution, in pixels per metre.
    u32(2835);
    u32(2835);
    // No palette: the colours used and the important colours are both 0.
    u32(0);
    u32(0);
    for (int row = 0; row < h; ++row) {
        // The file's first row is the picture's bottom, so `y` counts from the top.
        const int y = h - 1 - row; // from the top
        std::string line;
        for (int x = 0; x < w; ++x) {
            unsigned c = 0xF4EEDC; // background
            // The steam is centred left of the middle: 24 - 4 = 20 for w = 48.
            const int cx = w / 2 - w / 10;
            // For 48x48 the body is the rectangle y 12..39, x 8..31.
            const bool body = y >= h / 4 && y < h * 5 / 6 && x >= w / 6 && x < w * 2 / 3;
            const int hx = x - w * 2 / 3;
            const int hy = y - h / 2;
            // The handle is a ring right of the body's edge (x from 32), between radii 3 and 6
            // around (32, 24) for 48x48.
            const bool handle = hx >= 0 && hx * hx + hy * hy <= (w / 7) * (w / 7) && hx * hx + hy * hy >= (w / 14) * (w / 14);
            // Steam is drawn above h / 5 on every w / 5th column, shifted by one pixel every three
            // rows so it looks wavy; for 48x48 it sets x = 10 and 19 on some rows, and 12 and 21
            // on others.
            const bool steam = y < h / 5 && (x - cx + (y % 6 < 3 ? 1 : -1)) % (w / 5) == 0 && x > w / 5 && x < w * 3 / 5;
            if (body || handle)
                c = rgb;
            else if (steam)
                c = 0xB0B0B0;
            // The top row of the body is drawn in the rim colour, over the cup colour.
            if (body && y == h / 4)
                c = 0x5A3A1A; // the rim
            // Each pixel is stored as blue, green, red, so the low byte of `c` comes first.
            line += char(c & 0xFF);
            line += char(c >> 8 & 0xFF);
            line += char(c >> 16 & 0xFF);
        }
        // Each row is padded with zeros to `rowBytes`.
        line.resize(std::size_t(rowBytes), '\0');
        b += line;
    }
    return b;
}

void products(const fs::path& dir)
{
    struct P {
        const char* code;
        const char* name;
        const char* memo;
        int y, m, d, h, mi;
        unsigned picture; // cup colour, 0: no picture
    };
    // Memo lines are separated by \r\n, the empty memo becomes a blank, and only two products get
    // a picture.
    const std::vector<P> rows = {
        {"T-001", "緑茶 (静岡産) 100g",
         "静岡県牧之原産の一番茶。\r\n70℃のお湯で1分ほど蒸らしてください。\r\n開封後はお早めにお召し上がりください。", 2024, 3,
         1, 9, 30, 0x3C8C3C},
        {"T-002", "抹茶 30g", "京都・宇治の石臼挽き抹茶。\r\nお菓子作りにも使えます。", 2024, 3, 4, 14, 5, 0},
        {"T-003", "ほうじ茶 200g", "香ばしい焙煎の香り。", 2024, 3, 8, 11, 0, 0},
        {"W-101", "湯呑み 有田焼",
         "佐賀県有田町の窯元で一つずつ絵付けした湯呑みです。\r\n電子レンジ・食器洗い機は使用できません。\r\n"
         "寸法: 口径 8cm × 高さ 9cm、容量 200ml。",
         2024, 2, 20, 16, 45, 0x2850A0},
        {"W-102", "急須 常滑焼", "", 2024, 2, 21, 10, 15, 0},
    };
    pdx::test::TableWriter w(dir / "商品.DB",
                             {field("商品コード", FieldType::Alpha, 10), field("商品名", FieldType::Alpha, 40),
                              field("説明", FieldType::Memo, 30), field("更新日時", FieldType::Timestamp),
                              field("写真", FieldType::Graphic, 10)},
                             japanese(1));
    for (const P& p : rows)
        w.addRecord({text(p.code), text(p.name), *p.memo ? text(p.memo) : Value::blank(),
                     Value::timestamp(p.y, p.m, p.d, p.h, p.mi, 0),
                     p.picture ? Value::bytes(pdx::test::withGraphicPrefix(cupPicture(48, 48, p.picture))) : Value::blank()});
    w.finish();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        // create_directories also makes missing parents and accepts a folder that already exists;
        // a failure throws and is reported below.
        fs::create_directories(dir);
        customers(dir);
        orders(dir);
        products(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pdx_make_examples: %s\n", e.what());
        return 1;
    }
    return 0;
}
