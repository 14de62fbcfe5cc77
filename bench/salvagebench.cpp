// SPDX-License-Identifier: MIT
// Salvage reading against the normal export: writes a table of N records
// (1,000,000 unless told), a copy of it with 1 % of its data blocks damaged
// (a block header whose record offset no record has, spread evenly over
// the chain), and times the CSV export of the intact table against the
// salvaging export of the damaged one. Prints the best of three runs each.
//
//   salvagebench WORKDIR [RECORDS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "output/csv.h"
#include "table_writer.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

double exportSeconds(const fs::path& db, const fs::path& out, bool salvage, std::uint64_t& records, std::uint64_t& lost)
{
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        fs::remove(out);
        const auto t0 = std::chrono::steady_clock::now();
        pdx::OpenOptions o;
        o.salvage = salvage;
        const auto t = pdx::Table::open(db, o);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pdx::writeCsv(*t, fd, out.string());
        ::close(fd);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        records = t->recordCount();
        lost = pdx::recordsLost(t->damage());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: salvagebench WORKDIR [RECORDS]\n");
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        const long n = argc > 2 ? std::atol(argv[2]) : 1000000;
        fs::create_directories(dir);
        const fs::path good = dir / "GOOD.DB", bad = dir / "BAD.DB";
        TableLayout l;
        {
            TableWriter w(good, {{"Id", pdx::FieldType::Long}, {"Name", pdx::FieldType::Alpha, 20},
                                 {"Amount", pdx::FieldType::Number}, {"Day", pdx::FieldType::Date}});
            for (long i = 0; i < n; ++i)
                w.addRecord({Value::integer(i), Value::text("name " + std::to_string(i)), Value::number(static_cast<double>(i) * 0.25),
                             Value::date(2000 + int(i % 20), 1 + int(i % 12), 1 + int(i % 28))});
            l = w.finish();
        }
        fs::copy_file(good, bad, fs::copy_options::overwrite_existing);
        std::size_t damaged = 0;
        for (std::size_t i = 50; i < l.chain.size(); i += 100, ++damaged)
            patchU16(bad, l.blockOffset(l.chain[i]) + 4, 7);

        std::uint64_t recs = 0, lost = 0, srecs = 0, slost = 0;
        const double normal = exportSeconds(good, dir / "good.csv", false, recs, lost);
        const double salvage = exportSeconds(bad, dir / "bad.csv", true, srecs, slost);
        std::printf("table: %llu records in %zu blocks; %zu blocks damaged\n", static_cast<unsigned long long>(recs),
                    l.chain.size(), damaged);
        std::printf("normal export (intact table):    %.3f s\n", normal);
        std::printf("salvage export (damaged table):  %.3f s  (%llu records written, %llu lost)\n", salvage,
                    static_cast<unsigned long long>(srecs), static_cast<unsigned long long>(slost));
        std::printf("salvage / normal: %.2fx\n", salvage / normal);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "salvagebench: %s\n", e.what());
        return 1;
    }
}
