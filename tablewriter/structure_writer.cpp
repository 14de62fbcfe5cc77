// SPDX-License-Identifier: MIT
// Writes .VAL and secondary index headers in the layout of the project's
// structure notes (paradox-structure.md). Sizes and offsets are written out
// here on their own, not taken from the reader.
#include "structure_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pdx::test {

namespace {

void put16(std::string& s, std::size_t at, std::uint32_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void append16(std::string& s, std::uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// `text` in a zero-filled area of n bytes.
std::string padded(std::string_view text, std::size_t n)
{
    std::string s(n, '\0');
    std::memcpy(s.data(), text.data(), std::min(text.size(), n - 1));
    return s;
}

// Bytes a field of `f` takes in a record.
std::size_t recordBytes(const FieldSpec& f)
{
    switch (f.type) {
    case FieldType::Alpha:
    case FieldType::Bytes: return static_cast<std::size_t>(f.size);
    case FieldType::Short: return 2;
    case FieldType::Long:
    case FieldType::AutoIncrement:
    case FieldType::Date:
    case FieldType::Time: return 4;
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Timestamp: return 8;
    case FieldType::Logical: return 1;
    case FieldType::BCD: return 17;
    default: return static_cast<std::size_t>(f.size); // leader + descriptor
    }
}

std::uint8_t sizeByte(const FieldSpec& f)
{
    if (f.size != 0 || f.type == FieldType::BCD)
        return static_cast<std::uint8_t>(f.size);
    return static_cast<std::uint8_t>(recordBytes(f));
}

// A non-zero word where a check's part is present, as Paradox leaves an
// in-memory address there.
constexpr std::uint32_t kPresent = 0x6BE4BECCu;

} // namespace

std::string encodeFieldValue(const FieldSpec& f, const Value& v)
{
    std::string out(recordBytes(f), '\0');
    const auto put = [&](const std::string& b) {
        if (b.size() > out.size())
            throw std::invalid_argument(f.name + ": value longer than the field");
        std::memcpy(out.data(), b.data(), b.size());
    };
    switch (v.kind()) {
    case Value::Kind::Blank: return out;
    case Value::Kind::Raw: put(v.asString()); return out;
    default: break;
    }
    switch (f.type) {
    case FieldType::Alpha:
    case FieldType::Bytes: put(v.asString()); break;
    case FieldType::Short: put(encodeInt16(v.asInteger())); break;
    case FieldType::Long:
    case FieldType::AutoIncrement:
    case FieldType::Date:
    case FieldType::Time: put(encodeInt32(v.asInteger())); break;
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Timestamp:
        put(encodeDouble(v.kind() == Value::Kind::Integer ? static_cast<double>(v.asInteger()) : v.asDouble()));
        break;
    case FieldType::Logical: out[0] = static_cast<char>(v.asBool() ? 0x81 : 0x80); break;
    case FieldType::BCD:
        put(encodeBcd(v.kind() == Value::Kind::Integer ? std::to_string(v.asInteger()) : v.asString(), f.size));
        break;
    default: throw std::invalid_argument(f.name + ": a blob field holds no check value");
    }
    return out;
}

std::string valBytes(const std::vector<FieldSpec>& fields, const ValContents& contents, std::uint8_t changeByte)
{
    std::string d(0x35, '\0');
    d[0] = static_cast<char>(changeByte);
    d[1] = static_cast<char>(contents.version);
    d[2] = static_cast<char>(contents.checks.size());
    put32(d, 0x03, 0x5F172E1Fu); // time of saving
    put16(d, 0x07, static_cast<std::uint32_t>(fields.size() + 1));
    for (const ValCheck& c : contents.checks) {
        const FieldSpec& f = fields.at(static_cast<std::size_t>(c.field));
        std::string r(28, '\0');
        r[0] = static_cast<char>(c.field);
        r[1] = static_cast<char>(c.picture.empty() ? 0 : c.picture.size() + 1);
        r[2] = c.required ? 1 : 0;
        r[3] = static_cast<char>(c.lookupOptions);
        if (!c.lookupTable.empty())
            put32(r, 0x04, kPresent);
        if (c.minimum)
            put32(r, 0x0C, kPresent);
        if (c.maximum)
            put32(r, 0x10, kPresent);
        if (c.defaultValue)
            put32(r, 0x14, kPresent);
        if (!c.picture.empty())
            put32(r, 0x18, kPresent);
        d += r;
        if (!c.lookupTable.empty())
            d += padded(c.lookupTable, 26) + std::string(54, '\0');
        for (const auto* v : {&c.minimum, &c.maximum, &c.defaultValue})
            if (*v)
                d += encodeFieldValue(f, **v);
        if (!c.picture.empty())
            d += c.picture + '\0';
    }
    if (contents.version == 0x01)
        return d;

    std::size_t links = 0;
    if (!contents.links.empty() || !contents.masterKey.empty()) {
        links = d.size();
        append16(d, static_cast<std::uint32_t>(contents.links.size()));
        for (const ValLink& l : contents.links) {
            std::string e(480, '\0');
            e.replace(0, 64, padded(l.name, 64));
            e.replace(0x40, 114, padded(l.index, 114));
            put16(e, 0xB2, l.indexNumber);
            e.replace(0xD4, 114, padded(l.master, 114));
            e[0x19A] = l.cascade ? 1 : 0;
            put16(e, 0x19E, static_cast<std::uint32_t>(l.fields.size()));
            for (std::size_t i = 0; i < l.fields.size(); ++i) {
                put16(e, 0x1A0 + 2 * i, static_cast<std::uint32_t>(l.fields[i]));
                put16(e, 0x1C0 + 2 * i, static_cast<std::uint32_t>(l.masterFields.at(i)));
            }
            d += e;
        }
        append16(d, contents.masterKey.empty() ? 0 : 1);
        if (!contents.masterKey.empty()) {
            std::string k(182, '\0');
            put16(k, 0x94, static_cast<std::uint32_t>(contents.masterKey.size()));
            for (std::size_t i = 0; i < contents.masterKey.size(); ++i)
                put16(k, 0x96 + 2 * i, static_cast<std::uint32_t>(contents.masterKey[i]));
            d += k;
            append16(d, static_cast<std::uint32_t>(contents.dependents.size()));
            for (const ValDependent& dep : contents.dependents) {
                std::string e(298, '\0');
                e.replace(0, 64, padded(dep.name, 64));
                e.replace(0x40, 82, padded(dep.child, 82));
                e.replace(0x92, 114, padded(dep.index, 114));
                put16(e, 0x104, dep.indexNumber);
                e[0x106] = dep.cascade ? 1 : 0;
                for (std::size_t i = 0; i < dep.childFields.size(); ++i)
                    put16(e, 0x10A + 2 * i, static_cast<std::uint32_t>(dep.childFields[i]));
                d += e;
            }
        }
    }
    const std::size_t footer = d.size();
    put32(d, 0x09, static_cast<std::uint32_t>(footer));
    put32(d, 0x0D, static_cast<std::uint32_t>(links));
    const std::size_t pathLen = contents.version >= 0x0C ? 261 : 79;
    std::string names;
    for (const FieldSpec& f : fields)
        names += f.name + '\0';
    append16(d, static_cast<std::uint32_t>(fields.size()));
    append16(d, 0);
    append16(d, static_cast<std::uint32_t>(pathLen + names.size()));
    for (std::size_t i = 0; i < fields.size(); ++i)
        append16(d, static_cast<std::uint32_t>(i + 1));
    for (const FieldSpec& f : fields) {
        d.push_back(static_cast<char>(f.type));
        d.push_back(static_cast<char>(sizeByte(f)));
    }
    d += padded("C:\\DATA\\TABLE.DB", pathLen);
    d += names;
    return d;
}

std::filesystem::path writeValFile(const std::filesystem::path& dbPath, const std::vector<FieldSpec>& fields,
                                   const ValContents& contents)
{
    const std::string db = readFileBytes(dbPath);
    const std::uint8_t change = contents.changeByte ? *contents.changeByte
                                                : static_cast<std::uint8_t>(db.size() > 0x2E ? db[0x2E] : 0);
    const bool lower = dbPath.extension() == ".db";
    std::filesystem::path path = dbPath;
    path.replace_extension(lower ? ".val" : ".VAL");
    writeFileBytes(path, valBytes(fields, contents, change));
    return path;
}

std::filesystem::path writePrimaryIndexFile(const std::filesystem::path& dbPath, const std::vector<FieldSpec>& fields,
                                            int keyFields)
{
    std::string h(0x800, '\0');
    std::size_t recSize = 6;
    for (int k = 0; k < keyFields; ++k) {
        const FieldSpec& f = fields.at(static_cast<std::size_t>(k));
        h[0x58 + 2 * static_cast<std::size_t>(k)] = static_cast<char>(f.type);
        h[0x59 + 2 * static_cast<std::size_t>(k)] = static_cast<char>(sizeByte(f));
        recSize += recordBytes(f);
    }
    put16(h, 0x00, static_cast<std::uint32_t>(recSize));
    put16(h, 0x02, 0x800);
    h[0x04] = 1;
    h[0x05] = 2;
    put16(h, 0x21, static_cast<std::uint32_t>(keyFields));
    std::filesystem::path px = dbPath;
    px.replace_extension(dbPath.extension() == ".db" ? ".px" : ".PX");
    writeFileBytes(px, h);
    return px;
}

std::filesystem::path writeIndexFile(const std::filesystem::path& dbPath, const std::vector<FieldSpec>& fields,
                                     int keyFields, const IndexSpec& contents)
{
    const bool composite = !contents.name.empty() || contents.fields.size() != 1;
    // The index's fields: the indexed ones, then those that lead back to the
    // record (the key and the block number, or three numbers of an unkeyed
    // table).
    struct IxField {
        std::string name;
        std::uint8_t type, size;
        std::uint16_t number;
    };
    std::vector<IxField> ix;
    for (int n : contents.fields) {
        const FieldSpec& f = fields.at(static_cast<std::size_t>(n - 1));
        ix.push_back({f.name, static_cast<std::uint8_t>(f.type), sizeByte(f),
                      static_cast<std::uint16_t>(n | (contents.descending ? 0x8000 : 0))});
    }
    if (keyFields > 0) {
        for (int k = 0; k < keyFields; ++k) {
            const FieldSpec& f = fields.at(static_cast<std::size_t>(k));
            ix.push_back({f.name, static_cast<std::uint8_t>(f.type), sizeByte(f), 0});
        }
        ix.push_back({"Blk Num", static_cast<std::uint8_t>(FieldType::Short), 2, 0});
    } else {
        ix.push_back({"Tup No", static_cast<std::uint8_t>(FieldType::Long), 4, 0});
        ix.push_back({"Blk Num", static_cast<std::uint8_t>(FieldType::Short), 2, 0});
        ix.push_back({"Tup Offset", static_cast<std::uint8_t>(FieldType::Short), 2, 0});
    }
    for (std::size_t i = contents.fields.size(); i < ix.size(); ++i)
        ix[i].number = static_cast<std::uint16_t>(i + 1);

    const bool ext = contents.versionId >= 5;
    const std::size_t base = ext ? 0x78 : 0x58;
    const std::size_t nameLen = contents.versionId >= 0x0C ? 261 : 79;
    std::string h(0x800, '\0');
    std::size_t p = base;
    std::size_t recSize = 0;
    for (const IxField& f : ix) {
        h[p++] = static_cast<char>(f.type);
        h[p++] = static_cast<char>(f.size);
        recSize += f.type == static_cast<std::uint8_t>(FieldType::BCD) ? 17 : f.size;
    }
    p += 4 * (ix.size() + 1) + nameLen;
    for (const IxField& f : ix) {
        h.replace(p, f.name.size(), f.name);
        p += f.name.size() + 1;
    }
    if (ext) {
        for (const IxField& f : ix) {
            put16(h, p, f.number);
            p += 2;
        }
        const std::string sortOrder = "ANSIINTL";
        h.replace(p, sortOrder.size(), sortOrder);
        p += sortOrder.size() + 1;
        h.replace(p, contents.name.size(), contents.name);
        p += contents.name.size() + 1;
    }
    put16(h, 0x00, static_cast<std::uint32_t>(recSize));
    put16(h, 0x02, 0x800);
    h[0x04] = static_cast<char>(composite ? (contents.maintained ? 8 : 6) : (contents.maintained ? 5 : 3));
    h[0x05] = 2;
    h[0x15] = static_cast<char>(contents.fields.front());
    put16(h, 0x21, static_cast<std::uint32_t>(ix.size()));
    put16(h, 0x23, static_cast<std::uint32_t>(contents.fields.size() + static_cast<std::size_t>(keyFields)));
    put32(h, 0x25, ext ? 0xFF00FF00u : 0);
    h[0x39] = static_cast<char>(contents.versionId);
    h[0x55] = static_cast<char>((contents.descending ? 0x10 : 0) | (contents.unique ? 0x20 : 0) | (contents.caseInsensitive ? 0x01 : 0));
    if (ext) {
        put16(h, 0x58, static_cast<std::uint32_t>(0x100 + contents.versionId));
        put16(h, 0x5A, static_cast<std::uint32_t>(0x100 + contents.versionId));
    }

    const bool lower = dbPath.extension() == ".db";
    char ending[4];
    std::string extX, extY;
    if (composite) {
        std::snprintf(ending, sizeof ending, "G%d", contents.number);
    } else {
        std::snprintf(ending, sizeof ending, "%02X", contents.fields.front() & 0xFF);
    }
    extX = std::string(lower ? ".x" : ".X") + ending;
    extY = std::string(lower ? ".y" : ".Y") + ending;
    if (lower) {
        std::transform(extX.begin(), extX.end(), extX.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        std::transform(extY.begin(), extY.end(), extY.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    }
    std::filesystem::path x = dbPath, y = dbPath;
    x.replace_extension(extX);
    y.replace_extension(extY);
    writeFileBytes(x, h);
    std::string tree(0x800, '\0');
    tree[0x04] = static_cast<char>(composite ? 7 : 4);
    put16(tree, 0x02, 0x800);
    writeFileBytes(y, tree);
    return x;
}

} // namespace pdx::test
