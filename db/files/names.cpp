// SPDX-License-Identifier: MIT
#include "files/names.h"

#include <algorithm>
#include <cstdlib>

namespace pdx {

std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool hasExtension(std::string_view file, std::string_view ext)
{
    return file.size() >= ext.size() && equalsIgnoreCase(file.substr(file.size() - ext.size()), ext);
}

bool hasTableExtension(std::string_view file)
{
    return hasExtension(file, kTableExtension);
}

bool hasParadoxExtension(std::string_view file)
{
    const std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string ext = lowerAscii(file.substr(dot + 1));
    if (ext.empty())
        return false;
    // The table, its blobs, primary index and validity checks; lock and
    // network control files; the table's view settings (.TV, .TVF), its
    // family list (.FAM) and image settings (.SET).
    for (const char* known : {"db", "mb", "px", "val", "lck", "net", "tv", "tvf", "fam", "set"})
        if (ext == known)
            return true;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Forms and reports of the table: .F, .F1 to .F14, .R, .R1 to .R14.
    if (ext == "f" || ext == "r")
        return true;
    if ((ext[0] == 'f' || ext[0] == 'r') && ext.size() <= 3 && ext[1] != '0'
        && std::all_of(ext.begin() + 1, ext.end(), digit) && std::atoi(ext.c_str() + 1) <= 14)
        return true;
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (ext.size() < 2 || (ext[0] != 'x' && ext[0] != 'y'))
        return false;
    // .Xnn / .Ynn: the number of the indexed field; .XGn / .YGn: a
    // composite index.
    if (ext.size() == 3 && hex(ext[1]) && hex(ext[2]))
        return true;
    return ext[1] == 'g' && ext.size() >= 3 && ext.size() <= 4 && std::all_of(ext.begin() + 2, ext.end(), hex);
}

std::string textTableName(std::string_view fileName)
{
    std::string name(fileName);
    std::replace(name.begin(), name.end(), '.', '#');
    return name;
}

std::string textTableFileName(std::string_view name)
{
    std::string file(name);
    std::replace(file.begin(), file.end(), '#', '.');
    return file;
}

std::string bracketName(std::string_view name)
{
    std::string out = "[";
    for (char c : name) {
        out.push_back(c);
        if (c == ']')
            out.push_back(']');
    }
    out.push_back(']');
    return out;
}

} // namespace pdx
