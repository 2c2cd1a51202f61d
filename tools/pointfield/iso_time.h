// ISO 8601 times as X coordinates: seconds since 1970-01-01T00:00:00Z
// (unix), the Modified Julian Date (mjd) or the Julian Date (jd), on the
// proleptic Gregorian calendar of the years 0000 to 9999, in UTC without
// leap seconds.
//
// A time's exact value is formed first and rounded to double once:
//
//   seconds = (days since 1970-01-01) x 86400 + hh x 3600 + mm x 60 + ss
//             - zone offset in seconds, plus the fraction .fff exactly
//   unix    = seconds
//   mjd     = (seconds + 40587 x 86400) / 86400
//   jd      = (seconds + 2440587 x 86400 + 43200) / 86400
//
// each the correctly rounded double (ties to even) of that rational number,
// whatever the number of fraction digits.  A time is written back as the
// shortest decimal of its double turned into seconds exactly, so that
// reading it gives the same double again.

#ifndef VELMARIT_TOOLS_POINTFIELD_ISO_TIME_H_
#define VELMARIT_TOOLS_POINTFIELD_ISO_TIME_H_

#include <string>
#include <string_view>

enum class TimeUnit { kNone, kUnix, kMjd, kJd };

// Reads unix, mjd or jd.
bool parse_time_unit(std::string_view text, TimeUnit* unit);

enum class TimeVerdict {
  kRead,
  kNotATime,    // not of the forms below, or not a day of the calendar
  kLeapSecond,  // a second of 60: UTC's leap seconds have no count here
};

// Reads YYYY-MM-DD, optionally followed by T (or t, or a blank) and
// hh:mm, hh:mm:ss or hh:mm:ss.f (any number of digits), optionally
// followed by Z, z, +hh, +hhmm or +hh:mm (or with a minus); a time without
// a zone is UTC.  On kRead *value holds the time in |unit| (not kNone).
TimeVerdict parse_iso_time(std::string_view text, TimeUnit unit, double* value);

// Appends |value|, a time in |unit|, as YYYY-MM-DDThh:mm:ss[.f]Z, which
// parse_iso_time reads back to the same bits; a value that is not finite
// or outside the years 0000 to 9999 is appended as a coordinate
// (format_coordinate), which is how pack reads a number in the X column
// of a time unit.
void append_iso_time(double value, TimeUnit unit, std::string* text);

#endif  // VELMARIT_TOOLS_POINTFIELD_ISO_TIME_H_
