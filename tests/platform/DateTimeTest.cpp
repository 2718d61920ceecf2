/*
 * Checks the date and time functions, which store a moment as a number: the whole part counts days
 * from 30 December 1899, serial 0, and the fraction is the time of day. Known dates pin encoding
 * and decoding in both directions. Dates that do not exist must leave the output untouched and
 * throw. Other tests cover the time fraction before day zero, rounding just before midnight,
 * whole-day and whole-week differences, explicit and locale formats, and today's date.
 */
#include <gtest/gtest.h>

#include "platform/DateTime.h"

#include <clocale>
#include <ctime>

using namespace tvx;

namespace {

struct KnownDate {
    int year, month, day;
    double serial;
};

class KnownDates : public ::testing::TestWithParam<KnownDate> {};

} // namespace

TEST_P(KnownDates, EncodeAndDecodeAgree)
{
    const KnownDate& d = GetParam();
    EXPECT_EQ(EncodeDate(d.year, d.month, d.day), d.serial);
    DateTimeParts p = DecodeDateTime(d.serial);
    EXPECT_EQ(p.year, d.year);
    EXPECT_EQ(p.month, d.month);
    EXPECT_EQ(p.day, d.day);
    EXPECT_EQ(p.hour, 0);
}

// Besides ordinary dates, the cases cover the day before serial 0 and both ends of the year range
// 1 to 9999.
INSTANTIATE_TEST_SUITE_P(Calendar, KnownDates,
                         ::testing::Values(KnownDate{1899, 12, 30, 0}, KnownDate{1899, 12, 31, 1},
                                           KnownDate{1900, 1, 1, 2},
                                           KnownDate{1900, 3, 1, 61}, // 1900 not leap
                                           KnownDate{1899, 12, 29, -1}, KnownDate{2000, 2, 29, 36585},
                                           KnownDate{2024, 1, 1, 45292}, KnownDate{1, 1, 1, -693593},
                                           KnownDate{9999, 12, 31, 2958465}));

TEST(DateTime, DatesThatDoNotExistAreRefused)
{
    struct {
        int y, m, d;
    } bad[] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 13, 1},
               {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
    for (auto& b : bad) {
        // The 123 preset shows that a failed TryEncodeDate leaves its output unchanged.
        TDateTime v = 123;
        EXPECT_FALSE(TryEncodeDate(b.y, b.m, b.d, v)) << b.y << "-" << b.m << "-" << b.d;
        EXPECT_EQ(v, 123);
        EXPECT_THROW(EncodeDate(b.y, b.m, b.d), std::invalid_argument);
    }
    // Hour 24 and millisecond 1000 are each one past their range.
    EXPECT_THROW(EncodeTime(24, 0, 0), std::invalid_argument);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), std::invalid_argument);
}

TEST(DateTime, TimeOfDayIsThePositiveFractionAlsoBeforeDayZero)
{
    EXPECT_EQ(EncodeTime(6, 0, 0), 0.25);
    EXPECT_EQ(EncodeDateTime({1900, 1, 1, 18, 0, 0, 0}), 2.75);
    // Day -1 is 29 Dec and 06:00 is 0.25, so the result is -1 - 0.25 = -1.25: the time moves away
    // from zero instead of toward it, giving -1.25 rather than -0.75.
    EXPECT_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);

    DateTimeParts p = DecodeDateTime(-1.25);
    EXPECT_EQ(p.year, 1899);
    EXPECT_EQ(p.month, 12);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 6);

    p = DecodeDateTime(EncodeDateTime({2026, 7, 4, 13, 45, 30, 250}));
    EXPECT_EQ(p.year, 2026);
    EXPECT_EQ(p.day, 4);
    EXPECT_EQ(p.hour, 13);
    EXPECT_EQ(p.minute, 45);
    EXPECT_EQ(p.second, 30);
    EXPECT_EQ(p.millisecond, 250);

    // A hair before midnight rounds to the next day, not to 24:00.
    p = DecodeDateTime(1.0 - 1e-10);
    EXPECT_EQ(p.day, 31);
    EXPECT_EQ(p.hour, 0);
    // DateOf drops the time fraction: 2.75 gives day 2.
    EXPECT_EQ(DateOf(2.75), 2);
}

TEST(DateTime, WholeDaysAndWeeksBetween)
{
    TDateTime jan1 = EncodeDate(2024, 1, 1);
    EXPECT_EQ(WeeksBetween(jan1, EncodeDate(2024, 1, 8)), 1);
    EXPECT_EQ(WeeksBetween(EncodeDate(2024, 1, 8), jan1), 1);
    // One minute short of seven days is zero weeks, while the next case, only 1e-9 day short,
    // counts as one, so tiny rounding errors are tolerated.
    EXPECT_EQ(WeeksBetween(jan1, EncodeDateTime({2024, 1, 7, 23, 59, 0, 0})), 0);
    EXPECT_EQ(WeeksBetween(jan1, EncodeDate(2024, 1, 8) - 1e-9), 1); // a rounding error short of 7 days
    EXPECT_EQ(DaysBetween(jan1, jan1 + 0.999), 0);
    // 29 Dec 06:00 to 30 Dec 12:00 is one day and six hours.
    EXPECT_EQ(DaysBetween(-1.25, 0.5), 1);
    EXPECT_EQ(DaysBetween(-1.25, -2.75), 0); // 29 Dec 06:00 and 28 Dec 18:00
}

TEST(DateTime, FormatsAndReadsExplicitFormats)
{
    TDateTime d = EncodeDate(2026, 1, 15);
    EXPECT_EQ(FormatDate(d, "%d.%m.%Y"), "15.01.2026");
    EXPECT_EQ(FormatDate(d, "%Y-%m-%d %A"), "2026-01-15 Thursday");
    EXPECT_EQ(ParseDate("15.01.2026", "%d.%m.%Y"), d);
    // Surrounding blanks are accepted. The bad inputs below show that trailing text, a cut-off
    // date, wrong separators and day 00 are not.
    EXPECT_EQ(ParseDate("  15.01.2026 ", "%d.%m.%Y"), d);
    EXPECT_EQ(ParseDate("01/15/26", "%m/%d/%y"), d);
    // With %y, 26 reads as 2026 and 99 as 1999.
    EXPECT_EQ(ParseDate("12/31/99", "%m/%d/%y"), EncodeDate(1999, 12, 31));
    for (const char* bad :
         {"", "   ", "abc", "31.02.2026", "15.01.2026x", "15.01.", "15-01-2026", "00.01.2026"})
        EXPECT_FALSE(ParseDate(bad, "%d.%m.%Y").has_value()) << bad;
}

TEST(DateTime, ShortDateFormatComesFromTheLocale)
{
    // Set explicitly so the expected format does not depend on the locale of the test machine.
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(ShortDateFormat(), "%m/%d/%y");
    TDateTime d = EncodeDate(2026, 1, 15);
    EXPECT_EQ(DateToStr(d), "01/15/26");
    EXPECT_EQ(StrToDateDef(DateToStr(d)), d);
    // Unreadable text gives the default, 0 unless one is passed; month 13 and day 45 count as
    // unreadable.
    EXPECT_EQ(StrToDateDef("not a date"), 0);
    EXPECT_EQ(StrToDateDef("13/45/26", 7), 7);
}

TEST(DateTime, TodayIsTheLocalDateAtMidnight)
{
    auto localDate = [] {
        time_t now = time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        return EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    };
    // The local date is taken before and after Today(), so a midnight passing between the calls
    // still matches one of them.
    TDateTime before = localDate();
    TDateTime today = Today();
    TDateTime after = localDate();
    EXPECT_TRUE(today == before || today == after) << today;
    EXPECT_GE(Now(), today);
    EXPECT_LT(Now(), today + 2);
}
