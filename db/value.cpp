/*
 * Reads the text a server gives for date and time columns into DateTime, writes DateTime back as
 * text, and parses and formats numbers strictly. parseDateTime tells a date from a TIME by the
 * dash at position 4 and hands the clock part to readTime, which reads fixed-width fields through
 * readNumber.
 */
#include "value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace db {

namespace {

// Reads exactly `digits` decimal digits; on failure pos and out are left as they were.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t digits, int& out)
{
    if (pos + digits > text.size())
        return false;
    int v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    pos += digits;
    out = v;
    return true;
}

// A time of day (two-digit hour below 24) or, when `duration`, the value
// of a TIME column: up to three hour digits (838 at most).
bool readTime(std::string_view text, std::size_t& pos, DateTime& out, bool duration)
{
    // The hour width is the distance to the next colon: "838:59:59" gives three digits, allowed
    // only for a duration.
    const std::size_t colon = text.find(':', pos);
    const std::size_t hourDigits = colon == std::string_view::npos ? 0 : colon - pos;
    if (hourDigits < 2 || hourDigits > (duration ? 3u : 2u))
        return false;
    if (!readNumber(text, pos, hourDigits, out.hour) || pos >= text.size() || text[pos++] != ':'
        || !readNumber(text, pos, 2, out.minute) || pos >= text.size() || text[pos++] != ':'
        || !readNumber(text, pos, 2, out.second))
        return false;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int us = 0, n = 0;
        while (pos < text.size() && n < 6 && text[pos] >= '0' && text[pos] <= '9') {
            us = us * 10 + (text[pos++] - '0');
            ++n;
        }
        if (n == 0)
            return false;
        // The fraction is scaled to microseconds, so ".5" becomes 500000. A seventh digit is left
        // unread and fails the caller's end check.
        while (n++ < 6)
            us *= 10;
        out.microsecond = us;
    }
    return out.hour < (duration ? 839 : 24) && out.minute < 60 && out.second < 60;
}

}  // namespace

std::string DateTime::dateText() const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

std::string DateTime::timeText() const
{
    char buf[32];
    const char* sign = negative ? "-" : "";
    // A zero fraction is omitted; "%02d" pads short hours but prints 838 in full.
    if (microsecond)
        std::snprintf(buf, sizeof buf, "%s%02d:%02d:%02d.%06d", sign, hour, minute, second, microsecond);
    else
        std::snprintf(buf, sizeof buf, "%s%02d:%02d:%02d", sign, hour, minute, second);
    return buf;
}

std::string DateTime::dateTimeText() const
{
    return dateText() + ' ' + timeText();
}

bool isZeroDate(std::string_view text)
{
    // Any text starting with the ten-character zero date matches, with or without a time after it.
    return text.size() >= 10 && text.substr(0, 10) == "0000-00-00";
}

bool parseDateTime(std::string_view text, DateTime& out)
{
    // Parsing into a local copy leaves `out` untouched when the text is refused, since readTime
    // writes fields as it goes.
    DateTime dt;
    std::size_t pos = 0;
    // The size check also keeps text[4] and the dashes read at 4 and 7 in range.
    if (text.size() >= 10 && text[4] == '-') {
        if (!readNumber(text, pos, 4, dt.year) || text[pos++] != '-' || !readNumber(text, pos, 2, dt.month)
            || text[pos++] != '-' || !readNumber(text, pos, 2, dt.day))
            return false;
        // A zero month or day is a value the server keeps (unless its mode forbids it).
        if (dt.month > 12 || dt.day > 31)
            return false;
        if (pos < text.size()) {
            if (text[pos] != ' ' && text[pos] != 'T')
                return false;
            ++pos;
            if (!readTime(text, pos, dt, false))
                return false;
        }
    } else {
        if (pos < text.size() && text[pos] == '-') {
            dt.negative = true;
            ++pos;
        }
        if (!readTime(text, pos, dt, true))
            return false;
    }
    // Anything left over, such as a zone suffix, refuses the whole text.
    if (pos != text.size())
        return false;
    out = dt;
    return true;
}

std::string formatFloat(double d)
{
    if (d == 0)
        return "0";  // also folds -0
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

bool parseInteger(std::string_view text, std::int64_t& out)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no leading plus, so one is skipped here; an out-of-range number or any
    // blank fails.
    if (*first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last;
}

bool parseFloat(std::string_view text, double& out)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    // Infinities and NaN are refused even when from_chars reads them.
    return ec == std::errc() && ptr == last && std::isfinite(out);
}

}  // namespace db
