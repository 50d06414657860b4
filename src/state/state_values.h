#pragma once
// Lenient reading of stored values and strict conversion of arguments, shared
// by the store's source files. Stored values are taken as they stand, so a
// hand-edited file may hold anything: readers fall back to the documented
// default rather than fail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_io.h"

namespace coinwick::state_values {

// The member `key` of an object, or nullptr (also when `obj` is no object).
const Json* member(const Json& obj, const char* key);
const Json* member(const Json& obj, const std::string& key);

// A stored number (bools and number text too), else nullopt.
std::optional<double> number(const Json* value);
// A stored number cut toward zero to a whole number, else nullopt.
std::optional<int64_t> whole(const Json* value);
// The whole numbers of a list (none for anything else).
std::vector<int64_t> whole_list(const Json* value);
double number_or(const Json* value, double fallback);
int64_t whole_or(const Json* value, int64_t fallback);
// True only for a JSON true: absent, null or any other kind is false.
bool is_true(const Json* value);
// Whether a stored order record has this name, side and price, as the
// record's reading takes them, without reading the rest of it: a record
// of another order (or none that reads) is passed over at the cost of
// three lookups.
bool record_is(const Json& record, const std::string& name, const std::string& side, int64_t price);
// A stored text, else nullopt.
std::optional<std::string> text(const Json* value);
// A stored text, or the JSON text of any other value.
std::string as_text(const Json& value);

// An argument cut toward zero to a whole number. Throws std::invalid_argument
// for NaN, infinities and values beyond 64 bits: such a count or price is a
// caller's bug and must not reach the file.
int64_t to_whole(double value, const char* what);
// An argument stored as a fractional number; the same refusals.
double to_number(double value, const char* what);

// Whether two values would be written alike: the same types all the way
// down (5 and 5.0 differ, as they do in the file), objects with the same
// keys in the same order.
bool same_value(const Json& a, const Json& b);

// Whether `list` (an array) holds the text `item`.
bool contains_text(const Json& list, const std::string& item);

// Marks a stored order (a watch entry or a placement note) as held among
// the live orders of `ids`, or clears the mark. nullopt when the record
// already stood so; else whether it was held before.
std::optional<bool> set_held_mark(Json& record, bool held, const std::vector<int64_t>& ids);
// Adds to the record's "held_made" each (id, creation second) whose id it
// does not hold yet; true when it grew.
bool add_held_made(Json& record, const std::vector<std::pair<int64_t, double>>& made);

}  // namespace coinwick::state_values
