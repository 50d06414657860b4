#pragma once
// The transaction keys the tally writes, "buy:" or "sell:" and the web API's
// id, kept as numbers where many of them are held.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Keys with how often each is listed: those of the tally's form as numbers,
// any other as its text.
class TallyKeyCounts {
 public:
  bool contains(const std::string& key) const {
    if (const auto number = tally_key_number(key)) return numbered_.count(*number) > 0;
    return named_.count(key) > 0;
  }
  void add(const std::string& key) {
    if (const auto number = tally_key_number(key)) {
      ++numbered_[*number];
    } else {
      ++named_[key];
    }
  }
  // One listing less; the key goes with its last.
  void drop_one(const std::string& key) {
    if (const auto number = tally_key_number(key)) {
      drop_from(numbered_, *number);
    } else {
      drop_from(named_, key);
    }
  }
  void erase(const std::string& key) {
    if (const auto number = tally_key_number(key)) {
      numbered_.erase(*number);
    } else {
      named_.erase(key);
    }
  }

 private:
  template <class Map, class Key>
  static void drop_from(Map& map, const Key& key) {
    const auto found = map.find(key);
    if (found != map.end() && --found->second <= 0) map.erase(found);
  }
  std::unordered_map<std::int64_t, int> numbered_;
  std::unordered_map<std::string, int> named_;
};

}  // namespace coinwick
