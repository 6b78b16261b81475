#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace db {

std::string lowerAscii(std::string_view s);

// Hashing and comparing names without regard to ASCII case, so that a name
// is looked up as it is written, without making a lower-case copy.
struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};
template <class T>
using NoCaseMap = std::unordered_map<std::string, T, NoCaseHash, NoCaseEqual>;

// The text of a statement cut at its parameter markers. A marker is a colon
// followed by an identifier, outside quoted strings, quoted names and
// comments; "::" is no marker. The template is built line by line, so that a
// statement that grows by appended lines is never scanned twice.
class StatementTemplate {
public:
    struct Marker {
        std::size_t offset;  // where the value goes in `text()`
        std::size_t param;   // index into `names()`
    };

    // Appends one line; from the second line on it is preceded by CR LF.
    void addLine(std::string_view line);
    void clear();

    // The joined text, markers included, not yet trimmed.
    const std::string& text() const { return text_; }
    // Markers in order of appearance, with the marker text removed from text()
    // positions (see `pieces`).
    const std::vector<Marker>& markers() const { return markers_; }
    // Distinct parameter names in order of first appearance, as first spelled.
    const std::vector<std::string>& names() const { return names_; }
    // Index of a parameter name, matched without regard to case; -1 if absent.
    int find(std::string_view name) const;

    // The literal text between markers: piece i precedes marker i; the last
    // piece follows the last marker. The whole statement is trimmed at both
    // ends, so the first piece is left-trimmed and the last one right-trimmed.
    std::vector<std::string_view> pieces() const;

private:
    enum class Mode { Code, SingleQuote, DoubleQuote, BackQuote, LineComment, BlockComment };

    void scan(std::string_view chunk);

    std::string text_;        // literal text only, markers cut out
    std::vector<Marker> markers_;
    std::vector<std::string> names_;
    NoCaseMap<int> keys_;  // name -> index in names_
    std::size_t lines_ = 0;
    Mode mode_ = Mode::Code;
};


bool isIdentifierChar(char c);

}  // namespace db
