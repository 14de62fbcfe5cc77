// SPDX-License-Identifier: MIT
// Blob values written out as files of their own, beside a text export:
// every non-blank Memo, formatted memo, Binary, Graphic and OLE value of a
// table becomes the file DIR/TABLE/FIELD/NUMBER.EXT, and the export's cell
// holds that file's path instead of the value.
//
// NUMBER is the record's number in table order (1 for the first record),
// padded with zeros to the digits of the table's record count, at least 6.
// EXT is "txt" for memos (their text in UTF-8; a formatted memo's text
// without its formatting), the picture's kind for Graphic values as their
// first bytes tell it (bmp, png, jpg, gif, tif, ico, wmf, emf, pcx) and
// "bin" for everything else.
//
// TABLE and FIELD are the table's and field's names made into one safe
// path component each (safeComponent): a name can never lead out of DIR.
// Within one folder, names that differ only in case get "~2", "~3", ...
// after them, in the order met (fields in table order, tables in the
// order exported), so that two never share a folder on a file system that
// folds case.
//
// The files appear only complete: each is written unnamed (new_file.h),
// in batches that are made durable together and then named, each name as
// the export's replace policy allows (an existing file is replaced only
// with --force). A file whose name is taken fails the export.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_batch.h"
#include "files/output_target.h"
#include "format/paradox.h"

namespace pdx {

// `name` as a single path component that names a file or folder of its
// own: '/', NUL, control characters (C0, DEL, C1) and '\' become '_'; a
// name that is empty or only dots becomes '_' followed by it, and a name
// beginning with a dot gets '_' before it (no hidden names, never "." or
// ".."); the result is cut to 100 bytes at a character boundary. UTF-8
// text is kept as it is.
std::string safeComponent(std::string_view name);

// The extension (without the dot) of a Graphic value's file by its first
// bytes; "bin" when they are no picture format known here.
const char* pictureExtension(std::string_view bytes);

// Names made unique within one folder when compared without case (ASCII
// letters folded).
class UniqueNames {
public:
    // `safe` itself, or with "~2", "~3", ... after it.
    std::string take(const std::string& safe);

private:
    std::set<std::string> used_;
};

// Where one table's blob values go.
struct TableBlobFiles {
    struct FieldOut {
        std::shared_ptr<const OutputFolder> folder; // none: not a blob field
        std::string cellPrefix;                     // the cell: this + file name
    };
    std::vector<FieldOut> fields; // by field index
    int digits = 6;               // of a file's number
    ReplacePolicy policy;
};

// The folder DIR of an export's blob files, shared by the tables of one
// run.
class BlobFolder {
public:
    // `dir` (made when missing); `cellBase` the path of DIR as the cells
    // give it ("" when the cells give paths from DIR's own folder, see
    // cellBaseFor); an existing file is replaced as `policy` says.
    BlobFolder(std::string dir, std::string cellBase, ReplacePolicy policy);

    // Makes the folders of `table`'s blob fields (DIR/TABLE/FIELD) and
    // says where each field's files go. TABLE is the table's name without
    // its ".DB". Throws EngineError when a folder cannot be made.
    std::shared_ptr<const TableBlobFiles> forTable(const Table& table) const;

    // Gives the tables `names` their folders' names now, in this order, so
    // that which of two names alike but for case gets "~2" does not depend
    // on the order in which threads come to them.
    void nameTables(const std::vector<std::string>& names);

private:
    std::string dir_;
    std::string cellBase_;
    ReplacePolicy policy_;
    std::string folderOf(const std::string& table) const;
    mutable std::mutex mutex_;
    mutable UniqueNames tables_;
    mutable std::map<std::string, std::string> tableFolders_; // by table name
};

// The path of the folder `dir` as a cell gives it to a reader in the folder
// `from`: relative to `from` when both are on one tree (".." where
// needed), else absolute; "" when they are the same folder.
std::string cellBaseFor(const std::string& dir, const std::string& from);

// The blob files one writing thread makes for one table, in batches.
class BlobFileWriter {
public:
    explicit BlobFileWriter(const TableBlobFiles& files);
    ~BlobFileWriter(); // files not committed are dropped
    BlobFileWriter(const BlobFileWriter&) = delete;
    BlobFileWriter& operator=(const BlobFileWriter&) = delete;

    // Writes the value `bytes` of field `field` of record `number` (1 for
    // the first) as a new file with the extension `ext`; returns the text
    // of the cell (valid until the next call). A batch that is full is
    // committed first. Throws EngineError.
    std::string_view write(std::size_t field, std::uint64_t number, std::string_view bytes, const char* ext);

    // Makes every file written so far durable and names it. Throws
    // EngineError for a file that could not be named (TargetExists when its
    // name is taken and the policy keeps it).
    void commit();

private:
    void commit(std::size_t field);
    const TableBlobFiles& files_;
    std::vector<std::unique_ptr<FileBatch>> batches_; // by field index
    std::string cell_;
};

} // namespace pdx
