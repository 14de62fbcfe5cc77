// SPDX-License-Identifier: MIT
#include "ado/connection_string.h"

#include "ado/eado_error.h"
#include "files/names.h"

namespace ado {

using pdx::equalsIgnoreCase;

namespace {

std::string_view trimSpaces(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

[[noreturn]] void malformed(std::size_t offset, const std::string& what)
{
    throw EADOError(EADOError::Kind::Connection, "malformed connection string at offset " + std::to_string(offset) + ": " + what);
}

} // namespace

std::vector<std::pair<std::string, std::string>> splitConnectionString(std::string_view s)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        while (i < n && s[i] == ' ')
            ++i;
        if (i == n)
            break;
        if (s[i] == ';') { // an empty setting
            ++i;
            continue;
        }
        const std::size_t keyStart = i;
        while (i < n && s[i] != '=' && s[i] != ';')
            ++i;
        if (i == n || s[i] != '=')
            malformed(keyStart, "the setting \"" + std::string(trimSpaces(s.substr(keyStart, i - keyStart)))
                    + "\" has no '='");
        std::string key(trimSpaces(s.substr(keyStart, i - keyStart)));
        if (key.empty())
            malformed(keyStart, "a setting has no name");
        ++i; // '='
        while (i < n && s[i] == ' ')
            ++i;
        std::string value;
        if (i < n && s[i] == '"') {
            const std::size_t open = i++;
            for (;;) {
                if (i == n)
                    malformed(open, "the quoted value of \"" + key + "\" has no closing '\"'");
                if (s[i] == '"') {
                    if (i + 1 < n && s[i + 1] == '"') {
                        value.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value.push_back(s[i++]);
            }
            while (i < n && s[i] == ' ')
                ++i;
            if (i < n && s[i] != ';')
                malformed(i, "text after the quoted value of \"" + key + "\"");
        } else {
            const std::size_t start = i;
            while (i < n && s[i] != ';')
                ++i;
            value = trimSpaces(s.substr(start, i - start));
        }
        if (i < n)
            ++i; // ';'
        pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

ConnectionSettings parseConnectionString(std::string_view s)
{
    ConnectionSettings cs;
    bool seenIgnored[3] = {false, false, false};
    static const char* const ignored[3] = {"Persist Security Info", "User ID", "Mode"};
    for (auto& [key, value] : splitConnectionString(s)) {
        bool* seen = nullptr;
        std::string* target = nullptr;
        if (equalsIgnoreCase(key, "Provider")) {
            seen = &cs.hasProvider;
            target = &cs.provider;
        } else if (equalsIgnoreCase(key, "Data Source")) {
            seen = &cs.hasDataSource;
            target = &cs.dataSource;
        } else if (equalsIgnoreCase(key, "Extended Properties")) {
            seen = &cs.hasExtendedProperties;
            target = &cs.extendedProperties;
        } else {
            for (int k = 0; k < 3; ++k)
                if (equalsIgnoreCase(key, ignored[k]))
                    seen = &seenIgnored[k];
            if (!seen)
                throw EADOError(EADOError::Kind::Connection, "unknown setting \"" + key + "\" in the connection string");
        }
        if (*seen)
            throw EADOError(EADOError::Kind::Connection, "the setting \"" + key + "\" is given twice in the connection string");
        *seen = true;
        if (target)
            *target = std::move(value);
    }
    return cs;
}

std::string connectionValue(std::string_view value)
{
    const bool quote = value.find_first_of(";\"") != std::string_view::npos
        || (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quote)
        return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (char c : value) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string folderConnectionString(std::string_view folder)
{
    return "Data Source=" + connectionValue(folder) + ";Extended Properties="
        + connectionValue(driverText(Driver::Paradox));
}

std::string completedConnectionString(std::string_view folder, Driver driver)
{
    return std::string("Provider=") + kJetProvider + ";Data Source=" + connectionValue(folder)
        + ";Extended Properties=" + connectionValue(driverText(driver));
}

bool isJetProvider(std::string_view provider)
{
    return equalsIgnoreCase(trimSpaces(provider), kJetProvider);
}

Driver parseDriver(std::string_view properties)
{
    std::string_view p = trimSpaces(properties);
    if (!p.empty() && p.back() == ';')
        p = trimSpaces(p.substr(0, p.size() - 1));
    if (equalsIgnoreCase(p, "Paradox 5.x"))
        return Driver::Paradox;
    if (equalsIgnoreCase(p, "Text"))
        return Driver::Text;
    if (p.empty())
        throw EADOError(EADOError::Kind::Connection, "no driver is named: Extended Properties must be \"Paradox 5.x;\" or \"Text;\"");
    throw EADOError(EADOError::Kind::Connection, "unknown driver \"" + std::string(properties)
        + "\": this engine has the drivers \"Paradox 5.x;\" and \"Text;\"");
}

const char* driverText(Driver d)
{
    return d == Driver::Paradox ? "Paradox 5.x;" : "Text;";
}

} // namespace ado
