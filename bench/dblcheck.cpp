// SPDX-License-Identifier: MIT
// A long comparison of the shortest double text with std::to_chars, for a
// run by hand (the tests do a few million values; this does billions):
//
//   dblcheck COUNT [THREADS [SEED]]
//
// Each thread draws COUNT / THREADS values: random bit patterns of every
// exponent and sign; random significands with few bits set or cleared
// (near the ends of a binade); and table-like values (k / 10^j, k / 997,
// large whole numbers). Prints the values compared, the first mismatches
// and their number; exit status 1 on any mismatch.
#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "format/double_text.h"

namespace {

std::atomic<std::uint64_t> g_mismatches{0};
std::mutex g_print;

double draw(std::uint64_t (&next)(std::uint64_t&), std::uint64_t& state)
{
    static const double kScales[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e8, 1e10, 1e15, 1e20, 997, 3, 7, 365.25, 86400000};
    const std::uint64_t r = next(state);
    switch (r % 4) {
    case 0:
    case 1:
        return std::bit_cast<double>(next(state));
    case 2: {
        // A significand with only a few bits set, or a few cleared.
        std::uint64_t m = 0;
        for (int i = 0; i < 3; ++i)
            m |= std::uint64_t(1) << (next(state) % 52);
        if ((r >> 2) & 1)
            m = ~m & 0xFFFFFFFFFFFFFu;
        const std::uint64_t e = (r >> 3) % 2047;
        return std::bit_cast<double>((r >> 15 & 1) << 63 | e << 52 | m);
    }
    default: {
        const std::uint64_t digits = 1 + (r >> 2) % 19;
        const std::uint64_t k = next(state) % static_cast<std::uint64_t>(std::pow(10.0, double(digits)));
        double v = static_cast<double>(k) / kScales[(r >> 8) % 16];
        if ((r >> 12) % 4 == 0)
            v = static_cast<double>(k) * kScales[(r >> 16) % 11];
        return (r >> 20) & 1 ? -v : v;
    }
    }
}

std::uint64_t xorshift(std::uint64_t& s)
{
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

void run(std::uint64_t count, std::uint64_t seed)
{
    std::uint64_t state = seed | 1;
    char a[64];
    char b[64];
    for (std::uint64_t i = 0; i < count; ++i) {
        const double v = draw(xorshift, state);
        char* ea = pdx::text::writeShortestDouble(v, a);
        char* eb = std::to_chars(b, b + sizeof b, v).ptr;
        if (ea - a != eb - b || !std::equal(a, ea, b)) {
            if (g_mismatches++ < 20) {
                std::lock_guard<std::mutex> lock(g_print);
                std::printf("mismatch %016" PRIx64 ": %.*s != %.*s\n", std::bit_cast<std::uint64_t>(v), int(ea - a), a,
                            int(eb - b), b);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: dblcheck COUNT [THREADS [SEED]]\n");
        return 2;
    }
    const std::uint64_t count = std::strtoull(argv[1], nullptr, 10);
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 1;
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0x853C49E6748FEA9Bu;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(run, count / threads, seed + 0x9E3779B97F4A7C15u * (t + 1));
    for (auto& t : pool)
        t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%" PRIu64 " values compared in %.1f s, %" PRIu64 " mismatches\n", count / threads * threads, s,
                g_mismatches.load());
    return g_mismatches.load() == 0 ? 0 : 1;
}
