/*
 * Checks how numbers become text: formatPlain, which picks plain digits or an exponent by itself,
 * and formatWithFields, which puts a value into the "#" field of a format string. Most checks are
 * tables of value and exact expected text, blanks included, run by one parameterised test for each
 * function. Single tests add values and formats that need a loop or a computed string. The two
 * functions meet where a format has no field: the value is then appended by the plain rule.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "machine/sjis.h"
#include "machine/text_screen.h"

namespace machine {
namespace {

// The text includes the place of the sign, a blank or "-", and the blank that follows the number.
struct PlainCase {
    float value;
    const char* text;
};

class PlainNumberRule : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainNumberRule, GivesSignDigitsAndBlank) {
    EXPECT_EQ(formatPlain(GetParam().value), GetParam().text) << GetParam().value;
}

// Up to seven digits are written out, so 9999999 stays whole while 10000000 becomes 1E+07. Below
// one the digits must end within seven decimal places: 0.0000001 just fits, 0.00000012 would need
// eight and becomes 1.2E-07, and 0.001234567 would need nine. The zero before the point is left
// out, and minus zero shows no sign.
INSTANTIATE_TEST_SUITE_P(
    Values, PlainNumberRule,
    ::testing::Values(PlainCase{0.0f, " 0 "}, PlainCase{-0.0f, " 0 "}, PlainCase{5.0f, " 5 "},
                      PlainCase{12.0f, " 12 "}, PlainCase{50.0f, " 50 "}, PlainCase{-50.0f, "-50 "},
                      PlainCase{9999999.0f, " 9999999 "}, PlainCase{10000000.0f, " 1E+07 "},
                      PlainCase{-10000000.0f, "-1E+07 "}, PlainCase{12345678.0f, " 1.234568E+07 "},
                      // 16777215 ends in an exact 5 past the seventh digit: up, not to even
                      PlainCase{16777215.0f, " 1.677722E+07 "}, PlainCase{123.4567f, " 123.4567 "},
                      PlainCase{-123.4567f, "-123.4567 "}, PlainCase{0.5f, " .5 "},
                      PlainCase{-0.5f, "-.5 "}, PlainCase{0.05f, " .05 "},
                      PlainCase{33.333332f, " 33.33333 "}, PlainCase{0.1234567f, " .1234567 "},
                      // the smallest digit stands in the fourth place, within the seventh
                      PlainCase{0.0001f, " .0001 "}, PlainCase{0.0000001f, " .0000001 "},
                      PlainCase{0.00000012f, " 1.2E-07 "},
                      PlainCase{0.001234567f, " 1.234567E-03 "},
                      PlainCase{0.01234567f, " 1.234567E-02 "}, PlainCase{0.3f, " .3 "},
                      PlainCase{1.0f / 3.0f, " .3333333 "}, PlainCase{1e20f, " 1E+20 "},
                      PlainCase{std::numeric_limits<float>::max(), " 3.402823E+38 "},
                      PlainCase{std::numeric_limits<float>::denorm_min(), " 1.401298E-45 "}));

TEST(PlainNumberRule, NonFiniteValuesGiveText) {
    EXPECT_EQ(formatPlain(std::numeric_limits<float>::infinity()), " INF ");
    EXPECT_EQ(formatPlain(-std::numeric_limits<float>::infinity()), "-INF ");
    EXPECT_EQ(formatPlain(std::numeric_limits<float>::quiet_NaN()), " NAN ");
}

TEST(PlainNumberRule, EveryWholeValueUpToSevenDigitsIsBlankDigitsBlank) {
    // A float holds whole numbers of this size exactly, so the expected text can come from the int
    // without rounding.
    for (int v : {1, 9, 10, 99, 100, 999999, 1000000, 8388608, 9999998}) {
        EXPECT_EQ(formatPlain(static_cast<float>(v)), " " + std::to_string(v) + " ");
        EXPECT_EQ(formatPlain(static_cast<float>(-v)), "-" + std::to_string(v) + " ");
    }
}

struct FieldCase {
    const char* format;
    float value;
    const char* text;
};

class FormattedNumberRule : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FormattedNumberRule, FillsTheField) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(formatWithFields(c.format, c.value), c.text) << c.format << " " << c.value;
}

// Percentages computed in float, so the fields below have to round values that are not exact:
// 66.666... shows as 66.67.
const float kThird = 1.0f / 3.0f * 100.0f;
const float kTwoThirds = 2.0f / 3.0f * 100.0f;

// The point counts as a column, so "####.##" is seven wide and 12.5 gets two blanks in front.
// 3.125 is exact in a float, a true tie at the second decimal, and goes up to 3.13.
INSTANTIATE_TEST_SUITE_P(ProgramFormats, FormattedNumberRule,
                         ::testing::Values(FieldCase{"########", 0.0f, "       0"},
                                           FieldCase{"########", 1234.0f, "    1234"},
                                           FieldCase{"######.##", 33.333332f, "    33.33"},
                                           FieldCase{"######.##", 0.0f, "     0.00"},
                                           FieldCase{"####.##", 100.0f, " 100.00"},
                                           FieldCase{"####.##", 0.0f, "   0.00"},
                                           FieldCase{"####.##", kThird, "  33.33"},
                                           FieldCase{"####.##", kTwoThirds, "  66.67"},
                                           FieldCase{"####.##", 3.125f, "   3.13"},
                                           FieldCase{"####.##", 12.5f, "  12.50"}));

// A number too wide for its field is written in full after a "%": 99.996 rounds to 100.00, six
// characters for the five of "##.##". The minus takes a place of its own, so "#.##" drops the zero
// and gives -.50, while "####" overflows with -1234. Overflowing values of seven digits switch to
// an exponent. Only the first field is filled, and later "#" signs are copied as text.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FormattedNumberRule,
    ::testing::Values(
        FieldCase{"####.##", -3.125f, "  -3.13"}, FieldCase{"####.##", -0.5f, "  -0.50"},
        FieldCase{"#.##", -0.5f, "-.50"}, FieldCase{"#.##", 0.25f, "0.25"},
        // rounded to nothing, a negative value shows no sign
        FieldCase{"##.##", -0.001f, " 0.00"}, FieldCase{"###", 0.5f, "  1"},
        FieldCase{"###", 2.5f, "  3"}, FieldCase{"##.##", 99.996f, "%100.00"},
        FieldCase{"####", 1234.0f, "1234"}, FieldCase{"####", -1234.0f, "%-1234"},
        FieldCase{"##", 123456.0f, "%123456"}, FieldCase{"##", 1234567.0f, "%1.234567E+06"},
        FieldCase{"##", -1234567.0f, "%-1.234567E+06"}, FieldCase{"##", 1e30f, "%1E+30"},
        // a point with no "#" after it is plain text
        FieldCase{"###.", 12.0f, " 12."}, FieldCase{"a##b##c", 7.0f, "a 7b##c"},
        FieldCase{"rate: ##.# %", 9.25f, "rate:  9.3 %"},
        FieldCase{"no field", 12.0f, "no field 12 "}, FieldCase{"", -1.0f, "-1 "},
        FieldCase{"#.###", std::numeric_limits<float>::denorm_min(), "0.000"}));

TEST(FormattedNumberRule, LabelsOfThirteenColumnsPutTheFieldAfterThem) {
    // The fields of "#######" are seven wide, so the two digits of 50 leave five blanks. Each
    // label is thirteen bytes in Shift-JIS, which lines the values up.
    const std::string blanks5 = "     ";
    EXPECT_EQ(formatWithFields(sj("ノクノク   = #######"), 50.0f),
              sj("ノクノク   = ") + blanks5 + "50");
    EXPECT_EQ(formatWithFields(sj("叩き数　   = #######"), 50.0f),
              sj("叩き数　   = ") + blanks5 + "50");
    EXPECT_EQ(formatWithFields(sj("ヒット数   = #######"), 50.0f),
              sj("ヒット数   = ") + blanks5 + "50");
    EXPECT_EQ(formatWithFields(sj("総叩き数   = #######"), 50.0f),
              sj("総叩き数   = ") + blanks5 + "50");
    EXPECT_EQ(formatWithFields(sj("総ヒット数 = #######"), 50.0f),
              sj("総ヒット数 = ") + blanks5 + "50");
    EXPECT_EQ(formatWithFields(sj("ヒット率   = ####.##"), 12.5f), sj("ヒット率   = ") + "  12.50");
    EXPECT_EQ(formatWithFields(sj("ヒット率   = ####.## "), 0.0f),
              sj("ヒット率   = ") + "   0.00 ");
}

TEST(FormattedNumberRule, SecondByteOfTwoByteCharacterIsNeverAFieldCharacter) {
    // 0x81 0x23 is a lead byte with '#' as its second byte
    const std::string format = "\x81#=##";
    // The "#" belongs to the character before it and is copied with it. The field is the "##"
    // after the "=", so 5 is written as " 5".
    EXPECT_EQ(formatWithFields(format, 5.0f), "\x81#= 5");
    // a lead byte cut off at the end is copied, and the value follows by the plain rule
    EXPECT_EQ(formatWithFields("ab\x81", 5.0f), "ab\x81 5 ");
}

TEST(FormattedNumberRule, WideFieldsAreFilledWithoutLimit) {
    const std::string format = std::string(300, '#') + "." + std::string(200, '#');
    const std::string text = formatWithFields(format, 1.5f);
    // 300 places, the point and 200 decimals make 501 characters. The "1" stands at index 299, the
    // point at 300 and the "5" at 301, so from 302 on there are just zeros.
    ASSERT_EQ(text.size(), 501u);
    EXPECT_EQ(text.substr(298, 5), " 1.50");
    EXPECT_EQ(text.find_first_not_of('0', 302), std::string::npos);
}

// The "%" appears even though INF would fit into three places. The blanks that formatPlain puts
// around such a value are missing here.
TEST(FormattedNumberRule, NonFiniteValuesOverflowTheField) {
    EXPECT_EQ(formatWithFields("[###]", std::numeric_limits<float>::infinity()), "[%INF]");
    EXPECT_EQ(formatWithFields("[###]", -std::numeric_limits<float>::infinity()), "[%-INF]");
    EXPECT_EQ(formatWithFields("[###]", std::numeric_limits<float>::quiet_NaN()), "[%NAN]");
}

}  // namespace
}  // namespace machine
