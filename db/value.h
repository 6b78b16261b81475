#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace db {

// A calendar date and time of day as the servers store it. The zero date-time
// of the desktop platform the stores grew up with is 1899-12-30 00:00:00; a
// NULL read as a date-time yields it.
struct DateTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
    int microsecond = 0;
    bool negative = false;  // a TIME before zero ("-12:30:00")

    static DateTime zero() { return {}; }
    bool operator==(const DateTime&) const = default;

    std::string dateText() const;      // 2024-01-31
    std::string timeText() const;      // 13:05:00 (with .ffffff when set; a TIME may be -838:59:59)
    std::string dateTimeText() const;  // 2024-01-31 13:05:00
};

// Parses the server's text of a DATE, TIME, DATETIME or TIMESTAMP value,
// every value the server can hold included: dates with a zero month or day
// (2021-02-00) and TIME values beyond a day or below zero (36:15:00,
// -12:00:00). Returns false for text that is none of these. A TIME alone
// lands on the zero date.
bool parseDateTime(std::string_view text, DateTime& out);
// True for the server's zero dates (0000-00-00 ...), which read as NULL.
bool isZeroDate(std::string_view text);

enum class ValueKind { Null, String, Integer, Float, Date, Time, DateTime };

// A bound parameter value.
struct Value {
    ValueKind kind = ValueKind::Null;
    std::string text;
    std::int64_t integer = 0;
    double real = 0;
    DateTime when;

    static Value null() { return {}; }
    static Value ofString(std::string s) { Value v; v.kind = ValueKind::String; v.text = std::move(s); return v; }
    static Value ofInteger(std::int64_t i) { Value v; v.kind = ValueKind::Integer; v.integer = i; return v; }
    static Value ofFloat(double d) { Value v; v.kind = ValueKind::Float; v.real = d; return v; }
    static Value ofDate(const DateTime& d) { Value v; v.kind = ValueKind::Date; v.when = d; return v; }
    static Value ofTime(const DateTime& d) { Value v; v.kind = ValueKind::Time; v.when = d; return v; }
    static Value ofDateTime(const DateTime& d) { Value v; v.kind = ValueKind::DateTime; v.when = d; return v; }
};

// Number text in the C locale, shortest form that reads back as the same double.
std::string formatFloat(double d);
// Strict whole-number parse of the complete text (optional sign, digits).
bool parseInteger(std::string_view text, std::int64_t& out);
// Strict floating-point parse of the complete text, independent of the locale.
bool parseFloat(std::string_view text, double& out);

}  // namespace db
