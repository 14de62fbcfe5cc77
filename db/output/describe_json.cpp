// SPDX-License-Identifier: MIT
#include "output/describe_json.h"

#include <cstdint>

#include "format/crypt.h"
#include "format/field_type.h"
#include "format/value.h"

namespace pdx {

namespace {

// The length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8Sequence(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (d & 0x3Fu);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// A JSON document written with two spaces of indentation per level.
class Json {
public:
    std::string out;

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(std::string_view k)
    {
        separate();
        out += jsonString(k);
        out += ": ";
        afterKey_ = true;
    }
    void string(std::string_view s)
    {
        separate();
        out += jsonString(s);
    }
    void number(std::int64_t v)
    {
        separate();
        out += std::to_string(v);
    }
    void boolean(bool v)
    {
        separate();
        out += v ? "true" : "false";
    }
    void null()
    {
        separate();
        out += "null";
    }
    // key: value shorthands.
    void member(std::string_view k, std::string_view v) { key(k); string(v); }
    void member(std::string_view k, const char* v) { key(k); string(v); }
    void member(std::string_view k, bool v) { key(k); boolean(v); }
    void memberNumber(std::string_view k, std::int64_t v) { key(k); number(v); }
    void memberOrNull(std::string_view k, const std::string& v)
    {
        key(k);
        if (v.empty())
            null();
        else
            string(v);
    }

private:
    std::vector<bool> first_; // per open level: nothing written in it yet
    bool afterKey_ = false;

    void newline()
    {
        out += '\n';
        out.append(2 * first_.size(), ' ');
    }
    void separate()
    {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back())
                out += ',';
            first_.back() = false;
            newline();
        }
    }
    void open(char c)
    {
        separate();
        out += c;
        first_.push_back(true);
    }
    void close(char c)
    {
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty)
            newline();
        out += c;
    }
};

const char* formatName(int versionId)
{
    if (versionId == 3)
        return "3.0";
    if (versionId == 4)
        return "3.5";
    if (versionId >= 5 && versionId <= 9)
        return "4.x";
    if (versionId == 10 || versionId == 11)
        return "5.x";
    return "7.x";
}

std::string hex(std::string_view bytes)
{
    std::string s;
    appendHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), s);
    return s;
}

void tableRef(Json& j, const TableRef& r)
{
    j.beginObject();
    j.member("stored", r.stored);
    j.memberOrNull("table", r.resolved);
    j.endObject();
}

void ruleValue(Json& j, std::string_view k, const std::optional<RuleValue>& v)
{
    j.key(k);
    if (!v || v->blank)
        j.null();
    else
        j.string(v->text);
}

void findingsOf(Json& j, const std::vector<Damage>& found)
{
    for (const Damage& d : found) {
        j.beginObject();
        j.member("kind", damageKindName(d.kind));
        if (d.block)
            j.memberNumber("block", static_cast<std::int64_t>(d.block));
        if (d.firstRecord)
            j.memberNumber("first_record", static_cast<std::int64_t>(d.firstRecord));
        j.memberNumber("records_lost", static_cast<std::int64_t>(d.recordsLost));
        if (!d.field.empty())
            j.member("field", d.field);
        j.member("detail", d.detail);
        j.endObject();
    }
}

void describeTable(Json& j, const DescribedTable& t, const FieldNamesOf& fieldNamesOf)
{
    j.beginObject();
    j.member("name", t.name);
    j.member("file", t.file);
    if (!t.table) {
        j.member("error", t.error);
        j.endObject();
        return;
    }
    const Table& table = *t.table;
    const TableStructure& s = *t.structure;
    const auto& fields = table.fields();
    const auto names = [&](const std::vector<std::size_t>& numbers, const std::vector<std::string>* of) {
        j.beginArray();
        for (std::size_t n : numbers) {
            if (of && n < of->size())
                j.string((*of)[n]);
            else
                j.number(static_cast<std::int64_t>(n + 1));
        }
        j.endArray();
    };
    std::vector<std::string> own;
    for (const Field& f : fields)
        own.push_back(f.name);

    j.memberNumber("version_id", table.versionId());
    j.member("format", formatName(table.versionId()));
    j.memberNumber("code_page", table.codePage());
    j.member("protected", headerKey(table.headerBytes()) != 0);
    j.memberNumber("record_count", static_cast<std::int64_t>(table.recordCount()));

    j.key("fields");
    j.beginArray();
    for (const Field& f : fields) {
        const FieldTypeInfo& info = f.info();
        j.beginObject();
        j.member("name", f.name);
        j.member("type", info.name);
        j.member("type_letter", std::string_view(&info.letter, 1));
        j.key("size");
        if (info.sizeRule == SizeRule::Length || info.sizeRule == SizeRule::Blob)
            j.number(f.sizeByte);
        else
            j.null();
        j.key("decimals");
        if (info.sizeRule == SizeRule::Scale)
            j.number(f.scale());
        else
            j.null();
        j.memberNumber("bytes", f.length);
        j.endObject();
    }
    j.endArray();

    j.key("primary_key");
    if (s.primaryKey.empty()) {
        j.null();
    } else {
        j.beginObject();
        j.key("fields");
        names(s.primaryKey, &own);
        j.memberOrNull("file", s.primaryIndexFile);
        j.endObject();
    }

    j.key("indexes");
    j.beginArray();
    for (const SecondaryIndex& ix : s.indexes) {
        j.beginObject();
        j.member("name", ix.name);
        j.member("file", ix.file);
        j.key("fields");
        j.beginArray();
        for (const IndexField& f : ix.fields) {
            j.beginObject();
            j.member("name", own[f.field]);
            j.member("descending", f.descending);
            j.endObject();
        }
        j.endArray();
        j.member("composite", ix.composite);
        j.member("unique", ix.unique);
        j.member("case_insensitive", ix.caseInsensitive);
        j.member("descending", ix.descending);
        j.member("maintained", ix.maintained);
        j.memberNumber("options", ix.options);
        j.endObject();
    }
    j.endArray();

    j.key("rules");
    j.beginArray();
    for (const FieldRules& r : s.rules) {
        j.beginObject();
        j.member("field", own[r.field]);
        j.member("required", r.required);
        ruleValue(j, "minimum", r.minimum);
        ruleValue(j, "maximum", r.maximum);
        ruleValue(j, "default", r.defaultValue);
        j.key("picture");
        if (r.picture)
            j.string(*r.picture);
        else
            j.null();
        j.key("lookup");
        if (r.lookup) {
            j.beginObject();
            j.key("table");
            tableRef(j, r.lookup->table);
            j.member("fill", r.lookup->allCorrespondingFields ? "all_corresponding_fields" : "this_field");
            j.member("help", r.lookup->help);
            j.endObject();
        } else {
            j.null();
        }
        j.endObject();
    }
    j.endArray();

    const auto otherNames = [&](const TableRef& r) -> std::optional<std::vector<std::string>> {
        if (r.resolved.empty() || !fieldNamesOf)
            return std::nullopt;
        return fieldNamesOf(r.resolved);
    };
    j.key("references");
    j.beginArray();
    for (const Reference& r : s.references) {
        const auto master = otherNames(r.other);
        j.beginObject();
        j.member("name", r.name);
        j.key("fields");
        names(r.childFields, &own);
        j.key("master");
        tableRef(j, r.other);
        j.key("master_fields");
        names(r.masterFields, master ? &*master : nullptr);
        j.member("update", updateRuleName(r.update));
        j.memberOrNull("index", r.indexName);
        j.endObject();
    }
    j.endArray();

    j.key("dependents");
    j.beginArray();
    for (const Reference& r : s.dependents) {
        const auto child = otherNames(r.other);
        j.beginObject();
        j.member("name", r.name);
        j.key("child");
        tableRef(j, r.other);
        j.key("child_fields");
        names(r.childFields, child ? &*child : nullptr);
        j.key("fields");
        names(r.masterFields, &own);
        j.member("update", updateRuleName(r.update));
        j.memberOrNull("index", r.indexName);
        j.endObject();
    }
    j.endArray();

    j.key("next_auto_increment");
    if (s.nextAutoIncrement)
        j.number(*s.nextAutoIncrement);
    else
        j.null();
    j.key("validity_file");
    if (s.validityFile.empty()) {
        j.null();
    } else {
        j.beginObject();
        j.member("file", s.validityFile);
        j.memberNumber("version", s.validityVersion);
        j.endObject();
    }
    j.key("structure_files");
    j.beginArray();
    for (const std::string& f : s.files)
        j.string(f);
    j.endArray();
    j.key("unknown_bytes");
    j.beginArray();
    for (const UnknownBytes& u : s.unknown) {
        j.beginObject();
        j.member("file", u.file);
        j.memberNumber("offset", static_cast<std::int64_t>(u.offset));
        j.memberNumber("length", static_cast<std::int64_t>(u.bytes.size()));
        j.member("part", u.what);
        j.member("hex", hex(u.bytes));
        j.endObject();
    }
    j.endArray();
    j.key("findings");
    j.beginArray();
    findingsOf(j, table.damage());
    findingsOf(j, s.findings);
    j.endArray();
    j.endObject();
}

} // namespace

std::string jsonString(std::string_view s)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            const std::size_t n = utf8Sequence(s, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
                continue;
            }
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string describeJson(const std::string& folder, const std::vector<DescribedTable>& tables,
                         const FieldNamesOf& fieldNamesOf)
{
    Json j;
    j.beginObject();
    j.memberNumber("pdxbrowser_describe", kDescribeLayoutVersion);
    j.member("folder", folder);
    j.key("tables");
    j.beginArray();
    for (const DescribedTable& t : tables)
        describeTable(j, t, fieldNamesOf);
    j.endArray();
    j.endObject();
    j.out += '\n';
    return j.out;
}

} // namespace pdx
