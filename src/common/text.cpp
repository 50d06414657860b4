#include "common/text.h"

#include <locale>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace coinwick::text {

// ---- UTF conversions ----

namespace {

char32_t decode_one(std::string_view utf8, size_t i, size_t& len) {
  return decode_utf8_at(utf8, i, len).value_or(0xFFFD);
}

}  // namespace

std::optional<char32_t> decode_utf8_at(std::string_view utf8, size_t i, size_t& len) {
  auto b0 = static_cast<unsigned char>(utf8[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  size_t n = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > utf8.size()) return std::nullopt;
  char32_t cp = n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(utf8[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  len = n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  size_t len = 0;
  for (size_t i = 0; i < utf8.size(); i += len) out += decode_one(utf8, i, len);
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    append_utf8(out, cp);
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::u32string cps;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cps += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cps += U'\uFFFD';
    } else {
      cps += u;
    }
  }
  return to_utf8(cps);
}

// ---- similarity ----

namespace {

// The Ratcliff-Obershelp matcher as difflib.SequenceMatcher(None, a, b) runs
// it, step for step, so that ties pick the same blocks and the ratio agrees.
class SequenceMatcher {
 public:
  SequenceMatcher(const std::u32string& a, const std::u32string& b) : a_(a), b_(b) {
    for (size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(j);
    // The automatic junk heuristic: in a long b, elements that occur in more
    // than 1% of it (plus one) are not used to start a match.
    const size_t n = b_.size();
    if (n >= 200) {
      const size_t ntest = n / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        if (it->second.size() > ntest)
          it = b2j_.erase(it);
        else
          ++it;
      }
    }
  }

  // Sum of the sizes of the matching blocks.
  size_t matches() const {
    size_t total = 0;
    std::vector<Range> queue{{0, a_.size(), 0, b_.size()}};
    while (!queue.empty()) {
      Range r = queue.back();
      queue.pop_back();
      auto [i, j, k] = find_longest_match(r);
      if (k == 0) continue;
      total += k;
      if (r.alo < i && r.blo < j) queue.push_back({r.alo, i, r.blo, j});
      if (i + k < r.ahi && j + k < r.bhi) queue.push_back({i + k, r.ahi, j + k, r.bhi});
    }
    return total;
  }

 private:
  struct Range {
    size_t alo, ahi, blo, bhi;
  };
  struct Match {
    size_t i, j, k;
  };

  Match find_longest_match(const Range& r) const {
    size_t besti = r.alo, bestj = r.blo, bestsize = 0;
    // j2len[j] = length of the longest match ending with a[i-1] and b[j].
    std::unordered_map<size_t, size_t> j2len, newj2len;
    static const std::vector<size_t> kNothing;
    for (size_t i = r.alo; i < r.ahi; ++i) {
      newj2len.clear();
      auto found = b2j_.find(a_[i]);
      const auto& js = found == b2j_.end() ? kNothing : found->second;
      for (size_t j : js) {
        if (j < r.blo) continue;
        if (j >= r.bhi) break;
        size_t prev = 0;
        if (j > 0) {
          auto p = j2len.find(j - 1);
          if (p != j2len.end()) prev = p->second;
        }
        size_t k = newj2len[j] = prev + 1;
        if (k > bestsize) {
          besti = i - k + 1;
          bestj = j - k + 1;
          bestsize = k;
        }
      }
      std::swap(j2len, newj2len);
    }
    // Nothing is junk (no junk test is given), so the best match grows over
    // equal neighbours, popular elements included.
    while (besti > r.alo && bestj > r.blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < r.ahi && bestj + bestsize < r.bhi && a_[besti + bestsize] == b_[bestj + bestsize])
      ++bestsize;
    return {besti, bestj, bestsize};
  }

  const std::u32string& a_;
  const std::u32string& b_;
  std::unordered_map<char32_t, std::vector<size_t>> b2j_;
};

}  // namespace

double similarity_ratio(std::string_view a, std::string_view b) {
  std::u32string ua = to_u32(a), ub = to_u32(b);
  size_t length = ua.size() + ub.size();
  if (length == 0) return 1.0;
  size_t m = SequenceMatcher(ua, ub).matches();
  return 2.0 * static_cast<double>(m) / static_cast<double>(length);
}

// ---- case and white space ----

namespace {

// Lower case of the letters that item names and messages use, for a system
// without the "C.UTF-8" locale.
char32_t fallback_lower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c >= 0x100 && c <= 0x137) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c == 0x1E9E) return 0xDF;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  // Ranges where each capital is followed by its small letter.
  if ((c >= 0x3D8 && c <= 0x3EF) || (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
      (c >= 0x4D0 && c <= 0x52F) || (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
    return c | 1;
  if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c + 1 : c;
  if (c == 0x4C0) return 0x4CF;
  return c;
}

class CaseTable {
 public:
  CaseTable() {
    try {
      locale_ = std::locale("C.UTF-8");
      facet_ = &std::use_facet<std::ctype<wchar_t>>(locale_);
    } catch (const std::exception&) {
      facet_ = nullptr;
    }
  }

  char32_t lower(char32_t c) const {
    if (facet_ == nullptr) return fallback_lower(c);
    return static_cast<char32_t>(facet_->tolower(static_cast<wchar_t>(c)));
  }
  char32_t upper(char32_t c) const {
    if (facet_ == nullptr) return c;
    return static_cast<char32_t>(facet_->toupper(static_cast<wchar_t>(c)));
  }
  // A letter with case: one that has another case form, or a lower-case
  // letter of the ranges the fallback knows.
  bool cased(char32_t c) const {
    if (lower(c) != c || upper(c) != c) return true;
    return fallback_lower(c) != c || (c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) ||
           (c >= 0x3AC && c <= 0x3CE) || (c >= 0x430 && c <= 0x45F);
  }

 private:
  std::locale locale_;
  const std::ctype<wchar_t>* facet_ = nullptr;
};

const CaseTable& case_table() {
  static const CaseTable table;
  return table;
}

// Characters that neither end nor break a word for the final-sigma rule.
bool case_ignorable(char32_t c) {
  return c == U'\'' || c == U'.' || c == U':' || c == U'^' || c == U'`' || c == 0xAD || c == 0xB7 ||
         c == 0x2019 || (c >= 0x300 && c <= 0x36F);
}

}  // namespace

std::string lower(std::string_view text) {
  const CaseTable& table = case_table();
  std::u32string in = to_u32(text);
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == 0x130) {  // capital I with dot above keeps its dot
      out += U"i\u0307";
      continue;
    }
    if (c == 0x3A3) {
      // Capital sigma at the end of a word becomes the final form.
      size_t p = i;
      while (p > 0 && case_ignorable(in[p - 1])) --p;
      bool after_letter = p > 0 && table.cased(in[p - 1]);
      size_t n = i + 1;
      while (n < in.size() && case_ignorable(in[n])) ++n;
      bool before_letter = n < in.size() && table.cased(in[n]);
      out += after_letter && !before_letter ? U'\u03C2' : U'\u03C3';
      continue;
    }
    out += table.lower(c);
  }
  return to_utf8(out);
}

namespace {

// White space as str.strip() of the files' origin language knows it.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string strip(std::string_view text) {
  // Cut by byte offsets so that whatever lies between is kept byte for byte.
  size_t begin = text.size(), end = 0, len = 0;
  for (size_t i = 0; i < text.size(); i += len) {
    if (is_space(decode_one(text, i, len))) continue;
    if (begin == text.size()) begin = i;
    end = i + len;
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

// ---- ASCII ----

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view trim_ascii(std::string_view text, std::string_view blanks) {
  const size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

}  // namespace coinwick::text
