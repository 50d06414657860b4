#include "learning/journal_facts.h"

#include "common/errors.h"
#include "common/json_io.h"

namespace coinwick::journal {

namespace {

// Fills LineFacts from the parser's events: the members of the top-level
// object and of its "snap" object; everything else is passed over.
class FactsReader {
 public:
  explicit FactsReader(LineFacts& facts) : f_(facts) {}

  bool null() { return put(Field::Null); }
  bool boolean(bool v) {
    if (target_) target_->number = v ? 1.0 : 0.0;
    return put(Field::Bool);
  }
  bool number_integer(Json::number_integer_t v) { return number(static_cast<double>(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(static_cast<double>(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return number(v); }
  bool string(Json::string_t& v) {
    if (target_) {
      target_->kind = Field::String;
      target_->object = false;
      target_->text = std::move(v);
    }
    target_ = nullptr;
    return true;
  }
  bool binary(Json::binary_t&) { return put(Field::Other); }
  bool start_object(std::size_t) {
    ++depth_;
    if (depth_ == 1) {
      f_.object = true;
    } else if (depth_ == 2 && target_ == &f_.snap) {
      snap_open_ = true;
      f_.snap.kind = Field::Other;
      f_.snap.object = true;
    } else if (target_) {
      target_->kind = Field::Other;
      target_->object = true;
    }
    target_ = nullptr;
    return true;
  }
  bool key(Json::string_t& k) {
    if (depth_ == 1) {
      target_ = f_.top(k);
    } else if (depth_ == 2 && snap_open_) {
      target_ = f_.in_snap(k);
    } else {
      target_ = nullptr;
    }
    return true;
  }
  bool end_object() {
    if (depth_ == 2) snap_open_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    ++depth_;
    return put(Field::Other);
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool put(Field::Kind kind) {
    if (target_) {
      target_->kind = kind;
      target_->object = false;
    }
    target_ = nullptr;
    return true;
  }
  bool number(double v) {
    if (target_) {
      target_->kind = Field::Number;
      target_->object = false;
      target_->number = v;
    }
    target_ = nullptr;
    return true;
  }

  LineFacts& f_;
  int depth_ = 0;
  bool snap_open_ = false;
  Field* target_ = nullptr;
};

// The same facts from a parsed value (lines the fast reader refuses: NaN or
// Infinity in a feature list).
Field field_of(const Json& value) {
  Field f;
  if (value.is_null()) {
    f.kind = Field::Null;
  } else if (value.is_number()) {
    f.kind = Field::Number;
    f.number = value.get<double>();
  } else if (value.is_string()) {
    f.kind = Field::String;
    f.text = value.get<std::string>();
  } else if (value.is_boolean()) {
    f.kind = Field::Bool;
    f.number = value.get<bool>() ? 1.0 : 0.0;
  } else {
    f.kind = Field::Other;
    f.object = value.is_object();
  }
  return f;
}

LineFacts facts_of(const Json& value) {
  LineFacts f;
  if (!value.is_object()) return f;
  f.object = true;
  for (const auto& [key, member] : value.items()) {
    if (Field* slot = f.top(key)) *slot = field_of(member);
  }
  if (const auto snap = value.find("snap"); snap != value.end() && snap->is_object()) {
    for (const auto& [key, member] : snap->items()) {
      if (Field* slot = f.in_snap(key)) *slot = field_of(member);
    }
  }
  return f;
}

// The members of a line as simdjson's document gives them, the same facts
// the event reader collects: a member's last occurrence counts, and only the
// members of the "snap" object are looked into.
void put_element(Field& f, simdjson::dom::element value) {
  using simdjson::dom::element_type;
  f.object = false;
  switch (value.type()) {
    case element_type::NULL_VALUE:
      f.kind = Field::Null;
      break;
    case element_type::INT64:
      f.kind = Field::Number;
      f.number = static_cast<double>(value.get_int64().value_unsafe());
      break;
    case element_type::UINT64:
      f.kind = Field::Number;
      f.number = static_cast<double>(value.get_uint64().value_unsafe());
      break;
    case element_type::DOUBLE:
      f.kind = Field::Number;
      f.number = value.get_double().value_unsafe();
      break;
    case element_type::STRING:
      f.kind = Field::String;
      f.text = value.get_string().value_unsafe();
      break;
    case element_type::OBJECT:
      f.kind = Field::Other;
      f.object = true;
      break;
    case element_type::BOOL:
      f.kind = Field::Bool;
      f.number = value.get_bool().value_unsafe() ? 1.0 : 0.0;
      break;
    case element_type::ARRAY:
      f.kind = Field::Other;
      break;
  }
}

}  // namespace

// A line with simdjson when it can: the journal's lines are the bulk of a
// reader's time, and nlohmann's lexer builds a string for every key and
// value.
bool read_facts_fast(simdjson::dom::parser& parser, std::string_view line, LineFacts& facts) {
  simdjson::dom::element doc;
  if (parser.parse(line.data(), line.size(), false).get(doc) != simdjson::SUCCESS) return false;
  simdjson::dom::object top;
  if (doc.get_object().get(top) != simdjson::SUCCESS) return true;  // not an object: no facts
  facts.object = true;
  for (const simdjson::dom::key_value_pair member : top) {
    Field* slot = facts.top(member.key);
    if (!slot) continue;
    put_element(*slot, member.value);
    if (slot != &facts.snap || !slot->object) continue;
    simdjson::dom::object snap;
    if (member.value.get_object().get(snap) != simdjson::SUCCESS) continue;
    for (const simdjson::dom::key_value_pair inner : snap) {
      if (Field* snap_slot = facts.in_snap(inner.key)) put_element(*snap_slot, inner.value);
    }
  }
  return true;
}

LineFacts read_facts(std::string_view line) {
  LineFacts facts;
  FactsReader reader(facts);
  if (Json::sax_parse(line.begin(), line.end(), &reader)) return facts;
  try {
    return facts_of(parse_json(line));
  } catch (const JsonParseError&) {
    return LineFacts{};  // a torn line
  }
}

const LineFacts& line_facts(simdjson::dom::parser& parser, std::string_view line, LineFacts& scratch) {
  scratch.reset();
  if (read_facts_fast(parser, line, scratch)) return scratch;
  scratch = read_facts(line);
  return scratch;
}

}  // namespace coinwick::journal
