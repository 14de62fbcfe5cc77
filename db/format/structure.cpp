// SPDX-License-Identifier: MIT
// Reading a table's structure files: NAME.PX (the primary index), the
// secondary indexes NAME.Xnn / NAME.XGn (their headers only: the indexed
// fields, the name and the option byte) and the validity checks NAME.VAL.
//
// The .VAL layout (all numbers little-endian):
//   0x00 u8  change byte, the .DB's byte 0x2E when both were saved together
//   0x01 u8  version: 0x01 (3.x tables), 0x09, 0x0B, 0x0C
//   0x02 u8  number of check records
//   0x09 u32 offset of the footer, 0x0D u32 offset of the links (0: none)
//   0x35     check records: 28 bytes (field index, picture length, required,
//            lookup options, then five words that are non-zero when a lookup,
//            -, minimum, maximum, default, picture follow), then the parts
//            present: lookup 80 bytes (26 for the table's name), minimum,
//            maximum and default each as a record value of the field, the
//            picture with its NUL
//   links    u16 n, n x 480-byte links to masters; u16 k (0 or 1), and with
//            1 the 182-byte key entry, u16 m, m x 298-byte dependents
//   footer   u16 fields, u16 key fields, u16 name bytes, u16 field numbers,
//            type/size pairs, the saved path (79 or, in 0x0C, 261 bytes),
//            the field names
// Version 0x01 files have no footer and no links: the check records run to
// the end of the file and index the .DB's fields.
#include "format/structure.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "files/i18n.h"
#include "files/names.h"
#include "format/bytes.h"
#include "format/codepage.h"
#include "format/crypt.h"
#include "format/field_type.h"
#include "format/value.h"

namespace fs = std::filesystem;

namespace pdx {

namespace {

using bytes::le16;
using bytes::le32;

constexpr std::size_t kValHeader = 0x35;
constexpr std::size_t kCheckRecord = 28;
constexpr std::size_t kLookupPart = 80;
constexpr std::size_t kLookupName = 26;
constexpr std::size_t kChildEntry = 480;
constexpr std::size_t kKeyEntry = 182;
constexpr std::size_t kDependentEntry = 298;
constexpr std::size_t kMaxLinkFields = 16;
// A .VAL larger than this is not one: it is read no further.
constexpr std::uint64_t kMaxValBytes = 64u << 20;

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The bytes up to the first NUL within n bytes (all n when there is none).
std::string_view cstr(const std::uint8_t* p, std::size_t n)
{
    const auto* c = reinterpret_cast<const char*>(p);
    const void* nul = std::memchr(c, 0, n);
    return std::string_view(c, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - c) : n);
}

// The kind of structure file a name is, by its extension.
enum class FileKind { Other, Val, Primary, Single, SingleTree, Composite, CompositeTree };

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

FileKind kindOf(std::string_view ext) // without the dot
{
    if (equalsIgnoreCase(ext, "val"))
        return FileKind::Val;
    if (equalsIgnoreCase(ext, "px"))
        return FileKind::Primary;
    if (ext.size() == 3 && (ext[0] == 'X' || ext[0] == 'x' || ext[0] == 'Y' || ext[0] == 'y')) {
        const bool tree = ext[0] == 'Y' || ext[0] == 'y';
        if ((ext[1] == 'G' || ext[1] == 'g') && ext[2] >= '0' && ext[2] <= '9')
            return tree ? FileKind::CompositeTree : FileKind::Composite;
        if (isHex(ext[1]) && isHex(ext[2]))
            return tree ? FileKind::SingleTree : FileKind::Single;
    }
    return FileKind::Other;
}

struct Reader {
    const Table& table;
    const std::vector<std::string>& folderTables;
    TableStructure& out;
    std::string header; // the .DB header as the open read it

    void finding(Damage::Kind kind, const Message& what, std::string field = {})
    {
        out.findings.push_back(Damage{kind, table.name(), 0, 0, 0, std::move(field), what.english, what.shown});
    }

    void keep(const std::string& file, std::size_t offset, const std::uint8_t* p, std::size_t n, std::string what)
    {
        if (n == 0)
            return;
        out.unknown.push_back(UnknownBytes{file, offset, std::string(reinterpret_cast<const char*>(p), n), std::move(what)});
    }

    // Keeps the bytes of [p, p + n) that are not zero (as one run from the
    // first to the last such byte): reserved ranges, zero in every file seen.
    void keepNonZero(const std::string& file, std::size_t offset, const std::uint8_t* p, std::size_t n, std::string what)
    {
        std::size_t a = 0;
        while (a < n && p[a] == 0)
            ++a;
        if (a == n)
            return;
        std::size_t b = n;
        while (b > a && p[b - 1] == 0)
            --b;
        keep(file, offset + a, p + a, b - a, std::move(what));
    }

    std::string text(std::string_view raw) const { return table.decoder().toUtf8(raw); }

    TableRef ref(std::string_view raw) const
    {
        TableRef r;
        r.stored = text(raw);
        std::string_view base = raw;
        const std::size_t cut = base.find_last_of("\\/:");
        if (cut != std::string_view::npos)
            base = base.substr(cut + 1);
        if (base.size() > 3 && equalsIgnoreCase(base.substr(base.size() - 3), ".db"))
            base = base.substr(0, base.size() - 3);
        const std::string* found = nullptr;
        for (const std::string& t : folderTables) {
            if (t == base) {
                found = &t;
                break;
            }
            if (!found && equalsIgnoreCase(t, base))
                found = &t;
        }
        if (found)
            r.resolved = *found;
        return r;
    }

    std::string fieldName(std::size_t i) const
    {
        return i < table.fields().size() ? table.fields()[i].name : std::string();
    }

    void primaryIndex(const StructureFile* px);
    void secondaryIndex(const StructureFile& f, const std::vector<const StructureFile*>& all);
    bool validity(const StructureFile& f, const std::string& d, bool report);
    RuleValue value(std::size_t field, const std::uint8_t* p);
    std::size_t links(const StructureFile& f, const std::string& d, std::size_t at, std::size_t end);
};

RuleValue Reader::value(std::size_t field, const std::uint8_t* p)
{
    const Field& f = table.fields()[field];
    RuleValue v;
    v.raw.assign(reinterpret_cast<const char*>(p), f.length);
    if (isBlobType(f.type)) {
        // No check of a blob field holds a value; show its bytes if one does.
        v.blank = isBlank(p, f.length);
        if (!v.blank)
            appendHex(p, f.length, v.text);
        return v;
    }
    std::string rec(table.recordSize(), '\0');
    std::memcpy(rec.data() + f.offset, p, f.length);
    TableReader reader(table);
    v.blank = !formatValue(reader, reinterpret_cast<const std::uint8_t*>(rec.data()), field, v.text);
    return v;
}

void Reader::primaryIndex(const StructureFile* px)
{
    const int keys = table.keyFieldCount();
    if (!px) {
        if (keys > 0)
            finding(Damage::Kind::IndexFileMissing,
                    message("the keyed table has no primary index file (%s.PX)", {fs::path(table.name()).stem().string()}));
        return;
    }
    out.primaryIndexFile = px->name;
    out.files.push_back(px->name);
    const auto* b = reinterpret_cast<const std::uint8_t*>(px->bytes.data());
    const std::size_t n = px->bytes.size();
    if (n < kFixedHeaderSize) {
        finding(Damage::Kind::IndexFileDamaged,
                message("%s: the file has only %s bytes, less than a header", {px->name, std::to_string(n)}));
        return;
    }
    if (b[0x04] != 1) {
        finding(Damage::Kind::IndexFileDamaged,
                message("%s: not a primary index file (file type %s)", {px->name, std::to_string(b[0x04])}));
        return;
    }
    const unsigned count = le16(b + 0x21);
    bool same = count == static_cast<unsigned>(keys) && kFixedHeaderSize + 2 * std::size_t(count) <= n;
    for (unsigned i = 0; same && i < count; ++i) {
        const Field& f = table.fields()[i];
        same = b[kFixedHeaderSize + 2 * i] == static_cast<std::uint8_t>(f.type) && b[kFixedHeaderSize + 2 * i + 1] == f.sizeByte;
    }
    if (keys == 0)
        finding(Damage::Kind::StructureDiffers,
                message("%s: the table has no key, but a primary index file", {px->name}));
    else if (!same)
        finding(Damage::Kind::StructureDiffers,
                message("%s: the primary index does not describe the table's key fields (outdated)", {px->name}));
}

void Reader::secondaryIndex(const StructureFile& f, const std::vector<const StructureFile*>& all)
{
    out.files.push_back(f.name);
    const auto* b = reinterpret_cast<const std::uint8_t*>(f.bytes.data());
    const std::size_t n = f.bytes.size();
    const auto damaged = [&](const Message& m) { finding(Damage::Kind::IndexFileDamaged, m); };
    if (n < kFixedHeaderSize) {
        damaged(message("%s: the file has only %s bytes, less than a header", {f.name, std::to_string(n)}));
        return;
    }
    const std::uint8_t type = b[0x04];
    const bool composite = type == 6 || type == 8;
    if (type != 3 && type != 5 && !composite) {
        damaged(message("%s: not a secondary index file (file type %s)", {f.name, std::to_string(type)}));
        return;
    }
    const std::size_t headerSize = le16(b + 0x02);
    if (headerSize > n) {
        damaged(message("%s: cut off: the header needs %s bytes but the file has %s",
                        {f.name, std::to_string(headerSize), std::to_string(n)}));
        return;
    }
    const unsigned version = b[0x39];
    const unsigned numFields = le16(b + 0x21);
    const std::size_t base = version >= 5 ? 0x78 : kFixedHeaderSize;
    const std::size_t tableNameLen = version >= 12 ? 261 : 79;
    std::size_t pos = base + 6 * std::size_t(numFields) + 4 + tableNameLen;
    const std::size_t tableKeys = static_cast<std::size_t>(table.keyFieldCount());
    const std::size_t trailing = tableKeys > 0 ? tableKeys + 1 : 3;
    if (numFields <= trailing || pos > headerSize) {
        damaged(message("%s: damaged header: %s fields", {f.name, std::to_string(numFields)}));
        return;
    }
    std::vector<std::string_view> names;
    for (unsigned i = 0; i < numFields; ++i) {
        const void* nul = pos < headerSize ? std::memchr(b + pos, 0, headerSize - pos) : nullptr;
        if (!nul) {
            damaged(message("%s: damaged header: the field names run past its end", {f.name}));
            return;
        }
        const auto end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - b);
        names.emplace_back(reinterpret_cast<const char*>(b + pos), end - pos);
        pos = end + 1;
    }
    // Versions 4.x and later follow the names with a field number per field
    // (bit 15: that field sorts descending), the sort order's name and the
    // index's name.
    std::vector<std::uint16_t> numbers;
    std::string_view storedName;
    if (version >= 5 && pos + 2 * std::size_t(numFields) <= headerSize) {
        for (unsigned i = 0; i < numFields; ++i)
            numbers.push_back(le16(b + pos + 2 * i));
        pos += 2 * std::size_t(numFields);
        const std::string_view sortOrder = cstr(b + pos, headerSize - pos);
        pos += sortOrder.size() + 1;
        if (pos < headerSize)
            storedName = cstr(b + pos, headerSize - pos);
    }

    SecondaryIndex ix;
    ix.file = f.name;
    ix.composite = composite;
    ix.maintained = type == 5 || type == 8;
    ix.options = b[0x55];
    const std::size_t indexed = numFields - trailing;
    const auto& fields = table.fields();
    for (std::size_t i = 0; i < indexed; ++i) {
        std::size_t number = 0; // 1-based table field
        bool desc = false;
        if (!numbers.empty()) {
            number = numbers[i] & 0x7FFFu;
            desc = (numbers[i] & 0x8000u) != 0;
        } else if (!composite && indexed == 1) {
            number = b[0x15];
        } else {
            // Older files without the numbers: by the field's name.
            for (std::size_t k = 0; k < fields.size() && number == 0; ++k)
                if (text(names[i]) == fields[k].name)
                    number = k + 1;
        }
        if (number == 0 || number > fields.size()) {
            finding(Damage::Kind::StructureDiffers,
                    message("%s: the index names field %s, which the table does not have (outdated)",
                            {f.name, std::to_string(number)}));
            return;
        }
        if (text(names[i]) != fields[number - 1].name)
            finding(Damage::Kind::StructureDiffers,
                    message("%s: the index's field %s is \"%s\", the table's is \"%s\" (outdated)",
                            {f.name, std::to_string(number), text(names[i]), fields[number - 1].name}));
        ix.fields.push_back(IndexField{number - 1, desc});
    }
    ix.name = storedName.empty() ? fields[ix.fields.front().field].name : text(storedName);
    ix.descending = (ix.options & 0x10) != 0
        || std::any_of(ix.fields.begin(), ix.fields.end(), [](const IndexField& x) { return x.descending; });
    ix.unique = (ix.options & 0x20) != 0;
    ix.caseInsensitive = composite && (ix.options & 0x01) != 0;
    if (ix.options & ~0x31u)
        keep(f.name, 0x55, b + 0x55, 1, "index option bits not known");

    // Its tree file (.Ynn / .YGn) stands beside it.
    const std::string stem = f.name.substr(0, f.name.size() - 3);
    const std::string tree = upper(f.name.substr(f.name.size() - 3));
    const bool hasTree = std::any_of(all.begin(), all.end(), [&](const StructureFile* g) {
        return g->name.size() == f.name.size() && equalsIgnoreCase(g->name.substr(0, stem.size()), stem)
            && upper(g->name.substr(stem.size())) == "Y" + tree.substr(1);
    });
    if (!hasTree)
        finding(Damage::Kind::IndexFileMissing,
                message("%s: the index has no tree file (%s)", {f.name, stem + "Y" + tree.substr(1)}));
    out.indexes.push_back(std::move(ix));
}

// Links of the .VAL at `at`; returns where they end, or 0 when they do not
// fit before `end`.
std::size_t Reader::links(const StructureFile& f, const std::string& d, std::size_t at, std::size_t end)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(d.data());
    const auto& fields = table.fields();
    const auto cut = [&](const char* part) {
        finding(Damage::Kind::ValidityFileDamaged,
                message("%s: the referential integrity (%s) runs past where the file's parts end", {f.name, part}));
        return std::size_t(0);
    };
    const auto rule = [&](std::uint8_t r, std::size_t off) {
        if (r > 1)
            keep(f.name, off, b + off, 1, "update rule not known");
        return r == 1 ? UpdateRule::Cascade : UpdateRule::Prohibit;
    };
    std::size_t p = at;
    if (p + 2 > end)
        return cut("links to masters");
    const std::size_t nChild = le16(b + p);
    p += 2;
    for (std::size_t i = 0; i < nChild; ++i, p += kChildEntry) {
        if (p + kChildEntry > end)
            return cut("links to masters");
        const std::uint8_t* e = b + p;
        Reference r;
        const std::string_view rawName = cstr(e, 64);
        r.name = text(rawName);
        if (rawName.size() < 64)
            keepNonZero(f.name, p + rawName.size() + 1, e + rawName.size() + 1, 64 - rawName.size() - 1,
                        "after the link's name");
        r.indexName = text(cstr(e + 0x40, 114));
        keepNonZero(f.name, p + 0xB4, e + 0xB4, 0x20, "reserved bytes of a link");
        const std::string_view master = cstr(e + 0xD4, 114);
        r.other = ref(master);
        if (master.size() < 114)
            keepNonZero(f.name, p + 0xD4 + master.size() + 1, e + 0xD4 + master.size() + 1, 114 - master.size() - 1,
                        "after the master table's name (an older name)");
        keepNonZero(f.name, p + 0x146, e + 0x146, 0x54, "reserved bytes of a link");
        r.update = rule(e[0x19A], p + 0x19A);
        keepNonZero(f.name, p + 0x19B, e + 0x19B, 3, "reserved bytes of a link");
        const std::size_t count = le16(e + 0x19E);
        if (count == 0 || count > kMaxLinkFields) {
            finding(Damage::Kind::ValidityFileDamaged,
                    message("%s: the link \"%s\" has %s fields", {f.name, r.name, std::to_string(count)}));
            continue;
        }
        bool ok = true;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t child = le16(e + 0x1A0 + 2 * k), master2 = le16(e + 0x1C0 + 2 * k);
            ok = ok && child >= 1 && child <= fields.size() && master2 >= 1;
            r.childFields.push_back(child - 1);
            r.masterFields.push_back(master2 - 1);
        }
        keepNonZero(f.name, p + 0x1A0 + 2 * count, e + 0x1A0 + 2 * count, 2 * (kMaxLinkFields - count), "unused field slots of a link");
        keepNonZero(f.name, p + 0x1C0 + 2 * count, e + 0x1C0 + 2 * count, 2 * (kMaxLinkFields - count), "unused field slots of a link");
        if (!ok) {
            finding(Damage::Kind::StructureDiffers,
                    message("%s: the link \"%s\" names fields the table does not have (outdated)", {f.name, r.name}));
            continue;
        }
        out.references.push_back(std::move(r));
    }
    if (p + 2 > end)
        return cut("master side");
    const std::size_t nKey = le16(b + p);
    p += 2;
    if (nKey > 1) {
        finding(Damage::Kind::ValidityFileDamaged,
                message("%s: %s key entries for dependent tables; one was expected", {f.name, std::to_string(nKey)}));
        return 0;
    }
    if (nKey == 0)
        return p;
    if (p + kKeyEntry + 2 > end)
        return cut("master side");
    keepNonZero(f.name, p, b + p, 0x94, "reserved bytes of the key entry");
    const std::size_t k = std::min<std::size_t>(le16(b + p + 0x94), kMaxLinkFields);
    std::vector<std::size_t> key;
    for (std::size_t i = 0; i < k; ++i)
        if (const std::size_t n = le16(b + p + 0x96 + 2 * i); n != 0)
            key.push_back(n - 1);
    keepNonZero(f.name, p + 0x96 + 2 * k, b + p + 0x96 + 2 * k, 2 * (kMaxLinkFields - k), "unused field slots of the key entry");
    p += kKeyEntry;
    const std::size_t nDep = le16(b + p);
    p += 2;
    for (std::size_t i = 0; i < nDep; ++i, p += kDependentEntry) {
        if (p + kDependentEntry > end)
            return cut("dependent tables");
        const std::uint8_t* e = b + p;
        Reference r;
        r.name = text(cstr(e, 64));
        r.other = ref(cstr(e + 0x40, 82));
        r.indexName = text(cstr(e + 0x92, 114));
        r.update = rule(e[0x106], p + 0x106);
        keepNonZero(f.name, p + 0x107, e + 0x107, 3, "reserved bytes of a dependent entry");
        for (std::size_t j = 0; j < k; ++j)
            if (const std::size_t n = le16(e + 0x10A + 2 * j); n != 0)
                r.childFields.push_back(n - 1);
        keepNonZero(f.name, p + 0x10A + 2 * k, e + 0x10A + 2 * k, 2 * (kMaxLinkFields - k), "unused field slots of a dependent entry");
        r.masterFields = key;
        out.dependents.push_back(std::move(r));
    }
    return p;
}

// Decodes the .VAL `d` (the file's bytes, unscrambled when the table is
// protected). With `report` false nothing is kept unless the whole file
// reads: the caller tries another way to read it.
bool Reader::validity(const StructureFile& f, const std::string& d, bool report)
{
    const TableStructure saved = out;
    const auto* b = reinterpret_cast<const std::uint8_t*>(d.data());
    const std::size_t n = d.size();
    const auto& fields = table.fields();
    const auto fail = [&](const Message& m) {
        if (report)
            finding(Damage::Kind::ValidityFileDamaged, m);
        return false;
    };
    if (n < 3)
        return fail(message("%s: the file has only %s bytes, less than its header", {f.name, std::to_string(n)}));
    const unsigned version = b[1];
    if (version != 0x01 && version != 0x09 && version != 0x0B && version != 0x0C)
        return fail(message("%s: version %s of the validity checks is not known", {f.name, std::to_string(version)}));
    if (n < kValHeader)
        return fail(message("%s: the file has only %s bytes, less than its header", {f.name, std::to_string(n)}));

    // Where the check records end, and the field list they index.
    struct ValField {
        std::uint8_t type, size;
        std::string_view name;
    };
    std::vector<ValField> list;
    std::size_t footer = n, linksAt = 0;
    if (version == 0x01) {
        for (const Field& x : fields)
            list.push_back({static_cast<std::uint8_t>(x.type), x.sizeByte, {}});
        keep(f.name, 3, b + 3, kValHeader - 3, "header bytes of a 3.x validity file");
    } else {
        footer = le32(b + 0x09);
        linksAt = le32(b + 0x0D);
        if (footer < kValHeader || footer + 6 > n)
            return fail(message("%s: the field list at offset %s is not in the file (%s bytes)",
                                {f.name, std::to_string(footer), std::to_string(n)}));
        if (linksAt != 0 && (linksAt < kValHeader || linksAt > footer))
            return fail(message("%s: the referential integrity at offset %s is not in the file", {f.name, std::to_string(linksAt)}));
        keepNonZero(f.name, 0x11, b + 0x11, kValHeader - 0x11, "reserved header bytes");
        const std::size_t count = le16(b + footer);
        const std::size_t pathLen = version >= 0x0C ? 261 : 79;
        std::size_t p = footer + 6 + 4 * count + pathLen;
        if (p > n)
            return fail(message("%s: the field list is cut off", {f.name}));
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* desc = b + footer + 6 + 2 * count + 2 * i;
            const void* nul = p < n ? std::memchr(b + p, 0, n - p) : nullptr;
            if (!nul)
                return fail(message("%s: the field list is cut off", {f.name}));
            const auto e = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - b);
            list.push_back({desc[0], desc[1], std::string_view(reinterpret_cast<const char*>(b + p), e - p)});
            p = e + 1;
        }
        if (p < n)
            keep(f.name, p, b + p, n - p, "after the field list");
        bool same = list.size() == fields.size();
        for (std::size_t i = 0; same && i < list.size(); ++i)
            same = list[i].type == static_cast<std::uint8_t>(fields[i].type) && list[i].size == fields[i].sizeByte
                && text(list[i].name) == fields[i].name;
        if (!same && report)
            finding(Damage::Kind::StructureDiffers,
                    message("%s: the fields the validity checks were saved for differ from the table's (outdated)", {f.name}));
    }
    if (header.size() > 0x2E && b[0] != static_cast<std::uint8_t>(header[0x2E]) && report)
        finding(Damage::Kind::StructureDiffers,
                message("%s: the validity checks were not saved with the table as it is (outdated)", {f.name}));

    const std::size_t recordsEnd = linksAt ? linksAt : footer;
    std::size_t p = kValHeader;
    std::vector<FieldRules> rules;
    bool ok = true;
    for (unsigned r = 0; r < b[2]; ++r) {
        if (p + kCheckRecord > recordsEnd) {
            ok = fail(message("%s: check %s runs past the end of the checks", {f.name, std::to_string(r + 1)}));
            break;
        }
        const std::uint8_t* c = b + p;
        const std::size_t index = c[0];
        const std::size_t pictureLen = c[1];
        const bool lookup = le32(c + 4) != 0, hasMin = le32(c + 12) != 0, hasMax = le32(c + 16) != 0,
                   hasDefault = le32(c + 20) != 0, hasPicture = le32(c + 24) != 0;
        if (index >= list.size()) {
            ok = fail(message("%s: check %s is for field %s, which the file does not list",
                              {f.name, std::to_string(r + 1), std::to_string(index + 1)}));
            break;
        }
        const FieldTypeInfo* info = findFieldType(list[index].type);
        const std::size_t size = info ? fieldLength(*info, list[index].size) : 0;
        std::size_t need = kCheckRecord + (lookup ? kLookupPart : 0) + size * (std::size_t(hasMin) + hasMax + hasDefault)
            + (hasPicture ? pictureLen : 0);
        if ((hasMin || hasMax || hasDefault) && size == 0) {
            ok = fail(message("%s: check %s is for a field of unknown type", {f.name, std::to_string(r + 1)}));
            break;
        }
        if (p + need > recordsEnd) {
            ok = fail(message("%s: check %s runs past the end of the checks", {f.name, std::to_string(r + 1)}));
            break;
        }
        // The values decode as the table's field when the field is the
        // same; a check for another field (an outdated file) is left out.
        const bool usable = index < fields.size() && list[index].type == static_cast<std::uint8_t>(fields[index].type)
            && list[index].size == fields[index].sizeByte;
        FieldRules fr;
        fr.field = index;
        fr.required = c[2] != 0;
        if (c[2] > 1)
            keep(f.name, p + 2, c + 2, 1, "required byte not known");
        std::size_t q = p + kCheckRecord;
        if (lookup) {
            LookupRule l;
            const std::string_view name = cstr(b + q, kLookupName);
            l.table = ref(name);
            l.options = c[3];
            l.allCorrespondingFields = (c[3] & 0x01) != 0;
            l.help = (c[3] & 0x02) != 0;
            if (c[3] & ~0x03u)
                keep(f.name, p + 3, c + 3, 1, "lookup option bits not known");
            if (name.size() + 1 < kLookupName)
                keepNonZero(f.name, q + name.size() + 1, b + q + name.size() + 1, kLookupName - name.size() - 1,
                            "after the lookup table's name (an older name)");
            const std::uint8_t* tail = b + q + kLookupName;
            if (std::any_of(tail, tail + (kLookupPart - kLookupName), [](std::uint8_t x) { return x != 0; }))
                keep(f.name, q + kLookupName, tail, kLookupPart - kLookupName, "lookup part after the table's name");
            fr.lookup = std::move(l);
            q += kLookupPart;
        }
        if (hasMin) {
            if (usable)
                fr.minimum = value(index, b + q);
            q += size;
        }
        if (hasMax) {
            if (usable)
                fr.maximum = value(index, b + q);
            q += size;
        }
        if (hasDefault) {
            if (usable)
                fr.defaultValue = value(index, b + q);
            q += size;
        }
        if (hasPicture && pictureLen > 0) {
            fr.picture = text(cstr(b + q, pictureLen));
            q += pictureLen;
        }
        p = q;
        const bool any = fr.required || fr.lookup || fr.minimum || fr.maximum || fr.defaultValue || fr.picture;
        if (!usable && (any || lookup || hasMin || hasMax || hasDefault || hasPicture)) {
            if (report)
                finding(Damage::Kind::StructureDiffers,
                        message("%s: a check is for field %s, which the table does not have as saved (outdated)",
                                {f.name, std::to_string(index + 1)}));
            continue;
        }
        if (any)
            rules.push_back(std::move(fr));
    }
    if (ok && p != recordsEnd) {
        if (!report) {
            out = saved;
            return false;
        }
        if (p < recordsEnd)
            keep(f.name, p, b + p, recordsEnd - p, "after the checks");
    }
    if (ok && linksAt != 0) {
        const std::size_t end = links(f, d, linksAt, footer);
        if (end == 0)
            ok = false;
        else if (end < footer)
            keep(f.name, end, b + end, footer - end, "after the referential integrity");
    }
    if (!ok && !report) {
        out = saved;
        return false;
    }
    // One entry per field, in field order: a field may have several records.
    for (FieldRules& fr : rules) {
        auto it = std::find_if(out.rules.begin(), out.rules.end(), [&](const FieldRules& x) { return x.field == fr.field; });
        if (it == out.rules.end()) {
            out.rules.push_back(std::move(fr));
            continue;
        }
        it->required = it->required || fr.required;
        if (fr.minimum) it->minimum = fr.minimum;
        if (fr.maximum) it->maximum = fr.maximum;
        if (fr.defaultValue) it->defaultValue = fr.defaultValue;
        if (fr.picture) it->picture = fr.picture;
        if (fr.lookup) it->lookup = fr.lookup;
    }
    std::sort(out.rules.begin(), out.rules.end(), [](const FieldRules& x, const FieldRules& y) { return x.field < y.field; });
    out.validityVersion = static_cast<int>(version);
    return ok;
}

TableStructure read(const Table& table, const std::vector<StructureFile>& files, const std::vector<std::string>& folderTables)
{
    TableStructure out;
    Reader r{table, folderTables, out, {}};
    const auto header = table.headerBytes();
    r.header.assign(reinterpret_cast<const char*>(header.data()), header.size());

    for (int i = 0; i < table.keyFieldCount(); ++i)
        out.primaryKey.push_back(static_cast<std::size_t>(i));
    const auto& fields = table.fields();
    const bool hasAutoIncrement = std::any_of(fields.begin(), fields.end(),
                                              [](const Field& f) { return f.type == FieldType::AutoIncrement; });
    if (hasAutoIncrement && table.versionId() >= 5 && header.size() >= 0x4D)
        out.nextAutoIncrement = le32(header.data() + 0x49);

    const StructureFile* val = nullptr;
    const StructureFile* px = nullptr;
    std::vector<const StructureFile*> indexes, all;
    for (const StructureFile& f : files) {
        const std::size_t dot = f.name.rfind('.');
        if (dot == std::string::npos)
            continue;
        all.push_back(&f);
        switch (kindOf(std::string_view(f.name).substr(dot + 1))) {
        case FileKind::Val: if (!val) val = &f; break;
        case FileKind::Primary: if (!px) px = &f; break;
        case FileKind::Single:
        case FileKind::Composite: indexes.push_back(&f); break;
        default: break;
        }
    }
    r.primaryIndex(px);
    std::sort(indexes.begin(), indexes.end(), [](const StructureFile* a, const StructureFile* b) {
        return upper(a->name) < upper(b->name);
    });
    for (const StructureFile* f : indexes)
        r.secondaryIndex(*f, all);

    if (val) {
        out.validityFile = val->name;
        out.files.push_back(val->name);
        const std::uint32_t key = headerKey(header);
        bool done = false;
        if (key != 0) {
            // A protected table's .VAL may be scrambled as its blob file is,
            // every 256-byte chunk alike: read it so when it reads whole.
            std::string plain = val->bytes;
            Scrambler s(key);
            s.unscrambleMb(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
            done = r.validity(*val, plain, false);
        }
        if (!done)
            r.validity(*val, val->bytes, true);
    }
    return out;
}

// The bytes of `path`: all of it, or its first `limit` bytes. False when it
// cannot be read.
bool readFile(const fs::path& path, std::uint64_t limit, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec)
        return false;
    out.resize(static_cast<std::size_t>(std::min(size, limit)));
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

} // namespace

TableStructure readStructure(const Table& table, const std::vector<StructureFile>& files,
                             const std::vector<std::string>& folderTables)
{
    return read(table, files, folderTables);
}

namespace {

// The names in a folder that structure files and links are looked up in:
// every entry, the tables (stems of *.db in any case, sorted) and, by stem
// with ASCII case folded, the entries of each stem.
struct FolderListing {
    std::vector<std::string> names;
    std::vector<std::string> tables;
    std::unordered_multimap<std::string, std::size_t> byStem;
};

std::string foldedStem(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    return lowerAscii(name.substr(0, dot == std::string_view::npos ? name.size() : dot));
}

std::shared_ptr<const FolderListing> listFolder(const fs::path& folder)
{
    auto l = std::make_shared<FolderListing>();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (const std::size_t dot = name.rfind('.');
            dot != std::string::npos && dot > 0 && equalsIgnoreCase(std::string_view(name).substr(dot), ".db"))
            l->tables.push_back(name.substr(0, dot));
        l->byStem.emplace(foldedStem(name), l->names.size());
        l->names.push_back(std::move(name));
    }
    std::sort(l->tables.begin(), l->tables.end());
    return l;
}

// The listing of `folder`. Reading the structure of every table of a large
// folder would list the folder once a table (time growing with the square
// of its size): the last folder's listing is kept and used again while
// the folder's modification time, device and inode are those it was read
// at. A folder changed less than two seconds before it was listed is not
// kept, since a change within the clock's resolution of the listing would
// leave its time as it was.
std::shared_ptr<const FolderListing> folderListing(const fs::path& folder)
{
    static std::mutex mutex;
    static struct {
        std::string folder;
        struct stat st {};
        std::shared_ptr<const FolderListing> listing;
    } last;
    struct stat st {};
    const std::string key = folder.string();
    const bool known = ::stat(key.c_str(), &st) == 0;
    if (known) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (last.listing && last.folder == key && last.st.st_dev == st.st_dev && last.st.st_ino == st.st_ino
            && last.st.st_mtim.tv_sec == st.st_mtim.tv_sec && last.st.st_mtim.tv_nsec == st.st_mtim.tv_nsec
            && last.st.st_ctim.tv_sec == st.st_ctim.tv_sec && last.st.st_ctim.tv_nsec == st.st_ctim.tv_nsec)
            return last.listing;
    }
    std::shared_ptr<const FolderListing> listing = listFolder(folder);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (known && now.tv_sec - st.st_mtim.tv_sec >= 2) {
        const std::lock_guard<std::mutex> lock(mutex);
        last.folder = key;
        last.st = st;
        last.listing = listing;
    }
    return listing;
}

} // namespace

TableStructure readStructure(const Table& table)
{
    std::vector<StructureFile> files;
    const fs::path& dbPath = table.path();
    std::vector<Damage> unreadable;
    std::shared_ptr<const FolderListing> listing;
    if (!dbPath.empty()) {
        const fs::path folder = dbPath.parent_path().empty() ? fs::path(".") : dbPath.parent_path();
        listing = folderListing(folder);
        const std::string stem = dbPath.stem().string();
        std::vector<fs::path> found;
        const auto [from, to] = listing->byStem.equal_range(foldedStem(dbPath.filename().string()));
        for (auto it = from; it != to; ++it) {
            const fs::path p = folder / listing->names[it->second];
            const std::string ext = p.extension().string();
            if (!equalsIgnoreCase(p.stem().string(), stem) || ext.size() < 2)
                continue;
            if (kindOf(std::string_view(ext).substr(1)) != FileKind::Other)
                found.push_back(p);
        }
        // The exact stem first, then by name, so that of A.VAL and a.VAL
        // beside A.DB the first is read.
        std::sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
            const bool ea = a.stem().string() == stem, eb = b.stem().string() == stem;
            return ea != eb ? ea : a.filename().string() < b.filename().string();
        });
        for (const fs::path& p : found) {
            const std::string name = p.filename().string();
            const FileKind kind = kindOf(p.extension().string().substr(1));
            StructureFile f{name, {}};
            bool readOk = true;
            if (kind == FileKind::Val) {
                readOk = readFile(p, kMaxValBytes, f.bytes);
            } else if (kind != FileKind::SingleTree && kind != FileKind::CompositeTree) {
                // Index files: their header is all that is read.
                readOk = readFile(p, kFixedHeaderSize, f.bytes);
                const std::uint64_t headerSize = f.bytes.size() == kFixedHeaderSize
                    ? le16(reinterpret_cast<const std::uint8_t*>(f.bytes.data()) + 2)
                    : 0;
                if (readOk && headerSize > kFixedHeaderSize)
                    readOk = readFile(p, headerSize, f.bytes);
            }
            if (!readOk) {
                const Message m = message("%s: the file cannot be read", {name});
                unreadable.push_back(Damage{kind == FileKind::Val ? Damage::Kind::ValidityFileDamaged : Damage::Kind::IndexFileDamaged,
                                            table.name(), 0, 0, 0, {}, m.english, m.shown});
                continue;
            }
            files.push_back(std::move(f));
        }
    }
    static const std::vector<std::string> kNoTables;
    TableStructure s = read(table, files, listing ? listing->tables : kNoTables);
    s.findings.insert(s.findings.end(), unreadable.begin(), unreadable.end());
    return s;
}

const char* updateRuleName(UpdateRule rule)
{
    return rule == UpdateRule::Cascade ? "cascade" : "prohibit";
}

} // namespace pdx
