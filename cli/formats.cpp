#include "formats.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "files/error.h"
#include "output/export_sqlite.h"
#include "output/export_xlsx.h"
#include "output/text_output.h"

namespace cli {

namespace {
thread_local std::vector<std::string>* sayInto = nullptr;
}

void say(const std::string& message)
{
    if (sayInto)
        sayInto->push_back(message);
    else
        std::fprintf(stderr, "pdxexport: %s\n", message.c_str());
}

KeepSaid::KeepSaid(std::vector<std::string>& lines) : previous_(sayInto)
{
    sayInto = &lines;
}

KeepSaid::~KeepSaid()
{
    sayInto = previous_;
}

std::string describe(const std::exception& e)
{
    const std::string outer = e.what();
    const std::string inner = pdx::innermostMessage(e);
    if (outer.empty() || inner == outer)
        return inner;
    return outer + ": " + inner;
}

bool parseFormatOption(int argc, char** argv, int& i, FormatOptions& options)
{
    std::string a = argv[i];
    std::string value;
    bool inlineValue = false;
    if (const std::size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = a.substr(eq + 1);
        a.resize(eq);
        inlineValue = true;
    }
    const auto takeValue = [&]() -> std::string {
        if (inlineValue)
            return value;
        if (i + 1 >= argc)
            throw std::invalid_argument(a + " needs a value");
        return argv[++i];
    };
    pdx::CsvOptions& csv = options.csv;
    if (a == "--format") {
        const std::string v = takeValue();
        if (v == "csv")
            options.format = Format::Csv;
        else if (v == "tsv")
            options.format = Format::Tsv;
        else if (v == "sqlite")
            options.format = Format::Sqlite;
        else if (v == "xlsx")
            options.format = Format::Xlsx;
        else
            throw std::invalid_argument("unknown format \"" + v + "\" (csv, tsv, sqlite, xlsx)");
        csv.separator = options.format == Format::Tsv ? '\t' : ',';
    } else if (a == "--encoding") {
        const std::string v = takeValue();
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
            throw std::invalid_argument("unknown encoding \"" + v + "\" (utf-8, utf-8-nobom, cp932, utf-16le)");
    } else if (a == "--eol") {
        const std::string v = takeValue();
        if (v == "crlf")
            csv.lineEnd = pdx::LineEnd::CrLf;
        else if (v == "lf")
            csv.lineEnd = pdx::LineEnd::Lf;
        else
            throw std::invalid_argument("unknown line end \"" + v + "\" (crlf, lf)");
    } else if (a == "--no-header" && !inlineValue) {
        csv.headerLine = false;
    } else if (a == "--strict" && !inlineValue) {
        csv.strict = true;
    } else {
        return false;
    }
    return true;
}

const char* formatExtension(Format f)
{
    switch (f) {
    case Format::Tsv: return ".tsv";
    case Format::Sqlite: return ".sqlite";
    case Format::Xlsx: return ".xlsx";
    case Format::Csv: break;
    }
    return ".csv";
}

void reportReplaced(const std::string& table, const pdx::CsvResult& result, const pdx::CsvOptions& csv)
{
    if (result.replaced)
        say("warning: " + table + ": " + std::to_string(result.replaced) + " character"
            + (result.replaced == 1 ? "" : "s") + " not in " + pdx::encodingName(csv.encoding)
            + " written as '?' (--strict makes this an error)");
}

OutputPath splitOutputPath(const std::string& output)
{
    const std::filesystem::path p(output);
    OutputPath o{p.parent_path().string(), p.filename().string()};
    if (o.name.empty() || o.name == "." || o.name == "..")
        throw pdx::EngineError("\"" + output + "\" names a folder, not a file");
    if (o.folder.empty())
        o.folder = ".";
    return o;
}

int exportToDatabase(Format format, const std::vector<std::string>& names, const TableOpener& open,
                     const std::string& output, bool force)
{
    const auto [folder, fileName] = splitOutputPath(output);
    std::error_code ec;
    if (std::filesystem::is_directory(output, ec))
        throw pdx::EngineError("\"" + output + "\" is a folder");

    pdx::TemporaryFile file(folder, fileName, force);
    int failed = 0;
    const auto each = [&](auto& writer) {
        for (const std::string& name : names) {
            try {
                const std::unique_ptr<pdx::Table> t = open(name);
                writer.addTable(*t, name);
            } catch (const std::exception& e) {
                say(name + ": " + describe(e));
                ++failed;
            }
        }
        writer.close();
    };
    if (format == Format::Sqlite) {
        pdx::SqliteExport db(file.path());
        each(db);
    } else {
        pdx::XlsxExport wb(file.path());
        each(wb);
        if (wb.cutTexts())
            say("warning: " + std::to_string(wb.cutTexts()) + " text value" + (wb.cutTexts() == 1 ? "" : "s")
                + " longer than 32,767 characters cut there (a cell holds no more)");
    }
    if (failed == static_cast<int>(names.size()) && names.size() == 1)
        return 1; // the one table failed: no file
    file.commit();
    if (failed)
        say(std::to_string(failed) + " of " + std::to_string(names.size()) + " tables failed");
    return failed ? 1 : 0;
}

} // namespace cli
