// SPDX-License-Identifier: MIT
// Nanoseconds per value of the double writers, on three sets of values:
//
//   dblbench [VALUES]
//
//   x/997    x / 997 for random x below 10^9 (16-17 significant digits, the
//            shape of a computed Number column)
//   bits     random bit patterns with exponents between 2^-30 and 2^60
//   prices   k / 100 for random k below 10^7 (two-decimal amounts)
//
// For each: writeDouble (what the CSV writer calls), writeShortestDouble
// (the shortest-text conversion alone), std::to_chars. Best of five runs;
// the values come from a fixed-seed generator.
#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "format/value_text.h"
#if __has_include("double_text.h")
#include "format/double_text.h"
#define PDX_HAVE_SHORTEST 1
#endif

namespace {

std::uint64_t g_state = 0x9E3779B97F4A7C15u;
std::uint64_t next()
{
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

template <class Writer>
double nsPerValue(const std::vector<double>& values, Writer write, std::size_t& sink)
{
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        char buf[64];
        std::size_t total = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (const double v : values) {
            char* e = write(v, buf);
            total += static_cast<std::size_t>(e - buf) + static_cast<unsigned char>(buf[0]);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sink += total;
        best = std::min(best, s * 1e9 / static_cast<double>(values.size()));
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    std::vector<double> x997, bits, prices;
    for (std::size_t i = 0; i < n; ++i) {
        x997.push_back(static_cast<double>(next() % 1000000000) / 997);
        const std::uint64_t exponent = 1023 - 30 + next() % 91;
        bits.push_back(std::bit_cast<double>((next() & 0x800FFFFFFFFFFFFFu) | (exponent << 52)));
        prices.push_back(static_cast<double>(next() % 10000000) / 100);
    }
    std::size_t sink = 0;
    std::printf("%-8s %12s %12s %12s   (ns per value, %zu values)\n", "set", "writeDouble", "shortest", "to_chars", n);
    const struct {
        const char* name;
        const std::vector<double>& values;
    } sets[] = {{"x/997", x997}, {"bits", bits}, {"prices", prices}};
    for (const auto& set : sets) {
        const double ours = nsPerValue(set.values, [](double v, char* p) { return pdx::text::writeDouble(v, p); }, sink);
#ifdef PDX_HAVE_SHORTEST
        const double core =
            nsPerValue(set.values, [](double v, char* p) { return pdx::text::writeShortestDouble(v, p); }, sink);
#else
        const double core = 0;
#endif
        const double std =
            nsPerValue(set.values, [](double v, char* p) { return std::to_chars(p, p + 64, v).ptr; }, sink);
        std::printf("%-8s %12.2f %12.2f %12.2f\n", set.name, ours, core, std);
    }
    return sink == 42 ? 1 : 0;
}
