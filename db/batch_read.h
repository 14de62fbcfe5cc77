// Many small reads of one file at once: the block headers of a table.
//
// Where the kernel offers io_uring, the reads go to it in batches, a few
// hundred per system call; a read of a few bytes costs a fraction of a
// pread then. Anywhere else (no io_uring, or one a sandbox refuses) the
// reads are plain preads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdx {

// Reads `count` pieces of `len` bytes (len <= 64): piece i at file offset
// first + i * stride into out + i * len, splitting the work over `threads`
// threads. Returns the number of pieces read in full from the start (less
// than count when the file ends early). Throws std::system_error on a read
// error.
std::size_t readStrided(int fd, std::uint64_t first, std::uint64_t stride, std::size_t count, std::size_t len,
                        std::uint8_t* out, unsigned threads = 1);

} // namespace pdx
