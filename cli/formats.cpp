// SPDX-License-Identifier: MIT
#include "formats.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "files/error.h"
#include "files/i18n.h"
#include "format/codepage.h"
#include "format/codepage_guess.h"
#include "output/export_sqlite.h"
#include "output/export_xlsx.h"
#include "migrate.h"

namespace cli {

void say(const std::string& message)
{
    std::fprintf(stderr, "pdxexport: %s\n", message.c_str());
}

std::string existsMessage(const std::string& path)
{
    return pdx::trf("\"%s\" exists (--force replaces it)", {path});
}

std::string isAFolderMessage(const std::string& path)
{
    return pdx::trf("\"%s\" is a folder", {path});
}

std::string describe(const std::exception& e)
{
    if (const pdx::EngineError* taken = pdx::innermostEngineError(e);
        taken && taken->kind() == pdx::ErrorKind::TargetExists) {
        // The engine's wording is the connection layer's, where a file is a
        // table ("the table already exists"); here it is the output file.
        const std::string& path = taken->facts().path;
        return taken->facts().sysError == EISDIR ? isAFolderMessage(path) : existsMessage(path);
    }
    const std::string outer = e.what();
    const std::string inner = pdx::innermostMessage(e);
    if (outer.empty() || inner == outer)
        return inner;
    return outer + ": " + inner;
}

void setFormat(const std::string& v, FormatOptions& options)
{
    if (v == "csv")
        options.format = Format::Csv;
    else if (v == "tsv")
        options.format = Format::Tsv;
    else if (v == "sqlite")
        options.format = Format::Sqlite;
    else if (v == "xlsx")
        options.format = Format::Xlsx;
    else if (v == "json")
        options.format = Format::Json;
    else if (v == "ndjson")
        options.format = Format::Ndjson;
    else if (v == "sql")
        options.format = Format::Sql;
    else
        throw std::invalid_argument(pdx::trf("unknown format \"%s\" (csv, tsv, json, ndjson, sqlite, xlsx, sql)", {v}));
    options.csv.separator = options.format == Format::Tsv ? '\t' : ',';
    options.csv.layout = options.format == Format::Json ? pdx::TextLayout::Json
        : options.format == Format::Ndjson               ? pdx::TextLayout::Ndjson
                                                         : pdx::TextLayout::Delimited;
}

void setEncoding(const std::string& v, FormatOptions& options)
{
    pdx::CsvOptions& csv = options.csv;
    csv.byteOrderMark = true;
    if (v == "utf-8" || v == "utf8")
        csv.encoding = pdx::TextEncoding::Utf8;
    else if (v == "utf-8-nobom" || v == "utf8-nobom") {
        csv.encoding = pdx::TextEncoding::Utf8;
        csv.byteOrderMark = false;
    } else if (v == "cp932" || v == "shift_jis" || v == "sjis")
        csv.encoding = pdx::TextEncoding::Cp932;
    else if (v == "utf-16le" || v == "utf16le")
        csv.encoding = pdx::TextEncoding::Utf16Le;
    else
        throw std::invalid_argument(pdx::trf("unknown encoding \"%s\" (utf-8, utf-8-nobom, cp932, utf-16le)", {v}));
}

void setLineEnd(const std::string& v, FormatOptions& options)
{
    if (v == "crlf")
        options.csv.lineEnd = pdx::LineEnd::CrLf;
    else if (v == "lf")
        options.csv.lineEnd = pdx::LineEnd::Lf;
    else
        throw std::invalid_argument(pdx::trf("unknown line end \"%s\" (crlf, lf)", {v}));
}

const char* formatExtension(Format f)
{
    switch (f) {
    case Format::Tsv: return ".tsv";
    case Format::Sqlite: return ".sqlite";
    case Format::Xlsx: return ".xlsx";
    case Format::Json: return ".json";
    case Format::Ndjson: return ".ndjson";
    case Format::Sql: return ".sql";
    case Format::Csv: break;
    }
    return ".csv";
}

void reportReplaced(const std::string& table, const pdx::CsvResult& result, const pdx::CsvOptions& csv)
{
    if (result.replaced)
        say(pdx::trnf("warning: %s: %s character not in %s written as '?' (--strict makes this an error)",
                      "warning: %s: %s characters not in %s written as '?' (--strict makes this an error)",
                      result.replaced, {table, std::to_string(result.replaced), pdx::encodingName(csv.encoding)}));
}

void reportUndecoded(const std::string& table, std::uint64_t replaced, int codePage, int suggested, bool pageKnown)
{
    if (replaced == 0 || (!pageKnown && suggested == 0))
        return;
    const std::string count = pdx::groupedNumber(replaced), page = pdx::codePageName(codePage);
    if (suggested == 0)
        say(pdx::trnf("warning: %s character of \"%s\" did not decode as %s",
                      "warning: %s characters of \"%s\" did not decode as %s", replaced, {count, table, page}));
    else
        say(pdx::trnf("warning: %s character of \"%s\" did not decode as %s; --codepage %s reads it",
                      "warning: %s characters of \"%s\" did not decode as %s; --codepage %s reads them", replaced,
                      {count, table, page, std::to_string(suggested)}));
}

void reportUndecoded(const std::string& table, const pdx::Table& t)
{
    const std::uint64_t replaced = t.decoder().replaced();
    if (replaced != 0)
        reportUndecoded(table, replaced, t.codePage(), pdx::guessCodePage(t).codePage, t.decoder().known());
}

namespace {

int writeDatabase(Format format, const std::vector<std::string>& names, const TableOpener& open,
                  const pdx::OutputTarget& target)
{
    int failed = 0;
    const auto each = [&](auto& writer) {
        for (const std::string& name : names) {
            try {
                const std::unique_ptr<pdx::Table> t = open(name);
                writer.addTable(*t, name);
                reportUndecoded(name, *t);
                if constexpr (std::is_same_v<std::decay_t<decltype(writer)>, pdx::SqliteExport>) {
                    if (writer.keyLeftOut())
                        say(pdx::trf("warning: %s: primary key left out: rows repeat a key value or leave it blank",
                            {name}));
                    sayRules(name, writer.lastForm());
                }
            } catch (const std::exception& e) {
                if (writer.refused())
                    throw; // the output is a file of the table: no file at all
                say(name + ": " + describe(e));
                ++failed;
            }
        }
        if (failed == static_cast<int>(names.size()) && names.size() == 1)
            return false; // the one table failed: no file
        writer.close();
        return true;
    };
    if (format == Format::Sqlite) {
        pdx::SqliteExport db(target);
        db.carryStructure(names, structureRun.openMaster ? structureRun.openMaster : open, carryStructure);
        if (!each(db)) {
            writeStructureReport();
            return 1;
        }
        if (!writeStructureReport())
            return 1;
    } else {
        pdx::XlsxExport wb(target);
        if (!each(wb))
            return 1;
        if (wb.cutTexts())
            say(pdx::trnf("warning: %s text value longer than 32,767 characters cut there (a cell holds no more)",
                          "warning: %s text values longer than 32,767 characters cut there (a cell holds no more)",
                          wb.cutTexts(), {std::to_string(wb.cutTexts())}));
    }
    if (failed)
        say(pdx::trf("%s of %s tables failed", {std::to_string(failed), std::to_string(names.size())}));
    return failed ? 1 : 0;
}

} // namespace

int exportToDatabase(Format format, const std::vector<std::string>& names, const TableOpener& open,
                     const pdx::OutputTarget& target)
{
    try {
        return writeDatabase(format, names, open, target);
    } catch (...) {
        // SQLite and the workbook library open the file by its name and
        // say only that they could not: a folder removed meanwhile is said
        // so.
        if (target.folder().removed())
            throw target.folder().removedError(target.path());
        throw;
    }
}

} // namespace cli
