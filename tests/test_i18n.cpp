// SPDX-License-Identifier: MIT
// The engine's messages: formats with values, and English unless a program
// turns translation on (the tests never do).
#include <gtest/gtest.h>

#include "files/i18n.h"

TEST(Messages, FormatsPutEachValueInItsPlace)
{
    // Positional %N$s may repeat or reorder values, so "%2$s of %1$s" with first, second gives
    // "second of first". %% gives one %, a placeholder past the last value becomes empty, and %d,
    // %1$d or a lone % stay literal.
    const struct {
        const char* format;
        std::initializer_list<std::string_view> values;
        const char* expected;
    } cases[] = {
        {"cannot write \"%s\": %s", {"a.csv", "No space"}, "cannot write \"a.csv\": No space"},
        {"%2$s of %1$s", {"first", "second"}, "second of first"},
        {"%1$s, %1$s and %3$s", {"a", "b", "c"}, "a, a and c"},
        {"%s%%: 100%% of %s", {"50", "it"}, "50%: 100% of it"},
        {"a value too few: %s %s", {"one"}, "a value too few: one "},
        {"not a placeholder: %d %1$d %", {"x"}, "not a placeholder: %d %1$d %"},
        {"%10$s", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdx::formatMessage(c.format, c.values), c.expected) << c.format;
}

TEST(Messages, StayEnglishUntilTranslationIsOn)
{
    EXPECT_STREQ(pdx::tr("wrong password"), "wrong password");
    // trnf picks the singular form for a count of 1 and the plural for 2, then fills %s from the
    // values.
    EXPECT_EQ(pdx::trnf("%s character", "%s characters", 1, {"1"}), "1 character");
    EXPECT_EQ(pdx::trnf("%s character", "%s characters", 2, {"2"}), "2 characters");
    // With translation off, a Message's english and shown texts are the same formatted string.
    const pdx::Message m = pdx::message("block %s", {"7"});
    EXPECT_EQ(m.english, "block 7");
    EXPECT_EQ(m.shown, "block 7");
}
