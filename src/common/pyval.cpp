#include "common/pyval.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "common/text.h"

namespace coinwick::pyval {

namespace {

using text::trim_ascii;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Copies a run of digits that may hold single underscores between digits.
// Returns the number of characters consumed, or npos when an underscore is
// misplaced.
size_t take_digits(std::string_view text, size_t pos, std::string& out) {
  size_t start = pos;
  while (pos < text.size()) {
    char c = text[pos];
    if (is_digit(c)) {
      out += c;
      ++pos;
    } else if (c == '_' && pos > start && is_digit(text[pos - 1]) && pos + 1 < text.size() &&
               is_digit(text[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return pos - start;
}

constexpr double kTwo63 = 9223372036854775808.0;

bool whole_in_int64(double v) { return std::isfinite(v) && v == std::trunc(v) && v >= -kTwo63 && v < kTwo63; }


}  // namespace

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;  // NaN is true, as in the files' origin
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
  }
  return true;
}

std::optional<int64_t> parse_int(std::string_view text) {
  text = trim_ascii(text);
  std::string clean;
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    if (text[pos] == '-') clean += '-';
    ++pos;
  }
  size_t used = take_digits(text, pos, clean);
  if (used == 0 || pos + used != text.size()) return std::nullopt;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), out);
  if (ec != std::errc() || end != clean.data() + clean.size()) return std::nullopt;
  return out;
}

std::optional<double> parse_float(std::string_view text) {
  text = trim_ascii(text);
  std::string clean;
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    if (negative) clean += '-';
    ++pos;
  }
  size_t int_digits = take_digits(text, pos, clean);
  pos += int_digits;
  size_t frac_digits = 0;
  if (pos < text.size() && text[pos] == '.') {
    clean += '.';
    ++pos;
    frac_digits = take_digits(text, pos, clean);
    pos += frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    clean += 'e';
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) clean += text[pos++];
    size_t exp_digits = take_digits(text, pos, clean);
    if (exp_digits == 0) return std::nullopt;
    pos += exp_digits;
  }
  if (pos != text.size()) return std::nullopt;

  double out = 0.0;
  auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), out);
  if (end != clean.data() + clean.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Either too large (refused, it would be infinite) or too small (reads
    // as zero). strtod tells the two apart, in the "C" locale so that a
    // program locale with a decimal comma cannot misread the point.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    double approx = c_locale ? strtod_l(clean.c_str(), nullptr, c_locale) : std::strtod(clean.c_str(), nullptr);
    if (std::isinf(approx) || std::fabs(approx) >= 1.0) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::optional<double> as_float(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
      return static_cast<double>(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get<uint64_t>());
    case Json::value_t::number_float: {
      double v = value.get<double>();
      if (!std::isfinite(v)) return std::nullopt;
      return v;
    }
    case Json::value_t::string:
      return parse_float(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<int64_t> as_int(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      uint64_t v = value.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(v);
    }
    case Json::value_t::number_float: {
      double v = value.get<double>();
      if (!whole_in_int64(v)) return std::nullopt;
      return static_cast<int64_t>(v);
    }
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      if (auto i = parse_int(s)) return i;
      auto f = parse_float(s);
      if (!f || !whole_in_int64(*f)) return std::nullopt;
      return static_cast<int64_t>(*f);
    }
    default:
      return std::nullopt;
  }
}

std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

  // Shortest round-trip digits, then laid out the way the dynamic language's
  // repr does: positional for decimal exponents -4..15, scientific otherwise.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(epos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  int point = exponent + 1;  // digits before the decimal point
  int ndigits = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= ndigits) {
    out += digits;
    out.append(static_cast<size_t>(point - ndigits), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
  return out;
}

namespace {

// Decodes UTF-8 for quoting; a bad byte stands for itself as U+DC80..U+DCFF,
// the way the files' origin language keeps undecodable bytes.
std::u32string decode_for_repr(std::string_view s) {
  std::u32string out;
  size_t len = 0;
  for (size_t i = 0; i < s.size(); i += len) {
    auto raw = static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(s[i]));
    out += text::decode_utf8_at(s, i, len).value_or(raw);
  }
  return out;
}

// What the files' origin language counts as printable: everything but
// controls, format characters, surrogates, private-use and unassigned code
// points, and separators other than the plain space.
bool printable(char32_t c) {
  if (c == U' ') return true;
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string escape_in_quotes(std::u32string_view cps, char quote) {
  std::string out(1, quote);
  for (char32_t c : cps) {
    if (c == static_cast<char32_t>(quote) || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (printable(c)) {
      text::append_utf8(out, c);
    } else if (c < 0x100) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
    }
  }
  out += quote;
  return out;
}

}  // namespace

std::string repr(std::string_view text) {
  std::u32string cps = decode_for_repr(text);
  bool has_single = cps.find(U'\'') != std::u32string::npos;
  bool has_double = cps.find(U'"') != std::u32string::npos;
  return escape_in_quotes(cps, has_single && !has_double ? '"' : '\'');
}

std::string repr(const std::string& text) { return repr(std::string_view(text)); }
std::string repr(const char* text) { return repr(std::string_view(text)); }

std::string repr(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return float_text(value.get<double>());
    case Json::value_t::string:
      return repr(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += repr(item);
      }
      return out + "]";
    }
    case Json::value_t::binary: {
      std::string out = "[";
      bool first = true;
      for (auto byte : value.get_binary()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(byte);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += repr(std::string_view(key));
        out += ": ";
        out += repr(item);
      }
      return out + "}";
    }
  }
  return "None";
}

double round_half_even(double value) {
  // nearbyint rounds in the current mode, which the program leaves at
  // round-to-nearest-even; std::round would round halves away from zero.
  return std::nearbyint(value);
}

int64_t round_half_even_int(double value) {
  if (std::isnan(value)) return 0;
  double r = round_half_even(value);
  if (r >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (r < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int64_t floor_div(int64_t a, int64_t b) {
  if (b == 0) throw std::domain_error("integer division or modulo by zero");
  if (b == -1) {
    if (a == std::numeric_limits<int64_t>::min()) throw std::overflow_error("integer division overflows");
    return -a;
  }
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floor_mod(int64_t a, int64_t b) {
  if (b == 0) throw std::domain_error("integer division or modulo by zero");
  if (b == -1) return 0;
  int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

double floor_mod(double a, double b) {
  if (b == 0.0) throw std::domain_error("float modulo by zero");
  double r = std::fmod(a, b);
  if (r != 0.0) {
    if ((b < 0) != (r < 0)) r += b;
  } else {
    r = std::copysign(0.0, b);
  }
  return r;
}

}  // namespace coinwick::pyval
