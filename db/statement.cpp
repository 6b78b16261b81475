/*
 * Splits SQL text into literal pieces and named parameter markers, with ASCII case-blind hashing
 * and comparison for looking names up. scan is a state machine whose mode survives between calls,
 * so a string or block comment may run over several added lines. Marker text is cut out of text_
 * and recorded by offset, and pieces() later slices text_ at those offsets.
 */
#include "statement.h"

#include <algorithm>

namespace db {

std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

namespace {
inline char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
}  // namespace

// Hashes the same lowered bytes that NoCaseEqual compares, so names that differ only in case
// always share a bucket, as the map requires.
std::size_t NoCaseHash::operator()(std::string_view s) const noexcept
{
    std::size_t h = 1469598103934665603ull;  // FNV-1a over the lower-case bytes
    for (char c : s) {
        h ^= static_cast<unsigned char>(lower(c));
        h *= 1099511628211ull;
    }
    return h;
}

bool NoCaseEqual::operator()(std::string_view a, std::string_view b) const noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool isIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void StatementTemplate::clear()
{
    text_.clear();
    markers_.clear();
    names_.clear();
    keys_.clear();
    lines_ = 0;
    mode_ = Mode::Code;
}

void StatementTemplate::addLine(std::string_view line)
{
    // The first line gets no separator. The CR LF goes through scan so it ends a line comment and
    // is kept as text inside a multi-line string.
    if (lines_++ > 0)
        scan("\r\n");
    scan(line);
}

int StatementTemplate::find(std::string_view name) const
{
    auto it = keys_.find(name);
    return it == keys_.end() ? -1 : it->second;
}

void StatementTemplate::scan(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        switch (mode_) {
        case Mode::Code:
            if (c == '\'') {
                mode_ = Mode::SingleQuote;
            } else if (c == '"') {
                mode_ = Mode::DoubleQuote;
            } else if (c == '`') {
                mode_ = Mode::BackQuote;
            } else if (c == '#') {
                mode_ = Mode::LineComment;
            } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-'
                       && (i + 2 == s.size() || static_cast<unsigned char>(s[i + 2]) <= ' ')) {
                // Two dashes start a comment only when a blank or the end of the line follows, so
                // "a--1" stays code.
                mode_ = Mode::LineComment;
            } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
                text_ += "/*";
                i += 2;
                mode_ = Mode::BlockComment;
                continue;
            } else if (c == ':') {
                if (i + 1 < s.size() && s[i + 1] == ':') {
                    text_ += "::";
                    i += 2;
                    continue;
                }
                // A lone colon, as in ":=", has no identifier after it and is copied as plain
                // text.
                std::size_t j = i + 1;
                while (j < s.size() && isIdentifierChar(s[j]))
                    ++j;
                if (j > i + 1) {
                    std::string_view name = s.substr(i + 1, j - i - 1);
                    auto it = keys_.find(name);
                    const bool added = it == keys_.end();
                    if (added)
                        it = keys_.emplace(std::string(name), int(names_.size())).first;
                    const int index = it->second;
                    if (added)
                        names_.emplace_back(name);
                    // The offset points into the marker-free text; a repeated name in any case
                    // reuses its first index, so ":id" then ":ID" give param 0 twice.
                    markers_.push_back({text_.size(), std::size_t(index)});
                    i = j;
                    continue;
                }
            }
            break;
        case Mode::SingleQuote:
        case Mode::DoubleQuote:
        case Mode::BackQuote: {
            char quote = mode_ == Mode::SingleQuote ? '\'' : mode_ == Mode::DoubleQuote ? '"' : '`';
            // A backslash and the next character are copied together so an escaped quote does not
            // end the string; inside backquotes a backslash is ordinary.
            if (c == '\\' && mode_ != Mode::BackQuote && i + 1 < s.size()) {
                text_ += s.substr(i, 2);
                i += 2;
                continue;
            }
            if (c == quote)
                mode_ = Mode::Code;  // a doubled quote re-enters the string at the next char
            break;
        }
        case Mode::LineComment:
            if (c == '\r' || c == '\n')
                mode_ = Mode::Code;
            break;
        case Mode::BlockComment:
            if (c == '*' && i + 1 < s.size() && s[i + 1] == '/') {
                text_ += "*/";
                i += 2;
                mode_ = Mode::Code;
                continue;
            }
            break;
        }
        text_ += c;
        ++i;
    }
}

std::vector<std::string_view> StatementTemplate::pieces() const
{
    std::vector<std::string_view> out;
    out.reserve(markers_.size() + 1);
    std::string_view all = text_;
    std::size_t start = 0;
    // For "SELECT * FROM t WHERE id = :id" the one marker sits at offset 27, giving the pieces
    // "SELECT * FROM t WHERE id = " and an empty last piece; adjacent markers give an empty piece
    // between them.
    for (const Marker& m : markers_) {
        out.push_back(all.substr(start, m.offset - start));
        start = m.offset;
    }
    out.push_back(all.substr(start));
    // Only the outer ends are trimmed and inner blanks are kept; with no markers the single piece
    // is both first and last and loses blanks at both ends.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::string_view& first = out.front();
    while (!first.empty() && blank(first.front()))
        first.remove_prefix(1);
    std::string_view& last = out.back();
    while (!last.empty() && blank(last.back()))
        last.remove_suffix(1);
    return out;
}

}  // namespace db
