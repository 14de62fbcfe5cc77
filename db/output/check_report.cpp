// SPDX-License-Identifier: MIT
#include "output/check_report.h"

#include <algorithm>

#include "files/i18n.h"
#include "format/codepage_guess.h"
#include "output/csv.h"
#include "output/describe_json.h"

namespace pdx {
namespace {

const char* protectionName(TableHealth::Protection p)
{
    switch (p) {
    case TableHealth::Protection::None: return "none";
    case TableHealth::Protection::Opened: return "opened";
    case TableHealth::Protection::WrongPassword: return "wrong-password";
    case TableHealth::Protection::NeedsPassword: return "needs-password";
    }
    return "";
}

const char* blobName(TableHealth::Blob b)
{
    switch (b) {
    case TableHealth::Blob::None: return "none";
    case TableHealth::Blob::Present: return "present";
    case TableHealth::Blob::Missing: return "missing";
    case TableHealth::Blob::Damaged: return "damaged";
    }
    return "";
}

const char* indexName(TableHealth::PrimaryIndex i)
{
    switch (i) {
    case TableHealth::PrimaryIndex::None: return "none";
    case TableHealth::PrimaryIndex::Missing: return "missing";
    case TableHealth::PrimaryIndex::Consistent: return "consistent";
    case TableHealth::PrimaryIndex::Stale: return "stale";
    case TableHealth::PrimaryIndex::Unreadable: return "unreadable";
    case TableHealth::PrimaryIndex::NotChecked: return "not-checked";
    }
    return "";
}

const char* statusName(const TableHealth& t)
{
    if (!t.opened)
        return "unreadable";
    return t.problems.empty() ? "ok" : "problems";
}

// --- Text ------------------------------------------------------------------

// The columns a terminal gives `s` (UTF-8): two for East Asian wide
// characters, one for the others.
std::size_t displayWidth(std::string_view s)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xF0 && i + 3 < s.size()) {
            cp = (c & 0x07u) << 18 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12
                | (static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6 | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6
                | (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0) {
            len = 2;
        }
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF)
            || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F)
            || (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
        i += len;
    }
    return width;
}

std::string padded(const std::string& s, std::size_t width)
{
    const std::size_t w = displayWidth(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

std::string indexText(TableHealth::PrimaryIndex i)
{
    switch (i) {
    case TableHealth::PrimaryIndex::None: return "-";
    case TableHealth::PrimaryIndex::Missing: return tr("missing");
    case TableHealth::PrimaryIndex::Consistent: return tr("consistent");
    case TableHealth::PrimaryIndex::Stale: return tr("stale");
    case TableHealth::PrimaryIndex::Unreadable: return tr("unreadable");
    case TableHealth::PrimaryIndex::NotChecked: return tr("not checked");
    }
    return "";
}

std::string blobText(TableHealth::Blob b)
{
    switch (b) {
    case TableHealth::Blob::None: return "-";
    case TableHealth::Blob::Present: return tr("present");
    case TableHealth::Blob::Missing: return tr("missing");
    case TableHealth::Blob::Damaged: return tr("damaged");
    }
    return "";
}

std::string protectionText(TableHealth::Protection p)
{
    switch (p) {
    case TableHealth::Protection::None: return "-";
    case TableHealth::Protection::Opened: return tr("opens");
    case TableHealth::Protection::WrongPassword: return tr("wrong");
    case TableHealth::Protection::NeedsPassword: return tr("not given");
    }
    return "";
}

std::string shownName(const TableHealth& t)
{
    return t.folder.empty() ? t.table : t.folder + "/" + t.table;
}

} // namespace

std::string checkReportText(const FolderHealth& health)
{
    const std::vector<std::string> titles = {tr("TABLE"),    tr("VERSION"),  tr("CODE PAGE"),
                                             tr("RECORDS"),  tr("BLOCKS"),   tr("PASSWORD"),
                                             tr("BLOB FILE"), tr("PRIMARY INDEX"), tr("STATUS")};
    std::vector<std::vector<std::string>> rows;
    for (const TableHealth& t : health.tables) {
        std::vector<std::string> row;
        row.push_back(shownName(t));
        if (t.opened) {
            row.push_back(versionText(t.versionId));
            row.push_back(std::to_string(t.codePage));
            row.push_back(t.headerRecords == t.records
                              ? groupedNumber(t.records)
                              : trf("%s (header %s)", {groupedNumber(t.records), groupedNumber(t.headerRecords)}));
            row.push_back(trf("%s used, %s free", {std::to_string(t.blocksUsed), std::to_string(t.blocksFree)}));
        } else {
            row.push_back(t.versionId ? versionText(t.versionId) : "-");
            row.insert(row.end(), {"-", "-", "-"});
        }
        row.push_back(protectionText(t.protection));
        row.push_back(blobText(t.blob));
        row.push_back(indexText(t.primaryIndex));
        row.push_back(!t.opened           ? std::string(tr("unreadable"))
                          : t.problems.empty() ? std::string(tr("ok"))
                                               : trnf("%s problem", "%s problems", t.problems.size(),
                                                      {std::to_string(t.problems.size())}));
        rows.push_back(std::move(row));
    }
    std::vector<std::size_t> widths(titles.size());
    for (std::size_t c = 0; c < titles.size(); ++c) {
        widths[c] = displayWidth(titles[c]);
        for (const auto& r : rows)
            widths[c] = std::max(widths[c], displayWidth(r[c]));
    }
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string l;
        for (std::size_t c = 0; c < cells.size(); ++c)
            l += c + 1 == cells.size() ? cells[c] : padded(cells[c], widths[c]) + "  ";
        return l + "\n";
    };
    std::string out = trf("Folder %s", {health.folder}) + "\n";
    out += line(titles);
    std::size_t withProblems = 0;
    for (std::size_t i = 0; i < health.tables.size(); ++i) {
        const TableHealth& t = health.tables[i];
        out += line(rows[i]);
        if (!t.problems.empty())
            ++withProblems;
        for (const CheckProblem& p : t.problems)
            out += "    " + p.text.shown + "\n";
        if (!t.damage.empty()) {
            const std::uint64_t lost = recordsLost(t.damage);
            out += "    " + trf("salvage would recover %s records (%s lost)",
                                {groupedNumber(t.salvageRecords), groupedNumber(lost)}) + "\n";
        }
    }
    for (const CheckProblem& p : health.problems)
        out += p.text.shown + "\n";
    out += trf("%s tables, %s with problems", {std::to_string(health.tables.size()), std::to_string(withProblems)})
        + "\n";
    return out;
}

// --- JSON ------------------------------------------------------------------

namespace {

std::string jsonProblems(const std::vector<CheckProblem>& problems)
{
    std::string out = "[";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        out += i ? ", " : "";
        out += "{\"code\": " + jsonString(problems[i].code) + ", \"message\": " + jsonString(problems[i].text.english)
            + "}";
    }
    return out + "]";
}

} // namespace

std::string checkReportJson(const FolderHealth& health)
{
    std::string out = "{\"pdxbrowser_check\": " + std::to_string(kCheckJsonVersion) + ",\n";
    out += " \"folder\": " + jsonString(health.folder) + ",\n";
    out += std::string(" \"healthy\": ") + (health.healthy() ? "true" : "false") + ",\n";
    out += " \"tables\": [";
    for (std::size_t i = 0; i < health.tables.size(); ++i) {
        const TableHealth& t = health.tables[i];
        out += i ? ",\n  {" : "\n  {";
        out += "\"folder\": " + jsonString(t.folder);
        out += ", \"table\": " + jsonString(t.table);
        out += ", \"file\": " + jsonString(t.file);
        out += std::string(", \"status\": \"") + statusName(t) + "\"";
        out += ", \"version\": " + (t.versionId ? jsonString(versionText(t.versionId)) : std::string("null"));
        out += ", \"version_id\": " + std::to_string(t.versionId);
        out += ", \"code_page\": " + (t.opened ? std::to_string(t.codePage) : std::string("null"));
        out += std::string(", \"code_page_known\": ") + (t.codePageKnown ? "true" : "false");
        out += ", \"undecoded_characters\": " + std::to_string(t.replaced);
        out += ", \"suggested_code_page\": "
            + (t.suggestedCodePage ? std::to_string(t.suggestedCodePage) : std::string("null"));
        out += ", \"header_records\": " + std::to_string(t.headerRecords);
        out += ", \"records\": " + std::to_string(t.records);
        out += ", \"blocks\": {\"used\": " + std::to_string(t.blocksUsed) + ", \"in_file\": "
            + std::to_string(t.blocksInFile) + ", \"free\": " + std::to_string(t.blocksFree) + "}";
        out += std::string(", \"protection\": \"") + protectionName(t.protection) + "\"";
        out += std::string(", \"blob_file\": {\"state\": \"") + blobName(t.blob) + "\", \"file\": "
            + (t.blobFile.empty() ? std::string("null") : jsonString(t.blobFile)) + "}";
        out += std::string(", \"primary_index\": {\"state\": \"") + indexName(t.primaryIndex) + "\", \"file\": "
            + (t.primaryIndexFile.empty() ? std::string("null") : jsonString(t.primaryIndexFile)) + "}";
        out += ", \"damage\": [";
        for (std::size_t d = 0; d < t.damage.size(); ++d) {
            const Damage& x = t.damage[d];
            out += d ? ", " : "";
            out += "{\"kind\": " + jsonString(damageKindName(x.kind)) + ", \"block\": " + std::to_string(x.block)
                + ", \"first_record\": " + std::to_string(x.firstRecord)
                + ", \"records_lost\": " + std::to_string(x.recordsLost) + ", \"field\": " + jsonString(x.field)
                + ", \"detail\": " + jsonString(x.detail) + "}";
        }
        out += "]";
        out += ", \"salvage\": {\"records\": " + std::to_string(t.salvageRecords)
            + ", \"records_lost\": " + std::to_string(recordsLost(t.damage)) + "}";
        out += std::string(", \"locked\": ") + (t.locked ? "true" : "false");
        out += ", \"structure\": " + jsonString(t.structure);
        out += ", \"problems\": " + jsonProblems(t.problems);
        out += "}";
    }
    out += health.tables.empty() ? "],\n" : "\n ],\n";
    out += " \"lock_files\": [";
    for (std::size_t i = 0; i < health.lockFiles.size(); ++i) {
        out += i ? ", " : "";
        out += "{\"folder\": " + jsonString(health.lockFiles[i].folder)
            + ", \"file\": " + jsonString(health.lockFiles[i].file) + "}";
    }
    out += "],\n";
    out += " \"problems\": " + jsonProblems(health.problems) + "\n}\n";
    return out;
}

// --- CSV -------------------------------------------------------------------

std::string checkReportCsv(const FolderHealth& health)
{
    std::string out = "\"folder\",\"table\",\"file\",\"status\",\"version\",\"code page\",\"undecoded characters\","
                      "\"suggested code page\",\"header records\",\"records\",\"blocks used\",\"blocks in file\","
                      "\"blocks free\",\"protection\",\"blob file\",\"primary index\",\"salvage records\","
                      "\"records lost\",\"locked\",\"structure\",\"problems\",\"messages\"\n";
    const auto cell = [&](std::string_view v) {
        appendQuoted(v, out);
        out += ',';
    };
    const auto number = [&](std::uint64_t n) { out += std::to_string(n) + ','; };
    const auto problems = [&](const std::vector<CheckProblem>& list) {
        std::string codes, messages;
        for (const CheckProblem& p : list) {
            codes += (codes.empty() ? "" : ";") + p.code;
            messages += (messages.empty() ? "" : "; ") + p.text.english;
        }
        appendQuoted(codes, out);
        out += ',';
        appendQuoted(messages, out);
        out += '\n';
    };
    for (const TableHealth& t : health.tables) {
        cell(t.folder);
        cell(t.table);
        cell(t.file);
        out += std::string(statusName(t)) + ',';
        out += (t.versionId ? versionText(t.versionId) : std::string()) + ',';
        out += (t.opened ? std::to_string(t.codePage) : std::string()) + ',';
        number(t.replaced);
        out += (t.suggestedCodePage ? std::to_string(t.suggestedCodePage) : std::string()) + ',';
        number(t.headerRecords);
        number(t.records);
        number(t.blocksUsed);
        number(t.blocksInFile);
        number(t.blocksFree);
        out += std::string(protectionName(t.protection)) + ',';
        out += std::string(blobName(t.blob)) + ',';
        out += std::string(indexName(t.primaryIndex)) + ',';
        number(t.salvageRecords);
        number(recordsLost(t.damage));
        out += std::string(t.locked ? "yes" : "no") + ',';
        cell(t.structure);
        problems(t.problems);
    }
    for (const CheckProblem& p : health.problems) {
        out += std::string(3, ',') + "problems," + std::string(16, ',');
        problems({p});
    }
    return out;
}

} // namespace pdx
