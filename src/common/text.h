#pragma once
// Text helpers shared by the item-name handling of several layers.

#include <string>
#include <string_view>

namespace coinwick::text {

// The similarity ratio 2*M/T of the Ratcliff-Obershelp algorithm over Unicode
// code points, exactly as difflib.SequenceMatcher(None, a, b).ratio() gives
// it (including the automatic junk heuristic for b of 200 code points or
// more). Two empty strings give 1.0.
double similarity_ratio(std::string_view a, std::string_view b);

// UTF-8 <-> code points. Invalid UTF-8 decodes to U+FFFD per bad byte.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
// UTF-16 (e.g. shared memory) to UTF-8; an unpaired surrogate becomes U+FFFD.
// Stops at the first NUL.
std::string utf16_to_utf8(std::u16string_view text);

// Unicode-aware lower case (at least Latin, Greek and Cyrillic letters).
std::string lower(std::string_view text);
// Strips Unicode white space at both ends.
std::string strip(std::string_view text);

}  // namespace coinwick::text
