// Tables from fuzz inputs. The reader opens tables by path and finds the
// .MB beside the .DB by name, so the bytes go to FUZZ.DB and FUZZ.MB in a
// private folder on tmpfs (/dev/shm where there is one), rewritten for each
// input; the folder goes when the process ends.
#include "fuzz_input.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace pdx::fuzz {

namespace {

fs::path g_dir;

void removeDir()
{
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

const fs::path& workDir()
{
    if (g_dir.empty()) {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "pdx_fuzz_XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        g_dir = tmpl;
        std::atexit(removeDir);
    }
    return g_dir;
}

void writeFile(const fs::path& p, std::string_view bytes)
{
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    const char* data = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w <= 0)
            std::abort();
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    ::close(fd);
}

std::unique_ptr<Table> openFiles(const TableBytes& bytes)
{
    const fs::path db = workDir() / "FUZZ.DB";
    const fs::path mb = workDir() / "FUZZ.MB";
    writeFile(db, bytes.db);
    if (bytes.mb.empty()) {
        std::error_code ec;
        fs::remove(mb, ec);
    } else {
        writeFile(mb, bytes.mb);
    }
    return Table::open(db);
}

} // namespace

std::unique_ptr<Table> openTable(const TableBytes& bytes)
{
    return openFiles(bytes);
}

} // namespace pdx::fuzz
