// SPDX-License-Identifier: MIT
// Connection strings: how a folder is written into one and read back.
#include <gtest/gtest.h>

#include <string>

#include "ado/ado.h"
#include "ado/connection_string.h"

namespace {

// Each case pairs a folder with how it appears after Data Source=. It stays plain unless it holds
// a semicolon, a double quote, or a leading or trailing space. Otherwise it is wrapped in double
// quotes with every inner quote doubled, so /a"b is written as "/a""b".
TEST(ConnectionString, FolderIsWrittenAsItStandsUnlessItCouldChangeASetting)
{
    struct Case {
        std::string folder;
        std::string written;
    };
    const Case cases[] = {
        {"/data/db", "/data/db"},
        {"/data/my tables", "/data/my tables"},
        {"/a=b,c'd", "/a=b,c'd"},
        {"/日本語", "/日本語"},
        {"/a;b", "\"/a;b\""},
        {"/a;Extended Properties=\"Text;\"", "\"/a;Extended Properties=\"\"Text;\"\"\""},
        {"/a\"b", "\"/a\"\"b\""},
        {" /lead", "\" /lead\""},
        {"/trail ", "\"/trail \""},
        {"\"", "\"\"\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string s = ado::folderConnectionString(c.folder);
        EXPECT_EQ(s, "Data Source=" + c.written + ";Extended Properties=\"Paradox 5.x;\"");
        // Parsing must undo that quoting exactly. folderConnectionString writes no Provider key,
        // so hasProvider stays false.
        const ado::ConnectionSettings cs = ado::parseConnectionString(s);
        EXPECT_EQ(cs.dataSource, c.folder);
        EXPECT_EQ(cs.extendedProperties, "Paradox 5.x;");
        EXPECT_FALSE(cs.hasProvider);
        // The completed string reads back the same way.
        const ado::ConnectionSettings full
            = ado::parseConnectionString(ado::completedConnectionString(c.folder, ado::Driver::Paradox));
        // completedConnectionString puts a Jet Provider setting in front, and the folder must
        // still come back unchanged through it.
        EXPECT_EQ(full.provider, "Microsoft.Jet.OLEDB.4.0");
        EXPECT_EQ(full.dataSource, c.folder);
    }
}

TEST(ConnectionString, CompletedStringIsExact)
{
    EXPECT_EQ(ado::completedConnectionString("/d", ado::Driver::Paradox),
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d;Extended Properties=\"Paradox 5.x;\"");
    // With the Text driver, a folder ending in a semicolon is quoted the same way, and the
    // extended properties name that driver.
    EXPECT_EQ(ado::completedConnectionString("/d;", ado::Driver::Text),
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/d;\";Extended Properties=\"Text;\"");
}

TEST(ConnectionString, KeysIgnoreCaseAndSpaces)
{
    // Keys match whatever their case and the spaces around them. An empty segment between ;; is
    // skipped, and a known setting not kept in ConnectionSettings is still accepted. Values keep
    // their own case but lose outer spaces, so "  /x y  " reads as "/x y".
    const ado::ConnectionSettings cs = ado::parseConnectionString(
        " provider = microsoft.jet.oledb.4.0 ;;DATA SOURCE=  /x y  ; extended properties = \"text;\" ;"
        "Persist Security Info=False");
    EXPECT_EQ(cs.provider, "microsoft.jet.oledb.4.0");
    EXPECT_TRUE(ado::isJetProvider(cs.provider));
    EXPECT_EQ(cs.dataSource, "/x y");
    EXPECT_EQ(cs.extendedProperties, "text;");
}

TEST(ConnectionString, MalformedStringsAreRefused)
{
    struct Case {
        const char* text;
        const char* what;
    };
    // Each message says where or why parsing stopped. The second case fails at offset 15, where
    // the key with no = starts after "Data Source=/x;" (12 + 2 + 1 bytes).
    const Case cases[] = {
        {"Data Source", "offset 0"},
        {"Data Source=/x;Extended Properties", "offset 15"},
        {"Data Source=\"/x", "no closing"},
        {"Data Source=\"/x\"y;", "text after the quoted value"},
        {"=/x", "no name"},
        {"Dat Source=/x", "unknown setting \"Dat Source\""},
        {"Data Source=/x;data source=/y", "given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ado::parseConnectionString(c.text);
            ADD_FAILURE() << "no error";
        } catch (const ado::EADOError& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
}

TEST(ConnectionString, DriverNames)
{
    EXPECT_EQ(ado::parseDriver("Paradox 5.x;"), ado::Driver::Paradox);
    EXPECT_EQ(ado::parseDriver(" paradox 5.X "), ado::Driver::Paradox);
    EXPECT_EQ(ado::parseDriver("Text;"), ado::Driver::Text);
    EXPECT_EQ(ado::parseDriver("TEXT"), ado::Driver::Text);
    // Driver names ignore case and outer spaces and may end in one semicolon. Another version,
    // another driver or any further setting is refused.
    for (const char* bad : {"", ";", "Paradox 7.x;", "dBASE IV;", "Text;HDR=Yes;", "Excel 8.0;"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ado::parseDriver(bad), ado::EADOError);
    }
    EXPECT_FALSE(ado::isJetProvider("Microsoft.ACE.OLEDB.12.0"));
    EXPECT_FALSE(ado::isJetProvider("MSDASQL"));
}

} // namespace
