/*
 * Converts between calendar dates and a day-count double: the whole part counts days from 30
 * December 1899, and the fraction's magnitude is the time of day, even when the value is negative.
 * DaysFromCivil and CivilFromDays turn proleptic Gregorian dates into days since 1970 and back,
 * and kEpochOffset moves between the two day scales. Encoding rejects invalid fields, while
 * decoding through Split clamps any value to years 1 to 9999. Formatting and parsing go through
 * strftime and strptime, with the locale's short date format as the default.
 */
#include "platform/DateTime.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <langinfo.h>
#include <stdexcept>

namespace tvx {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Day 0 (30 December 1899) counted from 1 January 1970.
constexpr int64_t kEpochOffset = 25569;

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Counts years from March, so the leap day falls at the end of the year. Example 1 January
    // 1970: y=1969, era 4, yoe 369, doy 306, doe 135080, 4*146097+135080-719468 = 0.
    y -= m <= 2;
    // Floor division, so years before 0 land in the right 400-year era.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d)
{
    // Inverse of DaysFromCivil, again with March-based years; z=0 gives 1970-01-01.
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// 1 January 0001 and 31 December 9999 as day numbers, -693593 and 2958465; Split clamps to them.
const int64_t kMinDay = DaysFromCivil(1, 1, 1) + kEpochOffset;
const int64_t kMaxDay = DaysFromCivil(9999, 12, 31) + kEpochOffset;

// Day number and millisecond of the day; the fraction of a negative value
// is a positive time of day.
void Split(TDateTime value, int64_t& day, int64_t& ms)
{
    // NaN and infinities decode as day 0 at midnight.
    if (!std::isfinite(value)) value = 0;
    double whole = std::trunc(value);
    if (whole < double(kMinDay)) {
        day = kMinDay;
        ms = 0;
        return;
    }
    if (whole > double(kMaxDay)) {
        day = kMaxDay;
        ms = kMsPerDay - 1;
        return;
    }
    day = int64_t(whole);
    // Uses the fraction's magnitude: -1.25 gives day -1 (29 December 1899) and 0.25*86400000 =
    // 21600000 ms, which is 06:00.
    ms = std::llround(std::fabs(value - whole) * double(kMsPerDay));
    // Rounding can reach a whole day: the time becomes midnight of the next day, or the last
    // millisecond when that would pass kMaxDay.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        if (day < kMaxDay)
            ++day;
        else
            ms = kMsPerDay - 1;
    }
}

// Time on one straight line, so that differences work across day 0.
double Linear(TDateTime v)
{
    double whole = std::trunc(v);
    // Mirrors the fraction of a negative value: -1.25 (29 December 06:00) becomes -0.75, so its
    // distance to 0.0 is 0.75 days.
    return v >= 0 ? v : whole + (whole - v);
}

std::tm ToTm(TDateTime value)
{
    DateTimeParts p = DecodeDateTime(value);
    std::tm t{};
    t.tm_year = p.year - 1900;
    t.tm_mon = p.month - 1;
    t.tm_mday = p.day;
    t.tm_hour = p.hour;
    t.tm_min = p.minute;
    t.tm_sec = p.second;
    int64_t days = DaysFromCivil(p.year, p.month, p.day);
    // Adding 11 keeps C++'s negative remainders in 0..6 with Sunday as 0: days 0 gives 4
    // (Thursday) and days -1 gives 3.
    t.tm_wday = int(((days % 7) + 11) % 7); // 1 January 1970 was a Thursday
    t.tm_yday = int(days - DaysFromCivil(p.year, 1, 1));
    // Tells the C library that daylight saving time is unknown.
    t.tm_isdst = -1;
    return t;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    out = double(DaysFromCivil(year, month, day) + kEpochOffset);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    // Example 12:00:00.000: 43200000/86400000 = 0.5. The largest value, 86399999, fits in an int.
    out = double(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / double(kMsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime v;
    if (!TryEncodeDate(year, month, day, v))
        throw std::invalid_argument("invalid date " + std::to_string(year) + "-" + std::to_string(month) +
                                    "-" + std::to_string(day));
    return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    TDateTime v;
    if (!TryEncodeTime(hour, minute, second, millisecond, v))
        throw std::invalid_argument("invalid time " + std::to_string(hour) + ":" + std::to_string(minute) +
                                    ":" + std::to_string(second) + "." + std::to_string(millisecond));
    return v;
}

TDateTime EncodeDateTime(const DateTimeParts& p)
{
    TDateTime date = EncodeDate(p.year, p.month, p.day);
    TDateTime time = EncodeTime(p.hour, p.minute, p.second, p.millisecond);
    // A negative date gets the time subtracted, so day -1 at 06:00 becomes -1.25, matching Split.
    return date >= 0 ? date + time : date - time;
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    int64_t day, ms;
    Split(value, day, ms);
    DateTimeParts p;
    CivilFromDays(day - kEpochOffset, p.year, p.month, p.day);
    p.millisecond = int(ms % 1000);
    p.second = int(ms / 1000 % 60);
    p.minute = int(ms / 60000 % 60);
    p.hour = int(ms / 3600000);
    return p;
}

TDateTime DateOf(TDateTime value)
{
    // Truncates toward zero, which keeps the day of a negative value too: -1.25 gives -1.
    return std::trunc(value);
}

TDateTime Now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t{};
    localtime_r(&ts.tv_sec, &t);
    DateTimeParts p;
    p.year = t.tm_year + 1900;
    p.month = t.tm_mon + 1;
    p.day = t.tm_mday;
    p.hour = t.tm_hour;
    p.minute = t.tm_min;
    // tm_sec can be 60, and EncodeTime would throw on it.
    p.second = t.tm_sec > 59 ? 59 : t.tm_sec; // leap second
    p.millisecond = int(ts.tv_nsec / 1000000);
    return EncodeDateTime(p);
}

TDateTime Today()
{
    return DateOf(Now());
}

int DaysBetween(TDateTime a, TDateTime b)
{
    // Rounds to whole milliseconds before truncating to days, so 1.5 days apart gives 1.
    auto ms = std::llround(std::fabs(Linear(a) - Linear(b)) * double(kMsPerDay));
    return int(ms / kMsPerDay);
}

int WeeksBetween(TDateTime a, TDateTime b)
{
    return DaysBetween(a, b) / 7;
}

std::string ShortDateFormat()
{
    // Depends on the LC_TIME locale the program has set, with a fixed fallback when the result is
    // empty.
    const char* fmt = nl_langinfo(D_FMT);
    return fmt && *fmt ? fmt : "%m/%d/%y";
}

std::string FormatDate(TDateTime value, const std::string& format)
{
    // Checked first because strftime returns 0 both for empty output and for a buffer that is too
    // small.
    if (format.empty()) return {};
    std::tm t = ToTm(value);
    std::string buf(64, '\0');
    for (;;) {
        size_t n = std::strftime(buf.data(), buf.size(), format.c_str(), &t);
        // Grows 64, 256, 1024, 4096, 16384 and then stops; a result still 0 at that point comes
        // out as an empty string.
        if (n > 0 || buf.size() > 4096) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 4);
    }
}

std::string DateToStr(TDateTime value)
{
    return FormatDate(value, ShortDateFormat());
}

std::optional<TDateTime> ParseDate(const std::string& text, const std::string& format)
{
    std::string s = Trim(text);
    if (s.empty()) return std::nullopt;
    std::tm t{};
    // Sentinels show which fields strptime did not fill; a format lacking the year, month or day
    // gives nullopt.
    t.tm_year = INT_MIN;
    t.tm_mon = -1;
    t.tm_mday = -1;
    const char* end = strptime(s.c_str(), format.c_str(), &t);
    // Text left over after trimming makes the whole parse fail.
    if (!end || *end != '\0') return std::nullopt;
    if (t.tm_year == INT_MIN || t.tm_mon < 0 || t.tm_mday < 0) return std::nullopt;
    TDateTime v;
    // strptime's %d takes 1 to 31, so a date such as 31 February is rejected here.
    if (!TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, v)) return std::nullopt;
    return v;
}

TDateTime StrToDateDef(const std::string& text, TDateTime fallback)
{
    // The fallback is used for empty, unparsable or invalid text.
    return ParseDate(text, ShortDateFormat()).value_or(fallback);
}

} // namespace tvx
