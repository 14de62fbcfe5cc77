// SPDX-License-Identifier: MIT
// cpbench: decoding speed of table text in several code pages.
//
// Builds records of four Alpha values (30 bytes each, NUL-padded, like a
// table's) from words in each language, encoded with iconv, and decodes
// the used part of every value to UTF-8 the way the CSV writer does,
// several rounds, the best round kept, timed in the thread's CPU time so
// that other work on the machine disturbs the figures less. Prints
// records/s and MB/s of source text.
//
//   cpbench [RECORDS]        default 200000
#include <iconv.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/codepage.h"

namespace {

constexpr std::size_t kFields = 4;
constexpr std::size_t kWidth = 30;

struct Sample {
    const char* label;
    int codePage;
    const char* converter;
    std::vector<const char*> words; // UTF-8
};

std::string encode(const char* converter, const std::string& utf8)
{
    iconv_t cd = iconv_open(converter, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "cpbench: no converter %s\n", converter);
        std::exit(1);
    }
    std::string out(utf8.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
        std::fprintf(stderr, "cpbench: cannot encode a word in %s\n", converter);
        std::exit(1);
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// `records` records of kFields values, words picked by a fixed sequence and
// joined by spaces until the next one would not fit.
std::vector<std::uint8_t> makeRecords(const Sample& s, std::size_t records)
{
    std::vector<std::string> words;
    for (const char* w : s.words)
        words.push_back(encode(s.converter, w));
    std::vector<std::uint8_t> buf(records * kFields * kWidth, 0);
    std::uint32_t seed = 12345;
    for (std::size_t v = 0; v < records * kFields; ++v) {
        std::uint8_t* p = &buf[v * kWidth];
        std::size_t used = 0;
        for (;;) {
            seed = seed * 1103515245u + 12345u;
            const std::string& w = words[(seed >> 16) % words.size()];
            const std::size_t need = w.size() + (used ? 1 : 0);
            if (used + need > kWidth)
                break;
            if (used)
                p[used++] = ' ';
            std::memcpy(p + used, w.data(), w.size());
            used += w.size();
        }
    }
    return buf;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    const std::vector<Sample> samples = {
        {"Japanese", 932, "CP932",
         {"株式会社", "東京都", "山田", "太郎", "ソフトウェア", "表示", "ｶﾀｶﾅ", "第12号", "①", "～", "請求書", "2024年"}},
        {"Korean", 949, "CP949",
         {"케이아이에스", "서울특별시", "김철수", "소프트웨어", "주식회사", "강남구", "이름", "메모", "제12호", "2024년"}},
        {"Traditional Chinese", 950, "CP950",
         {"資料庫", "台北市", "股份有限公司", "姓名", "備註", "功能", "許蓋功", "第12號", "2024年"}},
        {"Simplified Chinese", 936, "CP936",
         {"数据库", "北京市", "有限公司", "姓名", "备注", "功能", "第12号", "2024年"}},
        {"Western (accents)", 1252, "CP1252",
         {"Müller", "Straße", "café", "Zürich", "Größe", "naïve", "Nº 12", "2024", "Société"}},
        {"Korean in UTF-8", pdx::TextDecoder::kUtf8, "UTF-8",
         {"케이아이에스", "서울특별시", "김철수", "주식회사", "이름", "2024년"}},
    };

    std::printf("%zu records of %zu Alpha values of %zu bytes, decoded to UTF-8\n\n", records, kFields, kWidth);
    std::printf("%-22s %6s %14s %10s\n", "text", "page", "records/s", "MB/s");
    std::vector<char> out(kWidth * 3);
    for (const Sample& s : samples) {
        const std::vector<std::uint8_t> buf = makeRecords(s, records);
        auto decoder = pdx::TextDecoder::forCodePage(s.codePage);
        std::size_t textBytes = 0;
        std::size_t sink = 0;
        double best = 1e9;
        for (int round = 0; round < 9; ++round) {
            textBytes = 0;
            const double t0 = cpuSeconds();
            for (std::size_t v = 0; v < records * kFields; ++v) {
                const std::uint8_t* p = &buf[v * kWidth];
                const auto* nul = static_cast<const std::uint8_t*>(std::memchr(p, 0, kWidth));
                const std::size_t n = nul ? static_cast<std::size_t>(nul - p) : kWidth;
                sink += static_cast<std::size_t>(decoder->writeUtf8(p, n, out.data()) - out.data());
                textBytes += n;
            }
            const double secs = cpuSeconds() - t0;
            best = std::min(best, secs);
        }
        std::printf("%-22s %6d %14.0f %10.1f\n", s.label, s.codePage, double(records) / best,
                    double(textBytes) / best / 1e6);
        if (sink == 0)
            std::printf("(nothing decoded)\n");
    }
    return 0;
}
