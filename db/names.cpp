#include "names.h"

#include <algorithm>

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

} // namespace pdx
