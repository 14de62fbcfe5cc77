// SPDX-License-Identifier: MIT
#include "output/text_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "files/error.h"
#include "files/i18n.h"
#include "files/names.h"
#include "files/new_file.h"

namespace pdx {

std::string textFileName(std::string_view name)
{
    std::string file = pdx::textTableFileName(name);
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos
        || file.find('\0') != std::string::npos) {
        throw EngineError(EngineError::Kind::BadTableName,
            trf("\"%s\" cannot name a text table: it must be a file name, not a path", {name.substr(0, name.find('\0'))}),
            EngineError::Facts{{}, std::string(name.substr(0, name.find('\0'))), 0, 0, 0});
    }
    return file;
}

pdx::ReadFiles readFilesOf(const pdx::Table& table)
{
    pdx::ReadFiles r;
    std::string folder = table.path().parent_path().string();
    if (folder.empty())
        folder.assign(1, '.'); // (not = ".", which GCC 12 takes for an overlapping copy here)
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0)
        r.folder = pdx::FileId{st.st_dev, st.st_ino};
    r.files = table.files();
    return r;
}

namespace {

pdx::CsvResult writeCsvNested(const pdx::Table& table, int fd, const std::string& path,
    const pdx::Progress& progress, const pdx::CsvOptions& options)
{
    try {
        return pdx::writeCsv(table, fd, path, progress, options);
    } catch (...) {
        std::throw_with_nested(EngineError(EngineError::Kind::WriteTable, trf("cannot write the table to \"%s\"", {path}), EngineError::Facts{path, {}, 0, 0, 0}));
    }
}

} // namespace

pdx::CsvResult writeTextInto(const pdx::Table& table, int fd, const std::string& path,
    const pdx::Progress& progress, const pdx::CsvOptions& options)
{
    pdx::CsvOptions durable = options;
    durable.durable = true; // the file is flushed before it is named
    return writeCsvNested(table, fd, path, progress, durable);
}

pdx::CsvResult writeTextStream(const pdx::Table& table, int fd, const std::string& path,
    const pdx::Progress& progress, const pdx::CsvOptions& options)
{
    pdx::CsvOptions asItComes = options;
    asItComes.durable = false;
    return writeCsvNested(table, fd, path, progress, asItComes);
}

pdx::CsvResult writeTextTable(const pdx::Table& table, const pdx::OutputTarget& target,
    const pdx::Progress& progress, const pdx::CsvOptions& options)
{
    target.refuseReads(readFilesOf(table));
    target.refuseTaken();
    const std::string& path = target.path();
    if (pdx::FileDescriptor stream = target.openStream()) {
        // A device or a FIFO takes the text as it comes, as from the shell's `>`.
        const pdx::CsvResult result = writeTextStream(table, stream.get(), path, progress, options);
        if (stream.close() != 0) {
            const int e = errno;
            throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path, std::strerror(e)}),
                EngineError::Facts{path, {}, e, 0, 0});
        }
        return result;
    }
    const std::unique_ptr<pdx::NewFile> out = target.newFile();
    const pdx::CsvResult result = writeTextInto(table, out->fd(), path, progress, options);
    if (const int e = out->sync())
        throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path, std::strerror(e)}), EngineError::Facts{path, {}, e, 0, 0});
    target.publish(*out);
    return result;
}

} // namespace pdx
