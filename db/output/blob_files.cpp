// SPDX-License-Identifier: MIT
#include "output/blob_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files/error.h"
#include "files/i18n.h"
#include "files/names.h"

namespace pdx {

namespace {

// Files of one field kept unnamed before a batch is made durable and
// named: each holds a descriptor until then.
constexpr std::size_t kBatchFiles = 128;
constexpr std::size_t kComponentMax = 100;

EngineError cannotCreateFolder(const std::string& path, int e)
{
    return EngineError(EngineError::Kind::CannotCreate,
        trf("cannot create the folder \"%s\": %s", {path, std::strerror(e)}), EngineError::Facts{path, {}, e, 0, 0});
}

// Makes the folder `path` when missing and opens it.
std::shared_ptr<const OutputFolder> makeFolder(const std::string& path)
{
    const bool made = ::mkdir(path.c_str(), 0777) == 0;
    if (!made && errno != EEXIST)
        throw cannotCreateFolder(path, errno);
    return std::make_shared<const OutputFolder>(path, made);
}

std::string joined(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    return a.back() == '/' ? a + b : a + '/' + b;
}

void writeAllTo(int fd, std::string_view bytes, const std::string& path)
{
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path, std::strerror(e)}),
                EngineError::Facts{path, {}, e, 0, 0});
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

} // namespace

std::string safeComponent(std::string_view name)
{
    std::string out;
    out.reserve(name.size() + 1);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
            out += '_';
        } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80
                   && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            out += '_'; // a C1 control character in UTF-8
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.empty() || out.front() == '.')
        out.insert(0, 1, '_');
    if (out.size() > kComponentMax) {
        std::size_t cut = kComponentMax;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        out.resize(cut);
    }
    return out;
}

const char* pictureExtension(std::string_view b)
{
    const auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1a\n"))
        return "png";
    if (starts("\xFF\xD8\xFF"))
        return "jpg";
    if (starts("GIF87a") || starts("GIF89a"))
        return "gif";
    if (starts("BM") && b.size() >= 14)
        return "bmp";
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)))
        return "tif";
    if (starts(std::string_view("\0\0\1\0", 4)) && b.size() >= 6)
        return "ico";
    if (starts("\xD7\xCD\xC6\x9A"))
        return "wmf"; // a placeable metafile
    if (b.size() >= 44 && starts(std::string_view("\1\0\0\0", 4)) && b.substr(40, 4) == " EMF")
        return "emf";
    if (b.size() >= 128 && b[0] == '\x0A' && static_cast<unsigned char>(b[1]) <= 5 && b[2] == 1)
        return "pcx";
    return "bin";
}

std::string UniqueNames::take(const std::string& safe)
{
    std::string name = safe;
    for (int k = 2; !used_.insert(lowerAscii(name)).second; ++k)
        name = safe + "~" + std::to_string(k);
    return name;
}

BlobFolder::BlobFolder(std::string dir, std::string cellBase, ReplacePolicy policy)
    : dir_(std::move(dir)), cellBase_(std::move(cellBase)), policy_(policy)
{
}

std::shared_ptr<const TableBlobFiles> BlobFolder::forTable(const Table& table) const
{
    std::string name = table.name();
    if (name.size() > 3 && lowerAscii(name.substr(name.size() - 3)) == ".db")
        name.resize(name.size() - 3);
    const std::string tableFolder = folderOf(name);
    auto files = std::make_shared<TableBlobFiles>();
    files->policy = policy_;
    const std::string count = std::to_string(table.recordCount());
    files->digits = std::max<int>(6, static_cast<int>(count.size()));
    const std::vector<Field>& fields = table.fields();
    files->fields.resize(fields.size());
    const bool anyBlob = std::any_of(fields.begin(), fields.end(), [](const Field& f) { return isBlobType(f.type); });
    if (!anyBlob)
        return files;
    makeFolder(dir_);
    const std::string tablePath = joined(dir_, tableFolder);
    makeFolder(tablePath);
    UniqueNames fieldNames;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!isBlobType(fields[i].type))
            continue;
        const std::string field = fieldNames.take(safeComponent(fields[i].name));
        files->fields[i].folder = makeFolder(joined(tablePath, field));
        files->fields[i].folder->refuseUnwritable();
        files->fields[i].cellPrefix = joined(joined(cellBase_, tableFolder), field) + '/';
    }
    return files;
}

std::string BlobFolder::folderOf(const std::string& table) const
{
    const std::lock_guard lock(mutex_);
    auto [at, fresh] = tableFolders_.try_emplace(table);
    if (fresh)
        at->second = tables_.take(safeComponent(table));
    return at->second;
}

void BlobFolder::nameTables(const std::vector<std::string>& names)
{
    for (const std::string& n : names)
        folderOf(n);
}

std::string cellBaseFor(const std::string& dir, const std::string& from)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    if (ec)
        return dir;
    const fs::path base = fs::weakly_canonical(fs::absolute(from.empty() ? "." : from, ec), ec);
    if (ec)
        return target.string();
    fs::path rel = target.lexically_relative(base);
    if (rel.empty())
        return target.string();
    std::string s = rel.string();
    if (s == ".")
        return {};
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

BlobFileWriter::BlobFileWriter(const TableBlobFiles& files) : files_(files), batches_(files.fields.size()) {}

BlobFileWriter::~BlobFileWriter() = default;

std::string_view BlobFileWriter::write(std::size_t field, std::uint64_t number, std::string_view bytes,
    const char* ext)
{
    const TableBlobFiles::FieldOut& out = files_.fields.at(field);
    std::string name = std::to_string(number);
    if (name.size() < static_cast<std::size_t>(files_.digits))
        name.insert(0, static_cast<std::size_t>(files_.digits) - name.size(), '0');
    name += '.';
    name += ext;
    std::unique_ptr<FileBatch>& batch = batches_[field];
    if (!batch)
        batch = std::make_unique<FileBatch>(out.folder);
    else if (batch->size() >= (batch->unnamedFiles() ? kBatchFiles : 4))
        commit(field);
    const OutputTarget target(out.folder, name, files_.policy);
    target.refuseTaken(); // early: naming the file decides
    FileBatch::Slot slot{};
    try {
        slot = batch->add(target);
    } catch (const std::system_error& e) {
        throw EngineError(EngineError::Kind::CannotCreate,
            trf("cannot write \"%s\": %s", {target.path(), std::strerror(e.code().value())}),
            EngineError::Facts{target.path(), {}, e.code().value(), 0, 0});
    }
    try {
        writeAllTo(slot.fd, bytes, target.path());
    } catch (...) {
        batch->drop(slot.id);
        throw;
    }
    batch->written(slot.id);
    cell_ = out.cellPrefix;
    cell_ += name;
    return cell_;
}

void BlobFileWriter::commit(std::size_t field)
{
    if (!batches_[field])
        return;
    const std::vector<FileBatch::Failure> failures = batches_[field]->commit();
    if (failures.empty())
        return;
    const FileBatch::Failure& f = failures.front();
    const std::string path = batches_[field]->folder().pathOf(f.name);
    if (f.error == EEXIST)
        throw EngineError(EngineError::Kind::TargetExists, trf("cannot write \"%s\": the table already exists", {path}),
            EngineError::Facts{path, {}, EEXIST, 0, 0});
    throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path, std::strerror(f.error)}),
        EngineError::Facts{path, {}, f.error, 0, 0});
}

void BlobFileWriter::commit()
{
    for (std::size_t i = 0; i < batches_.size(); ++i)
        commit(i);
}

} // namespace pdx
