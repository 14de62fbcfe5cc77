// SPDX-License-Identifier: MIT
#include "files/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files/error.h"
#include "files/i18n.h"
#include "files/names.h"

namespace pdx {

namespace {

// Whether `file` can name a file of a folder.
bool isFileName(std::string_view file)
{
    // A NUL byte is refused too because the name reaches the system calls as a C string, where a
    // NUL would end it and the name used would differ from the one checked; "..csv" or ".hidden"
    // pass, "a/b.csv" does not.
    return !file.empty() && file != "." && file != ".." && file.find('/') == std::string_view::npos
        && file.find('\0') == std::string_view::npos;
}

[[noreturn]] void notAFileName(std::string_view name)
{
    // The message shows the name only up to its first NUL, which is what a C string of it would
    // hold.
    const std::string shown(name.substr(0, name.find('\0')));
    throw EngineError(EngineError::Kind::BadTableName,
        trf("\"%s\" cannot name a text table: it must be a file name, not a path", {shown}),
        EngineError::Facts{{}, shown, 0, 0, 0});
}

// `sysError` EISDIR when a folder holds the name, so that a caller can say so.
[[noreturn]] void alreadyExists(const std::string& path, int sysError = EEXIST)
{
    throw EngineError(EngineError::Kind::TargetExists, trf("cannot write \"%s\": the table already exists", {path}),
        EngineError::Facts{path, {}, sysError, 0, 0});
}

} // namespace

OutputFolder::OutputFolder(std::string path, bool fresh) : path_(std::move(path)), fresh_(fresh)
{
    // O_DIRECTORY makes a path that is no folder fail with ENOTDIR, which becomes NotAFolder
    // below; O_CLOEXEC keeps the descriptor out of child processes.
    dir_ = FileDescriptor(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) {
        // errno is saved at once, before building the messages can change it.
        const int e = errno;
        using K = EngineError::Kind;
        const EngineError::Facts facts{path_, {}, e, 0, 0};
        if (e == ENOENT)
            throw EngineError(K::FolderMissing, trf("the folder \"%s\" does not exist", {path_}), facts);
        if (e == ENOTDIR)
            throw EngineError(K::NotAFolder, trf("\"%s\" is not a folder", {path_}), facts);
        throw EngineError(K::FolderUnreadable, trf("cannot open the folder \"%s\": %s", {path_, std::strerror(e)}), facts);
    }
    // fpathconf returns -1 when the file system sets no limit or the query fails, and NAME_MAX is
    // taken then, so nameMax_ is always positive.
    nameMax_ = ::fpathconf(dir_.get(), _PC_NAME_MAX);
    if (nameMax_ <= 0)
        nameMax_ = NAME_MAX;
}

void OutputFolder::refuseUnwritable() const
{
    // Creating an entry needs both write and search permission on the folder; AT_EACCESS checks
    // them with the effective ids, which are the ones that creating the file will use.
    if (::faccessat(dir_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0)
        return;
    const int e = errno;
    if (e != EACCES && e != EPERM && e != EROFS)
        return; // the check itself failed: creating the file will tell
    throw EngineError(EngineError::Kind::CannotCreate,
        trf("cannot create files in the folder \"%s\": %s", {path_, std::strerror(e)}),
        EngineError::Facts{path_, {}, e, 0, 0});
}

bool OutputFolder::removed() const
{
    // fstat works through the descriptor even after the folder was removed, and a removed folder
    // reports a link count of 0, so no path lookup is needed.
    struct stat st {};
    return ::fstat(dir_.get(), &st) == 0 && st.st_nlink == 0;
}

EngineError OutputFolder::removedError(const std::string& path) const
{
    // An empty `path` gives the message about the folder alone; the facts always name the folder,
    // with ENOENT.
    return EngineError(EngineError::Kind::FolderMissing,
        path.empty() ? trf("the folder \"%s\" no longer exists", {path_})
                     : trf("cannot write \"%s\": the folder \"%s\" no longer exists", {path, path_}),
        EngineError::Facts{path_, {}, ENOENT, 0, 0});
}

OutputTarget::OutputTarget(std::shared_ptr<const OutputFolder> folder, std::string fileName, ReplacePolicy policy)
    : folder_(std::move(folder)), fileName_(std::move(fileName)), policy_(policy)
{
    if (!isFileName(fileName_))
        notAFileName(fileName_);
    path_ = folder_->pathOf(fileName_);
    const long max = folder_->nameMax();
    // The length is counted in bytes: with a limit of 255, a name of 256 bytes is refused here,
    // before any file is made.
    if (fileName_.size() > static_cast<std::size_t>(max))
        throw EngineError(trf("cannot write \"%s\": the file name is %s bytes long, the folder takes names of at "
                              "most %s bytes",
            {path_, std::to_string(fileName_.size()), std::to_string(max)}));
    struct stat st {};
    // A symbolic link is not followed, so it counts as ByFile whatever it leads to, as do sockets
    // and block devices; a failed lookup leaves taken_ at No.
    if (!folder_->fresh() && ::fstatat(folder_->fd(), fileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        taken_ = S_ISDIR(st.st_mode)                          ? Taken::ByFolder
            : S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) ? Taken::ByStream
                                                           : Taken::ByFile;
}

namespace {

// The folder of a target, opened once its name is known to be a file name.
std::shared_ptr<const OutputFolder> folderFor(const std::string& folder, std::string_view fileName)
{
    // The name is checked before the folder is opened, so a path given as the name is reported as
    // a bad name rather than as a folder error.
    if (!isFileName(fileName))
        notAFileName(fileName);
    return std::make_shared<const OutputFolder>(folder);
}

} // namespace

OutputTarget::OutputTarget(const std::string& folder, std::string fileName, ReplacePolicy policy)
    : OutputTarget(folderFor(folder, fileName), fileName, policy)
{
}

OutputTarget OutputTarget::forPath(const std::string& path, ReplacePolicy policy)
{
    // For "out.csv" parent_path is "", which becomes "."; for "dir/" filename is "", which is
    // refused; "/tmp/a.csv" splits into "/tmp" and "a.csv".
    const std::filesystem::path p(path);
    std::string folder = p.parent_path().string(), name = p.filename().string();
    if (name.empty() || name == "." || name == "..")
        throw EngineError(trf("\"%s\" names a folder, not a file", {path}));
    if (folder.empty())
        folder.assign(1, '.'); // (not = ".", which GCC 12 takes for an overlapping copy here)
    return OutputTarget(folder, std::move(name), policy);
}

void OutputTarget::refuseTaken() const
{
    // A device or FIFO is written into rather than replaced, so it is never refused here.
    if (taken_ == Taken::No || taken_ == Taken::ByStream)
        return;
    if (policy_.kind == ReplacePolicy::Kind::Refuse)
        alreadyExists(path_, taken_ == Taken::ByFolder ? EISDIR : EEXIST);
    // Only Replace and ReplaceOnly reach this point; neither can replace a folder, so a folder
    // under the name fails either way.
    if (taken_ == Taken::ByFolder)
        throw EngineError(EngineError::Kind::TargetExists, trf("\"%s\" is a folder", {path_}),
            EngineError::Facts{path_, {}, EISDIR, 0, 0});
}

void OutputTarget::refuseReads(const ReadFiles& read) const
{
    if (folder_->fresh())
        return; // holds no file of any table, and is no table's folder
    struct stat st {};
    // The first pass looks at the name itself, the second at what a link leads to, so a link to a
    // file of the table is caught too; a pass whose lookup fails (no entry, a dangling link) is
    // skipped.
    for (const int flags : {AT_SYMLINK_NOFOLLOW, 0}) {
        if (::fstatat(folder_->fd(), fileName_.c_str(), &st, flags) != 0)
            continue;
        for (const FileId& f : read.files)
            if (f == FileId{st.st_dev, st.st_ino})
                throw EngineError(trf("\"%s\" is a file of the table being read, and a table is never written over",
                    {path_}));
    }
    // Folders are compared by device and inode, so the table's folder is caught under any path
    // that reaches it.
    if (read.folder && ::fstat(folder_->fd(), &st) == 0 && FileId{st.st_dev, st.st_ino} == *read.folder
        && hasParadoxExtension(fileName_))
        throw EngineError(trf("cannot write \"%s\": its extension is a Paradox file's, and in the table's "
                              "folder it would be taken for a file of a table",
            {path_}));
}

namespace {

bool isStream(const struct stat& st)
{
    return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
}

} // namespace

FileDescriptor OutputTarget::openStream() const
{
    struct stat st {};
    if (folder_->fresh() || ::fstatat(folder_->fd(), fileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !isStream(st))
        return {};
    // No O_TRUNC, no O_CREAT: should the name hold a regular file by now,
    // opening it changes nothing, and it is closed again.
    FileDescriptor fd(::openat(folder_->fd(), fileName_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        if (e == ENOENT || e == ELOOP)
            return {}; // gone, or a link now: the naming step decides
        throw EngineError(EngineError::Kind::CannotCreate, trf("cannot open \"%s\": %s", {path_, std::strerror(e)}),
            EngineError::Facts{path_, {}, e, 0, 0});
    }
    // The name may have changed between the lookup and the open, so the opened descriptor itself
    // is checked before anything is written into it.
    if (::fstat(fd.get(), &st) != 0 || !isStream(st))
        return {};
    return fd;
}

std::unique_ptr<NewFile> OutputTarget::newFile(bool unnamed) const
{
    std::unique_ptr<NewFile> file;
    try {
        file = std::make_unique<NewFile>(folder_->fd(), fileName_, unnamed);
    } catch (const std::system_error& e) {
        const int err = e.code().value();
        // A folder removed meanwhile is reported as FolderMissing, rather than the bare errno of
        // the creation.
        if (folder_->removed())
            throw folder_->removedError(path_);
        throw EngineError(EngineError::Kind::CannotCreate, trf("cannot create \"%s\": %s", {path_, std::strerror(err)}),
            EngineError::Facts{folder_->path(), {}, err, 0, 0});
    }
    // Never more readable while it is written than the file it replaces.
    if (policy_.kind != ReplacePolicy::Kind::Refuse && !folder_->fresh())
        keepOwnerAndMode(file->fd(), folder_->fd(), fileName_.c_str());
    return file;
}

void OutputTarget::writeWhole(std::string_view bytes) const
{
    const auto failed = [&](int e) {
        throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path_, std::strerror(e)}),
            EngineError::Facts{path_, {}, e, 0, 0});
    };
    // A device or FIFO takes the bytes directly: no new file, no sync, no naming.
    if (FileDescriptor stream = openStream()) {
        if (!writeFull(stream.get(), bytes.data(), bytes.size()))
            failed(errno);
        // close can report a write error of its own, so its result is checked.
        if (stream.close() != 0)
            failed(errno);
        return;
    }
    const std::unique_ptr<NewFile> file = newFile();
    if (!writeFull(file->fd(), bytes.data(), bytes.size()))
        failed(errno);
    // The file is flushed before it is named, so the name never holds a file whose data is not on
    // disk.
    if (const int e = file->sync())
        failed(e);
    publish(*file);
}

PathOutput::PathOutput(const OutputTarget& target) : target_(target), stream_(target.openStream())
{
    if (!stream_) {
        folder_ = target.sharedFolder();
        // A hidden name, not an unnamed file, because the writer opens the file by its path.
        file_ = target.newFile(false);
    } else {
        // With a device or FIFO under the name there is nothing to name in the target's folder, so
        // the file is written in the temporary folder and copied into the device later.
        folder_ = std::make_shared<const OutputFolder>(temporaryFolder());
        try {
            file_ = std::make_unique<NewFile>(folder_->fd(), target.fileName(), false);
        } catch (const std::system_error& e) {
            const int err = e.code().value();
            throw EngineError(EngineError::Kind::CannotCreate, trf("cannot create a temporary file in \"%s\" for \"%s\": %s",
                    {folder_->path(), target.path(), std::strerror(err)}),
                EngineError::Facts{folder_->path(), {}, err, 0, 0});
        }
    }
    // The file is always made with `unnamed` false, so its hidden name is not empty and this is a
    // real path.
    path_ = folder_->pathOf(file_->hiddenName());
}

void PathOutput::finish()
{
    const std::string& path = target_.path();
    const auto failed = [&](int e) {
        throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path, std::strerror(e)}),
            EngineError::Facts{path, {}, e, 0, 0});
    };
    if (!stream_) {
        if (const int e = file_->sync())
            failed(e);
        target_.publish(*file_);
        return;
    }
    // The writer has closed its own descriptor, so the hidden file is opened again by name;
    // O_NOFOLLOW refuses a link put in its place.
    const FileDescriptor in(::openat(folder_->fd(), file_->hiddenName().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        failed(errno);
    if (const int e = copyFileInto(in.get(), stream_.get()))
        failed(e);
    if (stream_.close() != 0)
        failed(errno);
    // NewFile's destructor removes the hidden name of a file that was never named.
    file_.reset(); // the temporary file goes
}

int copyFileInto(int from, int to)
{
    char buf[1 << 16];
    for (off_t at = 0;;) {
        // pread reads at the offset `at`, so the copy starts at the file's beginning whatever the
        // descriptor's position is, and leaves that position unchanged.
        const ssize_t n = ::pread(from, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (!writeFull(to, buf, static_cast<std::size_t>(n)))
            return errno;
        at += n;
    }
}

std::string temporaryFolder()
{
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return t && *t ? t : "/tmp";
}

NewFile::Outcome OutputTarget::name(NewFile& file, int& err, bool syncFolder) const
{
    using R = NewFile::Replace;
    // Each policy kind maps to one Replace value; ReplaceOnly leaves the switch so that its file
    // `only` is passed.
    switch (policy_.kind) {
    case ReplacePolicy::Kind::Refuse: return file.publish(R::No, std::nullopt, err, syncFolder);
    case ReplacePolicy::Kind::Replace: return file.publish(R::Any, std::nullopt, err, syncFolder);
    case ReplacePolicy::Kind::ReplaceOnly: break;
    }
    return file.publish(R::Only, policy_.only, err, syncFolder);
}

void OutputTarget::publish(NewFile& file, bool syncFolder) const
{
    int e = 0;
    switch (name(file, e, syncFolder)) {
    case NewFile::Outcome::Done: return;
    // alreadyExists never returns, so this case does not fall into the next.
    case NewFile::Outcome::Exists: alreadyExists(path_);
    case NewFile::Outcome::Changed:
        throw EngineError(EngineError::Kind::TargetExists,
            trf("cannot write \"%s\": another file took its name meanwhile, and it stays", {path_}),
            EngineError::Facts{path_, {}, EEXIST, 0, 0});
    case NewFile::Outcome::Failed: break;
    }
    // A failure to name is reported as FolderMissing when the folder has vanished meanwhile.
    if (folder_->removed())
        throw folder_->removedError(path_);
    throw EngineError(EngineError::Kind::CannotWrite, trf("cannot name the file \"%s\": %s", {path_, std::strerror(e)}),
        EngineError::Facts{path_, {}, e, 0, 0});
}

} // namespace pdx
