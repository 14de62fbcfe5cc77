// SPDX-License-Identifier: MIT
// A zip archive written front to back into a new, seekable file: each
// entry deflated with zlib as it comes, its CRC-32 and sizes written into
// its local header once it is complete (the file is seekable, so no data
// descriptors), then the central directory.
//
// ZIP64 records appear where the 32-bit fields cannot hold a size, an
// offset or the number of entries. An entry begun as `large` has room for
// them in its local header from the start, since its size is known only at
// its end; the central directory and its end record take them when needed.
//
// Deflating runs on other threads: the entry's bytes are handed over in
// chunks of 256 KiB, each deflated on its own with the 32 KiB before it as
// its dictionary and ended on a byte boundary, so that the pieces joined in
// order make the entry's one deflate stream (an empty last block ends it).
// The caller formats the next chunks while the threads deflate and write
// the previous ones. Every write error fails the archive with the target's
// message ("cannot write ...", EngineError CannotWrite), at the next call
// or at finish() at the latest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pdx {

struct ZipOptions {
    // zlib's level (1 fastest, 9 smallest).
    int level = 1;
    // Threads that deflate and write; 0: the caller's thread does.
    int threads = 2;
    // ZIP64 records for every entry and the end record, whatever the sizes
    // (for tests of readers).
    bool forceZip64 = false;
};

class ZipWriter {
public:
    // Writes into `fd` (open for writing and empty; it stays the caller's)
    // from offset 0. `path` names the output in messages.
    ZipWriter(int fd, std::string path, const ZipOptions& options = {});
    // Stops the threads; an archive not finished stays incomplete.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A whole entry.
    void add(std::string_view name, std::string_view data);

    // An entry written in pieces: begin(), writes, end(). A `large` entry
    // may pass 4 GiB.
    void begin(std::string_view name, bool large);
    void write(std::string_view bytes);
    // Room for `n` more bytes of the entry at the returned pointer; commit()
    // says where the bytes written there end.
    char* room(std::size_t n)
    {
        if (cap_ - used_ < n || used_ >= kHandOver)
            handOver(n);
        return data_ + used_;
    }
    void commit(char* end) { used_ = static_cast<std::size_t>(end - data_); }
    void end();

    // Writes the central directory: the archive is complete (not yet
    // flushed to disk).
    void finish();

    // Chunk size handed to the compressor.
    static constexpr std::size_t kHandOver = 256 * 1024;

private:
    struct Shared;
    void handOver(std::size_t need);
    void takeChunk(std::size_t need);
    void sendChunk();

    std::unique_ptr<Shared> shared_;
    char* data_ = nullptr; // the chunk being filled (Shared's)
    std::size_t used_ = 0, cap_ = 0;
    std::uint32_t crc_ = 0;   // of the entry's bytes handed over
    std::uint64_t size_ = 0;
};

} // namespace pdx
