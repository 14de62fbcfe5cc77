// SPDX-License-Identifier: MIT
#include "files/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    return !file.empty() && file != "." && file != ".." && file.find('/') == std::string_view::npos
        && file.find('\0') == std::string_view::npos;
}

[[noreturn]] void notAFileName(std::string_view name)
{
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
    dir_ = FileDescriptor(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) {
        const int e = errno;
        using K = EngineError::Kind;
        const EngineError::Facts facts{path_, {}, e, 0, 0};
        if (e == ENOENT)
            throw EngineError(K::FolderMissing, trf("the folder \"%s\" does not exist", {path_}), facts);
        if (e == ENOTDIR)
            throw EngineError(K::NotAFolder, trf("\"%s\" is not a folder", {path_}), facts);
        throw EngineError(K::FolderUnreadable, trf("cannot open the folder \"%s\": %s", {path_, std::strerror(e)}), facts);
    }
    nameMax_ = ::fpathconf(dir_.get(), _PC_NAME_MAX);
    if (nameMax_ <= 0)
        nameMax_ = NAME_MAX;
}

OutputTarget::OutputTarget(std::shared_ptr<const OutputFolder> folder, std::string fileName, ReplacePolicy policy)
    : folder_(std::move(folder)), fileName_(std::move(fileName)), policy_(policy)
{
    if (!isFileName(fileName_))
        notAFileName(fileName_);
    path_ = folder_->pathOf(fileName_);
    const long max = folder_->nameMax();
    if (fileName_.size() > static_cast<std::size_t>(max))
        throw EngineError(trf("cannot write \"%s\": the file name is %s bytes long, the folder takes names of at "
                              "most %s bytes",
            {path_, std::to_string(fileName_.size()), std::to_string(max)}));
    struct stat st {};
    if (!folder_->fresh() && ::fstatat(folder_->fd(), fileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        taken_ = S_ISDIR(st.st_mode) ? Taken::ByFolder : Taken::ByFile;
}

namespace {

// The folder of a target, opened once its name is known to be a file name.
std::shared_ptr<const OutputFolder> folderFor(const std::string& folder, std::string_view fileName)
{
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
    if (taken_ == Taken::No)
        return;
    if (policy_.kind == ReplacePolicy::Kind::Refuse)
        alreadyExists(path_, taken_ == Taken::ByFolder ? EISDIR : EEXIST);
    if (taken_ == Taken::ByFolder)
        throw EngineError(EngineError::Kind::TargetExists, trf("\"%s\" is a folder", {path_}),
            EngineError::Facts{path_, {}, EISDIR, 0, 0});
}

void OutputTarget::refuseReads(const ReadFiles& read) const
{
    if (folder_->fresh())
        return; // holds no file of any table, and is no table's folder
    struct stat st {};
    for (const int flags : {AT_SYMLINK_NOFOLLOW, 0}) {
        if (::fstatat(folder_->fd(), fileName_.c_str(), &st, flags) != 0)
            continue;
        for (const FileId& f : read.files)
            if (f == FileId{st.st_dev, st.st_ino})
                throw EngineError(trf("cannot write \"%s\": it is a file of the table being exported, "
                                      "and a table is never written over",
                    {path_}));
    }
    if (read.folder && ::fstat(folder_->fd(), &st) == 0 && FileId{st.st_dev, st.st_ino} == *read.folder
        && hasParadoxExtension(fileName_))
        throw EngineError(trf("cannot write \"%s\": its extension is a Paradox file's, and in the table's "
                              "folder it would be taken for a file of a table",
            {path_}));
}

std::unique_ptr<NewFile> OutputTarget::newFile(bool unnamed) const
{
    try {
        return std::make_unique<NewFile>(folder_->fd(), fileName_, unnamed);
    } catch (const std::system_error& e) {
        const int err = e.code().value();
        throw EngineError(EngineError::Kind::CannotCreate, trf("cannot create \"%s\": %s", {path_, std::strerror(err)}),
            EngineError::Facts{folder_->path(), {}, err, 0, 0});
    }
}

NewFile::Outcome OutputTarget::name(NewFile& file, int& err, bool syncFolder) const
{
    using R = NewFile::Replace;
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
    case NewFile::Outcome::Exists: alreadyExists(path_);
    case NewFile::Outcome::Changed:
        throw EngineError(EngineError::Kind::TargetExists,
            trf("cannot write \"%s\": another file took its name meanwhile, and it stays", {path_}),
            EngineError::Facts{path_, {}, EEXIST, 0, 0});
    case NewFile::Outcome::Failed: break;
    }
    throw EngineError(EngineError::Kind::CannotWrite, trf("cannot name the file \"%s\": %s", {path_, std::strerror(e)}),
        EngineError::Facts{path_, {}, e, 0, 0});
}

} // namespace pdx
