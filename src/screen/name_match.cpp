#include "screen/name_match.h"

#include <algorithm>
#include <vector>

#include "screen/text_fold.h"
#include "screen/ui_constants.h"

namespace coinwick::name_match {

using namespace ui_constants;

namespace {

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < text.size()) {
    const size_t begin = text.find_first_not_of(' ', start);
    if (begin == std::string_view::npos) break;
    size_t end = text.find(' ', begin);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(begin, end - begin));
    start = end;
  }
  return words;
}

std::string joined(const std::vector<std::string_view>& words, size_t from, size_t count) {
  std::string out;
  for (size_t i = from; i < from + count; ++i) out += words[i];
  return out;
}

// The least edits (a letter lost, added or changed) from `a` to `b`, or, with
// `prefix`, to any beginning of `b` of at least one letter.
int edits(std::string_view a, std::string_view b, bool prefix) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  if (!prefix || b.empty()) return row[b.size()];
  return *std::min_element(row.begin() + 1, row.end());
}

std::string without_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

// Letters off between a reading and a name, the fewer of the two texts as
// they are and as OCR's confusions leave them.
struct Spelling {
  std::string_view text;
  std::string_view shape;
};

int letters_off(const Spelling& read, const Spelling& name, bool cut) {
  return std::min(edits(read.text, name.text, cut), edits(read.shape, name.shape, cut));
}

// A lower bound of letters_off, from the lengths alone.
int least_letters_off(const Spelling& read, const Spelling& name, bool cut) {
  const auto gap = [cut](size_t a, size_t b) {
    if (cut) return a > b ? static_cast<int>(a - b) : 0;
    return static_cast<int>(a > b ? a - b : b - a);
  };
  return std::min(gap(read.text.size(), name.text.size()), gap(read.shape.size(), name.shape.size()));
}

}  // namespace

std::string ocr_shape(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    const char next = i + 1 < word.size() ? word[i + 1] : '\0';
    if ((c == 'r' && next == 'n') || (c == 'v' && next == 'v') || (c == 'c' && next == 'l')) {
      out += c == 'r' ? 'm' : c == 'v' ? 'w' : 'd';
      ++i;
      continue;
    }
    switch (c) {
      case '0': out += 'o'; break;
      case '5': out += 's'; break;
      case '1':
      case 'i': out += 'l'; break;
      default: out += c;
    }
  }
  return out;
}

bool same_shape(std::string_view read, std::string_view name) {
  return !read.empty() && ocr_shape(read) == ocr_shape(name);
}

bool same_word(std::string_view read, std::string_view name, bool cut) {
  const std::string a = ocr_shape(read);
  const std::string b = ocr_shape(name);
  if (a.empty() || b.empty()) return false;
  if (a == b || (cut && b.starts_with(a))) return true;
  if (static_cast<int>(b.size()) < NAME_WORD_GARBLE_LETTERS) return false;
  // A cut word short of the garble length must be an exact beginning: one
  // letter off the start of a long word is no evidence of that word.
  const bool cut_with_edits = cut && static_cast<int>(a.size()) >= NAME_WORD_GARBLE_LETTERS;
  return edits(a, b, cut_with_edits) <= NAME_WORD_GARBLE_EDITS;
}

bool words_agree(std::string_view read, std::string_view name) {
  const std::vector<std::string_view> r = words_of(read);
  const std::vector<std::string_view> t = words_of(name);
  if (r.empty() || t.empty()) return false;
  // agree[i][j]: the first i words read are the first j words of the name.
  std::vector<std::vector<char>> agree(r.size() + 1, std::vector<char>(t.size() + 1, 0));
  agree[0][0] = 1;
  const size_t pieces = NAME_WORD_PIECES;
  for (size_t i = 0; i < r.size(); ++i) {
    for (size_t j = 0; j < t.size(); ++j) {
      if (!agree[i][j]) continue;
      for (size_t a = 1; a <= pieces && i + a <= r.size(); ++a) {
        for (size_t b = 1; b <= pieces && j + b <= t.size(); ++b) {
          if (a > 1 && b > 1) continue;
          const bool last = i + a == r.size() && j + b == t.size();
          bool same = false;
          if (a == 1 && b == 1) {
            same = same_word(r[i], t[j], last);
          } else {
            // Pieces of one word, or words run together: the letters agree
            // exactly, else any word could be made of the next one's letters.
            const std::string got = ocr_shape(joined(r, i, a));
            const std::string want = ocr_shape(joined(t, j, b));
            same = got == want;
            if (!same && last && want.starts_with(got)) {
              // Cut short, but only inside the last word of the name.
              same = got.size() > ocr_shape(joined(t, j, b - 1)).size();
            }
          }
          if (same) agree[i + a][j + b] = 1;
        }
      }
    }
  }
  return agree[r.size()][t.size()] != 0;
}

bool stops_inside_word(std::string_view read, std::string_view name) {
  if (read.empty() || read.size() >= name.size() || !name.starts_with(read) || read.back() == ' ' ||
      name[read.size()] == ' ') {
    return false;
  }
  // A word read a letter or so short, with more words of the name after it,
  // is as likely that whole word with its last letters lost and the next
  // words missing: a row of another item whose name begins the same.
  const size_t begin = read.rfind(' ') + 1;
  const size_t end = name.find(' ', read.size());
  if (end == std::string_view::npos) return true;
  return !same_word(read.substr(begin), name.substr(begin, end - begin));
}

bool shows_cut_mark(std::string_view raw) {
  static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
  int dots = 0;
  for (;;) {
    if (raw.ends_with(ellipsis)) return true;
    if (raw.empty() || raw.back() != '.') break;
    ++dots;
    raw.remove_suffix(1);
  }
  return dots >= 2;
}

void NameIndex::assign(const std::vector<std::string>& names) {
  if (names == given_) return;
  given_ = names;
  spelt_.clear();
  folded_.clear();
  shapes_.clear();
  for (const std::string& name : names) {
    std::string folded = without_spaces(normalize(name));
    if (folded.empty()) continue;
    spelt_.push_back(name);
    folded_.push_back(std::move(folded));
  }
  // The first spelling of each folded name stays.
  std::vector<size_t> order(folded_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return folded_[a] < folded_[b]; });
  std::vector<char> keep(folded_.size(), 1);
  for (size_t i = 1; i < order.size(); ++i) {
    if (folded_[order[i]] == folded_[order[i - 1]]) keep[order[i]] = 0;
  }
  size_t out = 0;
  for (size_t i = 0; i < folded_.size(); ++i) {
    if (!keep[i]) continue;
    if (out != i) {
      spelt_[out] = std::move(spelt_[i]);
      folded_[out] = std::move(folded_[i]);
    }
    ++out;
  }
  spelt_.resize(out);
  folded_.resize(out);
  for (const std::string& folded : folded_) shapes_.push_back(ocr_shape(folded));
}

std::optional<std::string> NameIndex::rival(std::string_view read, std::string_view name, bool cut) const {
  const std::string read_text = without_spaces(read);
  const std::string read_shape = ocr_shape(read_text);
  const std::string name_text = without_spaces(name);
  const std::string name_shape = ocr_shape(name_text);
  if (read_text.empty()) return std::nullopt;
  const Spelling got{read_text, read_shape};
  const int off_wanted = letters_off(got, {name_text, name_shape}, cut);
  for (size_t i = 0; i < folded_.size(); ++i) {
    if (folded_[i] == name_text) continue;
    if (folded_[i] == read_text) return spelt_[i];
    const Spelling other{folded_[i], shapes_[i]};
    if (least_letters_off(got, other, cut) > off_wanted) continue;
    if (letters_off(got, other, cut) <= off_wanted) return spelt_[i];
  }
  return std::nullopt;
}

}  // namespace coinwick::name_match
