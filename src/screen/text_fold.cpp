#include "screen/text_fold.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace coinwick {

namespace {

// Characters that look like ASCII punctuation but have no key of their own.
constexpr std::array<std::pair<char32_t, std::string_view>, 24> TYPOGRAPHIC_FOLDING{{
    {U'\u2010', "-"},   {U'\u2011', "-"},  {U'\u2012', "-"},  {U'\u2013', "-"},
    {U'\u2014', "-"},   {U'\u2015', "-"},  {U'\u2212', "-"},  {U'\u2043', "-"},
    {U'\u2018', "'"},   {U'\u2019', "'"},  {U'\u201A', "'"},  {U'\u201B', "'"},
    {U'\u2032', "'"},   {U'\u02BC', "'"},  {U'\u00B4', "'"},  {U'`', "'"},
    {U'\u201C', "\""},  {U'\u201D', "\""}, {U'\u201E', "\""}, {U'\u2033', "\""},
    {U'\u00A0', " "},   {U'\u2009', " "},  {U'\u202F', " "},  {U'\u2026', "..."},
}};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string strip_ascii(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && is_ascii_space(s[b])) ++b;
  while (e > b && is_ascii_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '\'';
}

}  // namespace

std::string normalize(std::string_view text) {
  const std::string lowered = text::lower(text);
  std::string kept;
  kept.reserve(lowered.size());
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') kept.push_back(c);
  }
  return strip_ascii(kept);
}

std::string fold_punctuation(std::optional<std::string_view> text) {
  if (!text || text->empty()) return "";
  std::string out;
  out.reserve(text->size());
  for (char32_t c : text::to_u32(*text)) {
    std::string_view replacement;
    bool folded = false;
    for (const auto& [from, to] : TYPOGRAPHIC_FOLDING) {
      if (c == from) {
        replacement = to;
        folded = true;
        break;
      }
    }
    if (folded) {
      out.append(replacement);
    } else if (c >= 32 && c <= 126) {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::vector<std::string> search_query_candidates(std::optional<std::string_view> text) {
  const std::string folded = strip_ascii(fold_punctuation(text));
  if (folded.empty()) return {};
  std::vector<std::string> out{folded};

  // Every run of other characters (blanks included) becomes one space.
  std::string spaced;
  bool gap = false;
  for (char c : folded) {
    if (word_char(c)) {
      if (gap && !spaced.empty()) spaced.push_back(' ');
      gap = false;
      spaced.push_back(c);
    } else {
      gap = true;
    }
  }
  if (!spaced.empty() && spaced != folded) out.push_back(spaced);

  if (folded.size() > 60) {
    std::string head = folded.substr(0, 60);
    if (const auto cut = head.rfind(' '); cut != std::string::npos) head.resize(cut);
    head = strip_ascii(head);
    bool seen = false;
    for (const auto& s : out) seen = seen || s == head;
    if (!head.empty() && !seen) out.push_back(head);
  }
  return out;
}

}  // namespace coinwick
