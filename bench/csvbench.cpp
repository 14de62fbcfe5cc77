// SPDX-License-Identifier: MIT
// The CSV writer alone, with its knobs set by hand, for tuning:
//
//   csvbench TABLE.DB OUTPUT [THREADS [SHARE_KIB [CHUNK_KIB]]]
//
// THREADS 0 (the default) takes the writer's own choice. OUTPUT is
// removed first. Prints the wall time in seconds and the tuning used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/csv_tuning.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: csvbench TABLE.DB OUTPUT [THREADS [SHARE_KIB [CHUNK_KIB]]]\n");
        return 2;
    }
    try {
        // Dropping an old output is not part of the time; a device such as
        // /dev/null stays.
        struct stat st {};
        if (::lstat(argv[2], &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(argv[2]);
        const auto t0 = std::chrono::steady_clock::now();
        auto table = pdx::Table::open(argv[1]);
        pdx::detail::CsvTuning tuning = pdx::detail::defaultCsvTuning(*table);
        if (argc > 3 && std::atoi(argv[3]) > 0)
            tuning.threads = static_cast<unsigned>(std::atoi(argv[3]));
        if (argc > 4)
            tuning.shareBytes = std::size_t(std::atoi(argv[4])) << 10;
        if (argc > 5)
            tuning.chunkBytes = std::size_t(std::atoi(argv[5])) << 10;
        const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(argv[2]);
            return 1;
        }
        pdx::detail::writeCsv(*table, fd, argv[2], {}, tuning);
        ::close(fd);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%.4f threads=%u share=%zuKiB chunk=%zuKiB\n", s, tuning.threads, tuning.shareBytes >> 10,
                    tuning.chunkBytes >> 10);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "csvbench: %s\n", e.what());
        return 1;
    }
    return 0;
}
