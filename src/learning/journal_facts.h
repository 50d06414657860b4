#pragma once
// The order journal's lines as their readers take them in: a line's facts,
// read with simdjson where it can (the bulk of a journal), and by the
// slower road for what simdjson refuses (NaN in a feature list, integers
// beyond 64 bits, a torn line), which decides as a parse of the line does.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace coinwick::journal {

// What the readers of the order journal need of one of its lines. The
// journal is never pruned, so its lines are read straight into these facts
// instead of into JSON trees: the members of the top-level object and of
// its "snap" object that they read, and nothing else.
struct Field {
  enum Kind : std::uint8_t { Absent, Null, Number, String, Bool, Other };
  Kind kind = Absent;
  // An Other that is an object.
  bool object = false;
  double number = 0.0;  // a Number's value; a Bool's as 1 or 0
  std::string text;
};

constexpr std::array<std::string_view, 8> SNAP_KEYS = {"bid",         "ask",          "demand",      "supply",
                                                        "buy_sold_1d", "sell_sold_1d", "buy_sold_7d", "sell_sold_7d"};

struct LineFacts {
  bool object = false;
  Field name, side, price, qty, placed_at, first_placed_at, event, end_side, at, snap, item_id;
  std::array<Field, 8> snap_fields;

  Field* top(std::string_view key) {
    if (key == "name") return &name;
    if (key == "side") return &side;
    if (key == "price") return &price;
    if (key == "qty") return &qty;
    if (key == "placed_at") return &placed_at;
    if (key == "first_placed_at") return &first_placed_at;
    if (key == "event") return &event;
    if (key == "end_side") return &end_side;
    if (key == "at") return &at;
    if (key == "snap") return &snap;
    if (key == "item_id") return &item_id;
    return nullptr;
  }
  // Forgets the line's facts but keeps the texts' storage for the next line.
  void reset() {
    object = false;
    for (Field* f :
         {&name, &side, &price, &qty, &placed_at, &first_placed_at, &event, &end_side, &at, &snap, &item_id}) {
      f->kind = Field::Absent;
      f->object = false;
    }
    for (Field& f : snap_fields) {
      f.kind = Field::Absent;
      f.object = false;
    }
  }
  Field* in_snap(std::string_view key) {
    for (std::size_t i = 0; i < SNAP_KEYS.size(); ++i) {
      if (key == SNAP_KEYS[i]) return &snap_fields[i];
    }
    return nullptr;
  }
};

// Reads `line` into `facts` (reset first) with simdjson; false when it
// refuses the line. At least simdjson::SIMDJSON_PADDING readable bytes must
// follow the line in memory.
bool read_facts_fast(simdjson::dom::parser& parser, std::string_view line, LineFacts& facts);
// The facts of a line by the slower road: none (not an object) for a line
// that does not parse.
LineFacts read_facts(std::string_view line);
// The facts of a line: the fast road where it can, else the slower one.
// `scratch` keeps its texts' storage from one line to the next.
const LineFacts& line_facts(simdjson::dom::parser& parser, std::string_view line, LineFacts& scratch);

}  // namespace coinwick::journal
