#pragma once
// The screen layer's state store kept in memory: what it is asked to keep,
// with the search-box entries stored under their file keys.

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "state/state_controller.h"

namespace coinwick::test {

class MemoryStateStore : public UiStateStore {
 public:
  std::map<std::string, Json> values;
  int sets = 0;

  Json get(const std::string& key, const Json& fallback = nullptr) const override {
    const auto it = values.find(key);
    return it == values.end() || it->second.is_null() ? fallback : it->second;
  }
  void set(const std::string& key, Json value) override {
    ++sets;
    values[key] = std::move(value);
  }
  std::optional<std::pair<int, int>> get_searchbox() const override { return pair_of("searchbox_coords"); }
  void remember_searchbox(std::pair<int, int> coords) override {
    set("searchbox_coords", Json::array({coords.first, coords.second}));
  }
  std::optional<std::pair<int, int>> get_searchbox_offset() const override { return pair_of("searchbox_offset"); }
  void remember_searchbox_offset(std::pair<double, double> offset) override {
    set("searchbox_offset", Json::array({static_cast<int>(std::lround(offset.first)),
                                         static_cast<int>(std::lround(offset.second))}));
  }

 private:
  std::optional<std::pair<int, int>> pair_of(const std::string& key) const {
    const Json v = get(key);
    if (!v.is_array() || v.size() != 2) return std::nullopt;
    return std::make_pair(v[0].get<int>(), v[1].get<int>());
  }
};

}  // namespace coinwick::test
