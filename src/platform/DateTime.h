#pragma once
// Date and time as a count of days since 30 December 1899 (day 0); the
// fraction is the time of day. Device details records and the settings store
// keep dates in this form. Dates before day 0 are negative with the time of
// day as a positive fraction: -1.25 is 29 December 1899, 06:00.
// Calendar: proleptic Gregorian, years 1 to 9999.
#include <optional>
#include <string>

using TDateTime = double;

namespace tvx {

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// False (and `out` untouched) for a date or time that does not exist.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out);
// Throw std::invalid_argument naming the bad date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond = 0);
TDateTime EncodeDateTime(const DateTimeParts& parts);

// Rounded to the millisecond. Values outside years 1..9999 are clamped there.
DateTimeParts DecodeDateTime(TDateTime value);

// The date part (time of day dropped).
TDateTime DateOf(TDateTime value);

// Local date and time now, and today's date (midnight).
TDateTime Now();
TDateTime Today();

// Whole days and whole weeks between two moments, either order.
int DaysBetween(TDateTime a, TDateTime b);
int WeeksBetween(TDateTime a, TDateTime b);

// The user's short date format: the strftime pattern of the C library's
// current LC_TIME locale (nl_langinfo(D_FMT)); the program sets the locale
// with setlocale. "%m/%d/%y" in the "C" locale.
std::string ShortDateFormat();

// The date of `value` in the short date format, or in a strftime `format`.
std::string DateToStr(TDateTime value);
std::string FormatDate(TDateTime value, const std::string& format);

// Reads a date written in the short date format (surrounding blanks allowed);
// text that does not read as an existing date gives `fallback`.
TDateTime StrToDateDef(const std::string& text, TDateTime fallback = 0);
// The same with a strptime `format`.
std::optional<TDateTime> ParseDate(const std::string& text, const std::string& format);

} // namespace tvx
