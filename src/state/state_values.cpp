#include "state/state_values.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "common/pyval.h"

namespace coinwick::state_values {

namespace {

// Whole numbers read from a file are unsigned, those a caller builds signed:
// both are written the same way.
bool is_whole(const Json& v) { return v.is_number_integer(); }

}  // namespace

bool same_value(const Json& a, const Json& b) {
  if (is_whole(a) && is_whole(b)) return a == b;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !same_value(*ia, *ib)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      return x == y && std::signbit(x) == std::signbit(y);
    }
    default:
      return a == b;
  }
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const Json* member(const Json& obj, const std::string& key) { return member(obj, key.c_str()); }

std::optional<double> number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return pyval::as_float(*value);
}

std::optional<int64_t> whole(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  auto f = pyval::as_float(*value);
  if (!f) return std::nullopt;
  double t = std::trunc(*f);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(t);
}

double number_or(const Json* value, double fallback) { return number(value).value_or(fallback); }

int64_t whole_or(const Json* value, int64_t fallback) { return whole(value).value_or(fallback); }

std::optional<std::string> text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return dump_json(value);
}

int64_t to_whole(double value, const char* what) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(fmt::format("{} {} is not a whole number", what, value));
  }
  double t = std::trunc(value);
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
    throw std::invalid_argument(fmt::format("{} {} is out of range", what, value));
  }
  return static_cast<int64_t>(t);
}

double to_number(double value, const char* what) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(fmt::format("{} {} is not a number", what, value));
  }
  return value;
}

bool contains_text(const Json& list, const std::string& item) {
  if (!list.is_array()) return false;
  for (const auto& element : list) {
    if (element.is_string() && element.get_ref<const std::string&>() == item) return true;
  }
  return false;
}

std::vector<int64_t> whole_list(const Json* value) {
  std::vector<int64_t> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& item : *value) {
    if (const auto n = whole(&item)) out.push_back(*n);
  }
  return out;
}

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

bool record_is(const Json& record, const std::string& name, const std::string& side, int64_t price) {
  const Json* stored_name = member(record, "name");
  if (stored_name == nullptr || !stored_name->is_string() || stored_name->get_ref<const std::string&>() != name) {
    return false;
  }
  const Json* stored_side = member(record, "side");
  if (stored_side == nullptr || !stored_side->is_string() || stored_side->get_ref<const std::string&>() != side) {
    return false;
  }
  return whole(member(record, "price")) == price;
}

bool add_held_made(Json& record, const std::vector<std::pair<int64_t, double>>& made) {
  Json* list = record.contains("held_made") && record["held_made"].is_array() ? &record["held_made"] : nullptr;
  bool grew = false;
  for (const auto& [id, second] : made) {
    const bool kept = list != nullptr && std::any_of(list->begin(), list->end(), [&](const Json& pair) {
      return pair.is_array() && pair.size() == 2 && whole(&pair[0]) == id;
    });
    if (kept) continue;
    if (list == nullptr) {
      record["held_made"] = Json::array();
      list = &record["held_made"];
    }
    list->push_back(Json::array({Json(id), Json(second)}));
    grew = true;
  }
  return grew;
}

std::optional<bool> set_held_mark(Json& record, bool held, const std::vector<int64_t>& ids) {
  const bool was = is_true(member(record, "held"));
  const std::vector<int64_t> kept = held ? ids : std::vector<int64_t>{};
  if (was == held && whole_list(member(record, "held_ids")) == kept) return std::nullopt;
  if (held) {
    record["held"] = true;
    record["held_ids"] = kept;
  } else {
    record.erase("held");
    record.erase("held_ids");
  }
  return was;
}

}  // namespace coinwick::state_values
