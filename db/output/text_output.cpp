#include "output/text_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "files/error.h"
#include "files/files.h"
#include "files/new_file.h"
#include "files/names.h"

namespace pdx {

namespace {

std::string errnoText(int e)
{
    return std::strerror(e);
}

// Whether `file` can name a file of a folder.
bool isFileName(std::string_view file)
{
    return !file.empty() && file != "." && file != ".." && file.find('/') == std::string_view::npos
        && file.find('\0') == std::string_view::npos;
}

[[noreturn]] void notAFileName(std::string_view name)
{
    throw EngineError(EngineError::Kind::BadTableName, "\"" + std::string(name.substr(0, name.find('\0')))
        + "\" cannot name a text table: it must be a file name, not a path", EngineError::Facts{{}, std::string(name.substr(0, name.find('\0'))), 0, 0, 0});
}

pdx::FileDescriptor openFolder(const std::string& folder)
{
    pdx::FileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        const int e = errno;
        if (e == ENOENT)
            throw EngineError(EngineError::Kind::FolderMissing, "the folder \"" + folder + "\" does not exist", EngineError::Facts{folder, {}, 0, 0, 0});
        if (e == ENOTDIR)
            throw EngineError(EngineError::Kind::NotAFolder, "\"" + folder + "\" is not a folder", EngineError::Facts{folder, {}, 0, 0, 0});
        throw EngineError(EngineError::Kind::FolderUnreadable, "cannot open the folder \"" + folder + "\": " + errnoText(e), EngineError::Facts{folder, {}, e, 0, 0});
    }
    return dir;
}

[[noreturn]] void alreadyExists(const std::string& path)
{
    throw EngineError(EngineError::Kind::TargetExists, "cannot write \"" + path + "\": the table already exists", EngineError::Facts{path, {}, 0, 0, 0});
}

std::optional<pdx::FileId> statId(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return pdx::FileId{st.st_dev, st.st_ino};
}

// What an export reads: the folder of its table and the table's files.
struct ReadFiles {
    std::optional<pdx::FileId> folder;
    std::vector<pdx::FileId> files;
};

ReadFiles readFilesOf(const pdx::Table& table)
{
    ReadFiles r;
    std::string folder = table.path().parent_path().string();
    if (folder.empty())
        folder = ".";
    r.folder = statId(folder);
    r.files = table.files();
    return r;
}

// Refuses a target that would write over the table: one of its files
// (under any name, through a link too), or a Paradox file's name in its
// folder.
void checkNotTheTable(const pdx::Table& table, int dir, const std::string& fileName, const std::string& path)
{
    const ReadFiles read = readFilesOf(table);
    struct stat st {};
    for (const int flags : {AT_SYMLINK_NOFOLLOW, 0}) {
        if (fstatat(dir, fileName.c_str(), &st, flags) != 0)
            continue;
        for (const pdx::FileId& f : read.files)
            if (f == pdx::FileId{st.st_dev, st.st_ino})
                throw EngineError("cannot write \"" + path + "\": it is a file of the table being exported, "
                    "and a table is never written over");
    }
    if (read.folder && fstat(dir, &st) == 0 && pdx::FileId{st.st_dev, st.st_ino} == *read.folder
        && pdx::hasParadoxExtension(fileName))
        throw EngineError("cannot write \"" + path + "\": its extension is a Paradox file's, and in the table's "
            "folder it would be taken for a file of a table");
}

// Refuses a name longer than the folder's file system takes, before
// anything is written.
void checkNameLength(int dir, const std::string& fileName, const std::string& path, long max = 0)
{
    if (max <= 0)
        max = fpathconf(dir, _PC_NAME_MAX);
    if (max <= 0)
        max = NAME_MAX;
    if (fileName.size() > static_cast<std::size_t>(max))
        throw EngineError("cannot write \"" + path + "\": the file name is " + std::to_string(fileName.size())
            + " bytes long, the folder takes names of at most " + std::to_string(max) + " bytes");
}

} // namespace

std::string textFileName(std::string_view name)
{
    std::string file = pdx::textTableFileName(name);
    if (!isFileName(file))
        notAFileName(name);
    return file;
}

void checkTextTarget(const std::string& folder, const std::string& fileName)
{
    if (!isFileName(fileName))
        notAFileName(fileName);
    const pdx::FileDescriptor dir = openFolder(folder);
    checkNameLength(dir.get(), fileName, pdx::joinPath(folder, fileName));
}

void checkTargetName(int dir, const std::string& folder, const std::string& fileName, long nameMax)
{
    if (!isFileName(fileName))
        notAFileName(fileName);
    checkNameLength(dir, fileName, pdx::joinPath(folder, fileName), nameMax);
}

void checkTableTarget(const pdx::Table& table, int dir, const std::string& folder, const std::string& fileName,
    long nameMax)
{
    checkTargetName(dir, folder, fileName, nameMax);
    checkNotTheTable(table, dir, fileName, pdx::joinPath(folder, fileName));
}

pdx::CsvResult writeTextInto(const pdx::Table& table, int fd, const std::string& path,
    const pdx::Progress& progress, const pdx::CsvOptions& options)
{
    try {
        pdx::CsvOptions durable = options;
        durable.durable = true; // the file is flushed before it is named
        return pdx::writeCsv(table, fd, path, progress, durable);
    } catch (...) {
        std::throw_with_nested(EngineError(EngineError::Kind::WriteTable, "cannot write the table to \"" + path + "\"", EngineError::Facts{path, {}, 0, 0, 0}));
    }
}

pdx::CsvResult writeTextTable(pdx::Table& table, const std::string& folder, const std::string& fileName,
    const pdx::Progress& progress, const pdx::CsvOptions& options, IfExists ifExists,
    const std::optional<pdx::FileId>& replaceOnly)
{
    if (!isFileName(fileName))
        notAFileName(fileName);
    const bool replace = ifExists == IfExists::Replace;
    const std::string path = pdx::joinPath(folder, fileName);
    const pdx::FileDescriptor dir = openFolder(folder);
    checkTableTarget(table, dir.get(), folder, fileName);
    struct stat st {};
    if (!replace && fstatat(dir.get(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        alreadyExists(path);

    pdx::CsvResult result;
    std::optional<pdx::NewFile> out;
    try {
        out.emplace(dir.get(), fileName);
    } catch (const std::system_error& e) {
        throw EngineError(EngineError::Kind::CannotCreate, "cannot create \"" + path + "\": " + errnoText(e.code().value()), EngineError::Facts{folder, {}, e.code().value(), 0, 0});
    }
    result = writeTextInto(table, out->fd(), path, progress, options);
    if (const int e = out->sync())
        throw EngineError(EngineError::Kind::CannotWrite, "cannot write \"" + path + "\": " + errnoText(e), EngineError::Facts{path, {}, e, 0, 0});

    using R = pdx::NewFile::Replace;
    const R how = !replace ? R::No : replaceOnly ? R::Only : R::Any;
    int e = 0;
    switch (out->publish(how, replaceOnly, e)) {
    case pdx::NewFile::Outcome::Done: return result;
    case pdx::NewFile::Outcome::Exists: alreadyExists(path);
    case pdx::NewFile::Outcome::Changed:
        throw EngineError(EngineError::Kind::TargetExists, "cannot write \"" + path + "\": another file took its name meanwhile, and it stays", EngineError::Facts{path, {}, 0, 0, 0});
    case pdx::NewFile::Outcome::Failed: break;
    }
    throw EngineError(EngineError::Kind::CannotWrite, "cannot name the file \"" + path + "\": " + errnoText(e), EngineError::Facts{path, {}, e, 0, 0});
}

TemporaryFile::TemporaryFile(const std::string& folder, const std::string& fileName, bool replace)
    : folder_(folder), fileName_(fileName), path_(pdx::joinPath(folder, fileName)), replace_(replace)
{
    if (!isFileName(fileName))
        notAFileName(fileName);
    dir_ = openFolder(folder);
    checkNameLength(dir_.get(), fileName, path_);
    struct stat st {};
    if (!replace && fstatat(dir_.get(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        alreadyExists(path_);
    for (int attempt = 0;; ++attempt) {
        tmp_ = pdx::hiddenTemporaryName(dir_.get(), fileName);
        const int fd = openat(dir_.get(), tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            close(fd);
            break;
        }
        const int e = errno;
        if (e != EEXIST || attempt == 100)
            throw EngineError(EngineError::Kind::CannotCreate, "cannot create a file in the folder \"" + folder + "\": " + errnoText(e), EngineError::Facts{folder, {}, e, 0, 0});
    }
    tmpPath_ = pdx::joinPath(folder, tmp_);
}

TemporaryFile::~TemporaryFile()
{
    if (!done_)
        unlinkat(dir_.get(), tmp_.c_str(), 0);
}

void TemporaryFile::commit()
{
    pdx::FileDescriptor f(openat(dir_.get(), tmp_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!f || fsync(f.get()) != 0 || f.close() != 0) {
        const int e = errno;
        throw EngineError(EngineError::Kind::CannotWrite, "cannot write \"" + path_ + "\": " + errnoText(e), EngineError::Facts{path_, {}, e, 0, 0});
    }
    const int r = replace_ ? (renameat(dir_.get(), tmp_.c_str(), dir_.get(), fileName_.c_str()) == 0 ? 0 : errno)
                           : pdx::renameNoReplace(dir_.get(), tmp_.c_str(), dir_.get(), fileName_.c_str());
    if (r == EEXIST)
        alreadyExists(path_);
    if (r != 0)
        throw EngineError(EngineError::Kind::CannotWrite, "cannot name the file \"" + path_ + "\": " + errnoText(r), EngineError::Facts{path_, {}, r, 0, 0});
    done_ = true;
    fsync(dir_.get()); // the new name on disk too; a failure here loses nothing written
}

} // namespace pdx
