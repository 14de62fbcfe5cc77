// SPDX-License-Identifier: MIT
// The styles the grid writes dates, times and money in (browse/cell_text.h):
// the Japanese style from the standard texts, and every text it leaves.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "browse/cell_text.h"

namespace {

using pdx::FieldType;
using pdx::browse::cells::Style;
using pdx::browse::cells::styledText;

std::string japanese(FieldType t, std::string_view standard)
{
    std::string buffer;
    return std::string(styledText(t, standard, Style::Japanese, buffer));
}

TEST(DisplayStyle, JapaneseDatesTimestampsAndYen)
{
    struct Case {
        FieldType type;
        const char* standard;
        const char* shown;
    };
    const Case cases[] = {
        {FieldType::Date, "2024-04-01", "2024/04/01"},
        {FieldType::Date, "0001-01-01", "0001/01/01"},
        // Damaged day numbers give years of other widths and signs.
        {FieldType::Date, "-0044-03-15", "-0044/03/15"},
        {FieldType::Date, "12345-06-07", "12345/06/07"},
        {FieldType::Timestamp, "2024-04-01 12:30:00", "2024/04/01 12:30:00"},
        {FieldType::Timestamp, "2024-04-01 00:00:00.250", "2024/04/01 00:00:00.250"},
        {FieldType::Currency, "1234", "¥1,234"},
        {FieldType::Currency, "1234.5", "¥1,234.50"},
        {FieldType::Currency, "-1234", "-¥1,234"},
        {FieldType::Currency, "-0.05", "-¥0.05"},
        {FieldType::Currency, "0", "¥0"},
        {FieldType::Currency, "-0", "¥0"},
        {FieldType::Currency, "999", "¥999"},
        {FieldType::Currency, "1000", "¥1,000"},
        {FieldType::Currency, "123456789.125", "¥123,456,789.125"},
        // Exponents written out while the amount stays below 10^21.
        {FieldType::Currency, "1e+20", "¥100,000,000,000,000,000,000"},
        {FieldType::Currency, "1.5e-07", "¥0.00000015"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(japanese(c.type, c.standard), c.shown) << c.standard;
}

TEST(DisplayStyle, TextsTheStylesKeep)
{
    struct Case {
        FieldType type;
        const char* standard;
    };
    const Case cases[] = {
        // Blank values, the error marker, what is no date or amount.
        {FieldType::Date, ""},
        {FieldType::Currency, ""},
        {FieldType::Date, "(読込エラー)"},
        {FieldType::Currency, "(読込エラー)"},
        {FieldType::Timestamp, "(読込エラー)"},
        {FieldType::Timestamp, "1e+300"},
        {FieldType::Timestamp, "nan"},
        {FieldType::Currency, "inf"},
        {FieldType::Currency, "-nan"},
        {FieldType::Currency, "1e+21"},
        // Times, numbers and every other type are written as they are.
        {FieldType::Time, "12:30:00"},
        {FieldType::Time, "-01:00:00.500"},
        {FieldType::Number, "1234.5"},
        {FieldType::Long, "-1234"},
        {FieldType::Short, "1234"},
        {FieldType::AutoIncrement, "1234"},
        {FieldType::BCD, "1234.50"},
        {FieldType::Alpha, "2024-04-01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(japanese(c.type, c.standard), c.standard) << c.standard;
        std::string buffer = "untouched";
        const std::string_view standard = c.standard;
        EXPECT_EQ(styledText(c.type, standard, Style::Standard, buffer).data(), standard.data());
    }
    // The standard style gives back the text itself for the styled types.
    std::string buffer;
    const std::string_view date = "2024-04-01";
    EXPECT_EQ(styledText(FieldType::Date, date, Style::Standard, buffer).data(), date.data());
    const std::string_view yen = "1234.5";
    EXPECT_EQ(styledText(FieldType::Currency, yen, Style::Standard, buffer).data(), yen.data());
}

} // namespace
