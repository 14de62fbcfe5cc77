// SPDX-License-Identifier: MIT
#include "output/sql_value.h"

#include <unordered_set>

#include "files/names.h"

namespace pdx {

std::vector<std::string> distinctSqlNames(const std::vector<std::string>& names)
{
    std::unordered_set<std::string> taken;
    std::vector<std::string> out;
    for (const std::string& n : names) {
        std::string name = n.empty() ? std::string("field") : n;
        std::string candidate = name;
        for (int k = 2; !taken.insert(lowerAscii(candidate)).second; ++k)
            candidate = name + "_" + std::to_string(k);
        out.push_back(std::move(candidate));
    }
    return out;
}

std::string quoteSqlIdentifier(std::string_view name)
{
    std::string q = "\"";
    for (char c : name) {
        q.push_back(c);
        if (c == '"')
            q.push_back('"');
    }
    q.push_back('"');
    return q;
}

const char* sqlColumnType(ValueKind k)
{
    switch (k) {
    case ValueKind::Integer:
    case ValueKind::Logical: return "INTEGER";
    case ValueKind::Double: return "REAL";
    case ValueKind::Binary: return "BLOB";
    case ValueKind::Bcd:
    case ValueKind::Date:
    case ValueKind::Time:
    case ValueKind::Timestamp:
    case ValueKind::Text: return "TEXT";
    }
    return "TEXT";
}

} // namespace pdx
