#pragma once
// Whether a name read from the screen is the wanted item's name word for
// word. OCR damages letters inside a word (l, 1 and I; O and 0; rn for m; a
// letter lost, added or changed; a word read in two pieces, or two words
// read as one), but it does not turn one word into another. A name that
// differs from the wanted one by a whole word (Major for Minor, a word more,
// a last word missing) is another item, however close the two texts are as
// a whole, so the similarity ratio alone never decides.
//
// Texts here are folded names (a-z, 0-9 and spaces, as `normalize` gives).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coinwick::name_match {

// The word as OCR's usual confusions leave it, so that two readings of one
// word compare equal: rn -> m, vv -> w, cl -> d, then 0 -> o, 5 -> s, and
// 1, i and l -> l.
std::string ocr_shape(std::string_view word);

// `read` is `name` letter for letter once OCR's usual confusions are taken
// out of both (`ocr_shape`): the same name, however many letters those
// confusions cost a comparison of the texts as read.
bool same_shape(std::string_view read, std::string_view name);

// `read` is the word `name` as OCR may read it: the same shape, or in a word
// of NAME_WORD_GARBLE_LETTERS or more, at most NAME_WORD_GARBLE_EDITS letters
// lost, added or changed. With `cut` it may also be the beginning of the word
// (a name cut short at the right, or its last letters lost).
bool same_word(std::string_view read, std::string_view name, bool cut = false);

// The words of `read` are the words of `name`, in order, none more and none
// missing: each the same word as `same_word` tells, or one word read in up
// to NAME_WORD_PIECES pieces, or up to that many words read run together,
// whose letters then agree exactly. The last word read may be cut short.
bool words_agree(std::string_view read, std::string_view name);

// `read` is a beginning of `name` that stops inside one of its words, as a
// name cut short at the column's edge does. One that stops where a word of
// the name begins is either cut there or has lost its next words; only the
// cut's dots tell the two apart. So does one that stops a letter or so
// short of the end of a word that is not the name's last (`same_word`).
bool stops_inside_word(std::string_view read, std::string_view name);

// The raw text read at the end of a row ends with the dots of a name cut
// short: an ellipsis, or two dots or more.
bool shows_cut_mark(std::string_view raw);

// The names of the items the bot knows, as spelt and folded, so that a name
// read from the screen is taken for the wanted item only when it reads closer
// to that name than to every other one: a letter off one name may be the
// exact name of another ("blue lanterns" is not "blue lantern" misread).
class NameIndex {
 public:
  // Names as the game spells them; a name folded like one before is kept
  // once, as first spelt.
  void assign(const std::vector<std::string>& names);
  bool empty() const { return folded_.empty(); }

  // Of the known names other than `name` (folded), the one, as spelt, that
  // `read` (folded) reads as well as `name` or better: exactly its text, or
  // no more letters off it than off `name` (OCR's confusions count as no
  // letter, spaces not at all). With `cut`, `read` may be a beginning of
  // either. None: `read` is closer to `name` than to each of them.
  std::optional<std::string> rival(std::string_view read, std::string_view name, bool cut = false) const;

 private:
  std::vector<std::string> given_;  // as assigned, to tell a new list from the same
  std::vector<std::string> spelt_;
  std::vector<std::string> folded_;  // letters and digits only, spaces dropped
  std::vector<std::string> shapes_;  // the same as OCR's confusions leave them
};

}  // namespace coinwick::name_match
