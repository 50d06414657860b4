#pragma once
// The transaction keys the tally writes, "buy:" or "sell:" and the web API's
// id, kept as numbers where many of them are held.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_io.h"

namespace coinwick {

// "buy:" or "sell:" and an id in plain digits (no sign, no leading zero) as
// one number, the side in its lowest bit; nullopt for any other key. Two
// keys give the same number only when their texts are the same.
inline std::optional<std::int64_t> tally_key_number(std::string_view key) {
  std::int64_t side = 0;
  if (key.starts_with("buy:")) {
    key.remove_prefix(4);
  } else if (key.starts_with("sell:")) {
    key.remove_prefix(5);
    side = 1;
  } else {
    return std::nullopt;
  }
  if (key.empty() || key.size() > 18 || (key[0] == '0' && key.size() > 1)) return std::nullopt;
  std::int64_t id = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  return id * 2 + side;
}

// The seen keys in their stored order, compact: a key of the tally's form
// is kept as its number (8 bytes, where a JSON string costs some 80), any
// other element of the list as it was. Says whether a key is listed by its
// exact text, as a look through the list would.
class TallyKeyList {
 public:
  // The stored value: an array's elements in order; any other value is kept
  // as it is and lists no key (a change makes it an empty array first).
  void assign(const Json& value);
  // The elements from `from` up to `to` (the list's end at most).
  Json to_json(std::size_t from = 0, std::size_t to = SIZE_MAX) const;
  // Elements of the list (0 for a value that is not an array).
  std::size_t size() const { return entries_.size(); }
  bool contains(const std::string& key) const;
  // The last element is this key's text.
  bool back_is(const std::string& key) const;
  void push_back(const std::string& key);
  // Every element that is this key's text goes; the place of the first of
  // them, size() when none was listed.
  std::size_t erase(const std::string& key);
  // The first `count` elements go.
  void drop_front(std::size_t count);
  // Counts every change, so a text rendered from the list knows it is stale.
  std::uint64_t version() const { return version_; }

 private:
  void make_array();
  Json element(std::int64_t entry) const;
  static std::string key_text(std::int64_t number);

  std::optional<Json> not_array_;
  // >= 0: a key's number; < 0: -(n + 1), n the element's number in others_.
  std::deque<std::int64_t> entries_;
  std::unordered_map<std::int64_t, Json> others_;
  std::int64_t next_other_ = 0;
  // The lookup: the numbers sorted (a key listed twice twice), the other
  // strings with how often each is listed.
  std::vector<std::int64_t> numbers_;
  std::unordered_map<std::string, int> named_;
  std::uint64_t version_ = 0;
};

inline std::string TallyKeyList::key_text(std::int64_t number) {
  return (number % 2 == 0 ? "buy:" : "sell:") + std::to_string(number / 2);
}

inline Json TallyKeyList::element(std::int64_t entry) const {
  if (entry >= 0) return key_text(entry);
  return others_.at(-entry - 1);
}

inline void TallyKeyList::make_array() {
  if (!not_array_) return;
  not_array_.reset();
  ++version_;
}

inline void TallyKeyList::assign(const Json& value) {
  const std::uint64_t version = version_ + 1;
  *this = TallyKeyList();
  version_ = version;
  if (!value.is_array()) {
    not_array_ = value;
    return;
  }
  for (const Json& element : value) {
    const std::optional<std::int64_t> number =
        element.is_string() ? tally_key_number(element.get_ref<const std::string&>()) : std::nullopt;
    if (number) {
      entries_.push_back(*number);
      numbers_.push_back(*number);
      continue;
    }
    if (element.is_string()) ++named_[element.get<std::string>()];
    others_.emplace(next_other_, element);
    entries_.push_back(-(next_other_++) - 1);
  }
  std::sort(numbers_.begin(), numbers_.end());
}

inline Json TallyKeyList::to_json(std::size_t from, std::size_t to) const {
  if (not_array_) return *not_array_;
  to = std::min(to, entries_.size());
  Json out = Json::array();
  if (from >= to) return out;
  out.get_ref<Json::array_t&>().reserve(to - from);
  for (auto at = entries_.begin() + static_cast<std::ptrdiff_t>(from); at != entries_.begin() + static_cast<std::ptrdiff_t>(to);
       ++at) {
    out.push_back(element(*at));
  }
  return out;
}

inline bool TallyKeyList::contains(const std::string& key) const {
  if (const auto number = tally_key_number(key)) return std::binary_search(numbers_.begin(), numbers_.end(), *number);
  return named_.count(key) > 0;
}

inline bool TallyKeyList::back_is(const std::string& key) const {
  if (entries_.empty()) return false;
  const std::int64_t last = entries_.back();
  if (last >= 0) return tally_key_number(key) == last;
  return others_.at(-last - 1) == Json(key);
}

inline void TallyKeyList::push_back(const std::string& key) {
  make_array();
  ++version_;
  if (const auto number = tally_key_number(key)) {
    entries_.push_back(*number);
    numbers_.insert(std::upper_bound(numbers_.begin(), numbers_.end(), *number), *number);
    return;
  }
  ++named_[key];
  others_.emplace(next_other_, Json(key));
  entries_.push_back(-(next_other_++) - 1);
}

inline std::size_t TallyKeyList::erase(const std::string& key) {
  make_array();
  ++version_;
  if (const auto number = tally_key_number(key)) {
    const auto first = std::find(entries_.begin(), entries_.end(), *number);
    const auto place = static_cast<std::size_t>(first - entries_.begin());
    entries_.erase(std::remove(first, entries_.end(), *number), entries_.end());
    const auto [from, to] = std::equal_range(numbers_.begin(), numbers_.end(), *number);
    numbers_.erase(from, to);
    return place;
  }
  const Json text(key);
  const auto first = std::find_if(entries_.begin(), entries_.end(), [&](std::int64_t entry) {
    return entry < 0 && others_.at(-entry - 1) == text;
  });
  const auto place = static_cast<std::size_t>(first - entries_.begin());
  entries_.erase(std::remove_if(first, entries_.end(),
                                [&](std::int64_t entry) {
                                  if (entry >= 0) return false;
                                  const auto found = others_.find(-entry - 1);
                                  if (found->second != text) return false;
                                  others_.erase(found);
                                  return true;
                                }),
                 entries_.end());
  named_.erase(key);
  return place;
}

inline void TallyKeyList::drop_front(std::size_t count) {
  make_array();
  ++version_;
  count = std::min(count, entries_.size());
  std::vector<std::int64_t> gone;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t entry = entries_.front();
    entries_.pop_front();
    if (entry >= 0) {
      gone.push_back(entry);
      continue;
    }
    const auto found = others_.find(-entry - 1);
    if (found->second.is_string()) {
      const auto named = named_.find(found->second.get_ref<const std::string&>());
      if (named != named_.end() && --named->second <= 0) named_.erase(named);
    }
    others_.erase(found);
  }
  // One pass over the lookup for all of them: a trim may take thousands.
  std::sort(gone.begin(), gone.end());
  std::vector<std::int64_t> kept;
  kept.reserve(numbers_.size() - gone.size());
  std::set_difference(numbers_.begin(), numbers_.end(), gone.begin(), gone.end(), std::back_inserter(kept));
  numbers_ = std::move(kept);
}

}  // namespace coinwick
