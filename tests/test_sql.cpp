// SPDX-License-Identifier: MIT
// The engine's SQL: the two statements, escapes and syntax errors.
#include <gtest/gtest.h>

#include <string>

#include "ado/ado.h"
#include "ado/sql.h"

namespace {

using ado::Statement;

struct ValidCase {
    const char* text;
    Statement::Kind kind;
    const char* table;
    const char* into;
    const char* folder;
    const char* connect;
};

TEST(Sql, ParsesValidStatements)
{
    const auto S = Statement::Kind::Select;
    const auto I = Statement::Kind::SelectInto;
    const ValidCase cases[] = {
        {"SELECT * FROM [Customer]", S, "Customer", "", "", ""},
        {"select * from [a b]", S, "a b", "", "", ""},
        {"  SeLeCt\n*\r\nFROM\t[x]  \n", S, "x", "", "", ""},
        {"SELECT*FROM[x]", S, "x", "", "", ""},
        {"SELECT * FROM [a]]b]", S, "a]b", "", "", ""},
        {"SELECT * FROM [[x]]]]]", S, "[x]]", "", "", ""},
        {"SELECT * FROM [顧客]", S, "顧客", "", "", ""},
        {"SELECT * FROM [a\"b]", S, "a\"b", "", "", ""},
        // The two-line make-table statement of an export.
        {"SELECT * INTO [a#b#csv] IN \"/tmp/out/\" \"Text;\"\nFROM [T]", I, "T", "a#b#csv", "/tmp/out/", "Text;"},
        {"select * into [x] in \"/a\"\"b/\" \"text;\" from [t]", I, "t", "x", "/a\"b/", "text;"},
        {"SELECT * INTO [x]IN\"f\"\"\" \"c\"FROM[t]", I, "t", "x", "f\"", "c"},
        {"SELECT *\r\nINTO [x]\rIN \"\" \"\"\nFROM [t]", I, "t", "x", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Statement st = ado::parseStatement(c.text);
        EXPECT_EQ(st.kind, c.kind);
        EXPECT_EQ(st.table, c.table);
        EXPECT_EQ(st.into, c.into);
        EXPECT_EQ(st.inFolder, c.folder);
        EXPECT_EQ(st.inConnect, c.connect);
    }
}

TEST(Sql, EveryNameAndFolderCanBeWritten)
{
    for (const std::string name : {"a]b", "]", "]]", "[", "x\"y", "end]", "sp ace"}) {
        const Statement st = ado::parseStatement("SELECT * INTO " + ado::bracketName(name) + " IN "
            + ado::quoteString(name) + " \"Text;\" FROM " + ado::bracketName(name));
        EXPECT_EQ(st.table, name);
        EXPECT_EQ(st.into, name);
        EXPECT_EQ(st.inFolder, name);
    }
}

struct ErrorCase {
    const char* text;
    const char* where; // "line L, column C"
    const char* what;  // part of the message
};

TEST(Sql, SyntaxErrorsSayWhere)
{
    const ErrorCase cases[] = {
        {"", "line 1, column 1", "expected SELECT"},
        {"DELETE FROM [t]", "line 1, column 1", "found \"DELETE\""},
        {"SELECT a FROM [t]", "line 1, column 8", "expected \"*\""},
        {"SELECT * FROM t", "line 1, column 15", "a name in square brackets"},
        {"SELECT * FROM [t", "line 1, column 15", "no closing ']'"},
        {"SELECT * FROM []", "line 1, column 15", "empty"},
        {"SELECT * FROM [a] x", "line 1, column 19", "expected the end"},
        {"SELECT * FROM [a] ;", "line 1, column 19", "\";\""},
        {"SELECT * FROM [a]]", "line 1, column 15", "no closing ']'"},
        {"SELECT * INTO [x] FROM [t]", "line 1, column 19", "expected IN"},
        {"SELECT * INTO [x] IN \"f\" FROM [t]", "line 1, column 26", "a string in double quotes"},
        {"SELECT * INTO [x] IN \"abc", "line 1, column 22", "no closing '\"'"},
        {"SELECT * INTO [x] IN \"f\" \"Text;\"\nFORM [t]", "line 2, column 1", "expected FROM"},
        {"SELECT *\r\nFROM [t] ;", "line 2, column 10", "\";\""},
        {"SELECT *\rFROM\r\r[t] x", "line 4, column 5", "\"x\""},
        {"SELECT * FROM [表] 表", "line 1, column 19", "\"表\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ado::parseStatement(c.text);
            ADD_FAILURE() << "no error";
        } catch (const ado::EADOError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("syntax error"), std::string::npos) << m;
            EXPECT_NE(m.find(c.where), std::string::npos) << m;
            EXPECT_NE(m.find(c.what), std::string::npos) << m;
        }
    }
}

} // namespace
