// SPDX-License-Identifier: MIT
// In-process figures for the engine interface:
//
//   openbench open FOLDER TABLE [RUNS]     open + record count + first 50 rows
//   openbench random FOLDER TABLE [N]      N random records, all fields formatted,
//                                          drawn from the whole table, its first
//                                          1 % and its last 1 %
//   openbench folder FOLDER                the folder listed once, every table
//                                          found in the listing, opened and all
//                                          its records formatted (the reading side
//                                          of pdxexport --all, without the writes)
//
// Prints one line per figure: "name seconds" (the median of the runs).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "format/table_folder.h"
#include "format/value.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string connectionString(const std::string& folder)
{
    return "Data Source=" + folder + ";Extended Properties=\"Paradox 5.x;\"";
}

void openQuery(ado::TADOConnection& conn, ado::TADOQuery& q, const std::string& table)
{
    q.SetConnectionString(conn.ConnectionString());
    q.SQL().assign({"SELECT * FROM [" + table + "]"});
    q.Open();
}

std::size_t formatRecord(pdx::TableReader& r, std::uint64_t i, std::string& cell)
{
    const std::uint8_t* rec = r.record(i);
    std::size_t bytes = 0;
    for (std::size_t f = 0; f < r.table().fields().size(); ++f) {
        pdx::formatValue(r, rec, f, cell);
        bytes += cell.size();
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "folder") {
        try {
            std::string cell;
            std::size_t sink = 0;
            const auto t0 = Clock::now();
            const pdx::TableFolder folder(argv[2]);
            const std::vector<std::string> names = folder.tables();
            for (const std::string& name : names) {
                const auto t = folder.open(name);
                pdx::TableReader reader(*t);
                for (std::uint64_t i = 0; i < t->recordCount(); ++i)
                    sink += formatRecord(reader, i, cell);
            }
            std::printf("folder_open_all %.6f tables=%zu%s\n", seconds(t0, Clock::now()), names.size(),
                sink == 42 ? " " : "");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "openbench: %s\n", ado::innermostMessage(e).c_str());
            return 1;
        }
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: openbench open|random FOLDER TABLE [N]\n       openbench folder FOLDER\n");
        return 2;
    }
    const std::string mode = argv[1], folder = argv[2], table = argv[3];
    try {
        ado::TADOConnection conn;
        conn.SetProvider("Microsoft.Jet.OLEDB.4.0");
        conn.SetConnectionString(connectionString(folder));
        conn.SetConnected(true);
        std::string cell;
        std::size_t sink = 0;
        if (mode == "open") {
            const int runs = argc > 4 ? std::atoi(argv[4]) : 7;
            std::vector<double> times;
            std::int64_t count = 0;
            for (int r = 0; r < runs; ++r) {
                ado::TADOQuery q;
                const auto t0 = Clock::now();
                openQuery(conn, q, table);
                count = q.RecordCount();
                pdx::TableReader reader(*q.Table());
                for (std::int64_t i = 0; i < std::min<std::int64_t>(50, count); ++i)
                    sink += formatRecord(reader, std::uint64_t(i), cell);
                const auto t1 = Clock::now();
                times.push_back(seconds(t0, t1));
                q.Close();
            }
            std::printf("open_first50 %.6f records=%lld\n", median(times), static_cast<long long>(count));
        } else if (mode == "random") {
            const int n = argc > 4 ? std::atoi(argv[4]) : 10000;
            ado::TADOQuery q;
            openQuery(conn, q, table);
            pdx::TableReader reader(*q.Table());
            const std::uint64_t total = q.Table()->recordCount();
            std::uint64_t s = 0x2545F4914F6CDD1Dull;
            auto next = [&] { s ^= s << 13; s ^= s >> 7; s ^= s << 17; return s; };
            struct Range { const char* name; std::uint64_t from, span; };
            const std::uint64_t pct = std::max<std::uint64_t>(1, total / 100);
            const Range ranges[] = {{"random_all", 0, total}, {"random_first1pct", 0, pct},
                                    {"random_last1pct", total - pct, pct}};
            for (const Range& r : ranges) {
                std::vector<double> times;
                for (int rep = 0; rep < 5; ++rep) {
                    const auto t0 = Clock::now();
                    for (int i = 0; i < n; ++i)
                        sink += formatRecord(reader, r.from + next() % r.span, cell);
                    times.push_back(seconds(t0, Clock::now()));
                }
                std::printf("%s %.6f n=%d\n", r.name, median(times), n);
            }
        } else {
            std::fprintf(stderr, "openbench: unknown mode %s\n", mode.c_str());
            return 2;
        }
        if (sink == 42)
            std::puts("");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "openbench: %s\n", ado::innermostMessage(e).c_str());
        return 1;
    }
    return 0;
}
