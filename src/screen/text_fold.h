#pragma once
// Item names as the keyboard can type them and as screen text is compared
// with them. Names reach us with typographic dashes, quotes, ellipses and
// special spaces that no key sends, and OCR reads punctuation unreliably, so
// typing uses the folded form and comparisons use a key without punctuation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coinwick {

// The comparison key: Unicode lower case, then only a-z, 0-9 and the space
// kept (other characters removed, not replaced), then trimmed. Two words that
// had a removed character between them stay two spaces apart.
std::string normalize(std::string_view text);

// Typeable text: typographic dashes, quotes, special spaces and the ellipsis
// folded to their ASCII forms, then every character outside printable ASCII
// (32..126) dropped. Leading and trailing spaces stay. None gives "".
std::string fold_punctuation(std::optional<std::string_view> text);

// The search strings to try for a name, in order (0 to 3): the folded name
// trimmed; the same with runs of characters other than letters, digits and
// the apostrophe turned into single spaces; and, for a folded name longer than
// 60 characters, its first 60 characters cut back to the last word boundary.
std::vector<std::string> search_query_candidates(std::optional<std::string_view> text);

}  // namespace coinwick
