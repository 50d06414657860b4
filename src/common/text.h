#pragma once
// Text helpers shared by every layer: the item-name handling (Unicode-aware)
// and the small ASCII helpers for protocol text, key names and keywords.
// Before writing a helper of this kind elsewhere, look here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coinwick::text {

// The similarity ratio 2*M/T of the Ratcliff-Obershelp algorithm over Unicode
// code points, exactly as difflib.SequenceMatcher(None, a, b).ratio() gives
// it (including the automatic junk heuristic for b of 200 code points or
// more). Two empty strings give 1.0.
double similarity_ratio(std::string_view a, std::string_view b);

// UTF-8 <-> code points. Invalid UTF-8 decodes to U+FFFD per bad byte.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
// Decodes the character at utf8[i] and sets len to its byte length. A byte
// that starts no valid sequence (overlong, surrogate, beyond U+10FFFF, cut
// short) gives nullopt with len 1, so each caller picks its own stand-in.
std::optional<char32_t> decode_utf8_at(std::string_view utf8, size_t i, size_t& len);
// Appends cp as UTF-8; cp must be a valid code point.
void append_utf8(std::string& out, char32_t cp);
// UTF-16 (e.g. shared memory) to UTF-8; an unpaired surrogate becomes U+FFFD.
// Stops at the first NUL.
std::string utf16_to_utf8(std::u16string_view text);

// Unicode-aware lower case (at least Latin, Greek and Cyrillic letters).
std::string lower(std::string_view text);
// Strips Unicode white space at both ends.
std::string strip(std::string_view text);

// ---- ASCII ----
// The C locale's white space: blank, tab, line feed, vertical tab, form feed
// and carriage return.
inline constexpr std::string_view ASCII_SPACE = " \t\n\v\f\r";

// A-Z become a-z (upper_ascii: the other way); every other byte, UTF-8
// included, stays as it is.
std::string lower_ascii(std::string_view text);
std::string upper_ascii(std::string_view text);
// `text` without the leading and trailing bytes found in `blanks`. A view
// into `text`: keep it no longer than `text` itself.
std::string_view trim_ascii(std::string_view text, std::string_view blanks = ASCII_SPACE);

// The parts with `separator` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace coinwick::text
