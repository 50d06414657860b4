#include "common/json_io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "common/files.h"
#include "common/pyval.h"
#include "common/text.h"

namespace coinwick {

namespace {

// Deeper documents are refused so that writing them back cannot exhaust the
// stack; the files' origin language stops at about the same depth.
constexpr int kMaxDepth = 1000;

// 1-based line and column and 0-based character index of a byte offset,
// counting characters, not bytes.
struct TextPosition {
  int line = 1;
  int column = 1;
  long chars = 0;
};

TextPosition position_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  TextPosition pos;
  for (size_t i = 0; i < offset; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of a character
    ++pos.chars;
    if (c == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

[[noreturn]] void throw_parse_error(std::string_view text, size_t offset, const std::string& what) {
  TextPosition pos = position_of(text, offset);
  throw JsonParseError(fmt::format("{}: line {} column {} (char {})", what, pos.line, pos.column, pos.chars),
                       pos.line, pos.column);
}

// The library's message without its own prefix and position.
std::string describe(const std::string& what) {
  std::string_view s = what;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find("] ");
    if (close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  if (s.rfind("parse error", 0) == 0) {
    size_t colon = s.find(": ");
    if (colon != std::string_view::npos) s.remove_prefix(colon + 2);
  }
  return std::string(s);
}

// The files may hold NaN, Infinity and -Infinity (the writer below produces
// them, as the files' origin did). The library's reader does not accept
// them, so they are swapped for number texts of the same length, which
// keeps error positions right, and put back by number index while the tree
// is built.
struct Prescan {
  std::string patched;                             // empty: the text needs no change
  std::vector<std::pair<size_t, double>> specials;  // (number index, value)
  size_t too_deep_at = std::string::npos;           // offset of the first over-deep bracket
};

Prescan prescan(std::string_view text) {
  Prescan out;
  size_t number_index = 0;
  int depth = 0;
  auto replace = [&](size_t at, std::string_view with, double value) {
    if (out.patched.empty()) out.patched.assign(text);
    out.patched.replace(at, with.size(), with);
    out.specials.emplace_back(number_index, value);
  };
  // Only a whole token is swapped: "1NaN" or "NaN1" must stay invalid
  // rather than turn into a number.
  auto stands_alone = [&](size_t at, size_t len) {
    auto boundary = [](char ch) {
      return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ',' || ch == ':' || ch == '[' ||
             ch == ']' || ch == '{' || ch == '}';
    };
    return (at == 0 || boundary(text[at - 1])) && (at + len == text.size() || boundary(text[at + len]));
  };
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '"') {
      ++i;
      while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth && out.too_deep_at == std::string::npos) out.too_deep_at = i;
      ++i;
    } else if (c == ']' || c == '}') {
      --depth;
      ++i;
    } else if (c == '-' && text.substr(i + 1, 8) == "Infinity" && stands_alone(i, 9)) {
      replace(i, "-0.000000", -INFINITY);
      ++number_index;
      i += 9;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      ++i;
      while (i < n && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == 'e' ||
                       text[i] == 'E' || text[i] == '+' || text[i] == '-'))
        ++i;
      ++number_index;
    } else if (text.substr(i, 3) == "NaN" && stands_alone(i, 3)) {
      replace(i, "0.0", NAN);
      ++number_index;
      i += 3;
    } else if (text.substr(i, 8) == "Infinity" && stands_alone(i, 8)) {
      replace(i, "0.000000", INFINITY);
      ++number_index;
      i += 8;
    } else {
      ++i;
    }
  }
  return out;
}

class TreeBuilder {
 public:
  TreeBuilder(Json& root, const Prescan& scan) : dom_(root, false), scan_(scan) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return ++numbers_, dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return ++numbers_, dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    if (next_special_ < scan_.specials.size() && scan_.specials[next_special_].first == numbers_) {
      v = scan_.specials[next_special_++].second;
    }
    ++numbers_;
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t len) { return deeper() && dom_.start_object(len); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool end_object() { return --depth_, dom_.end_object(); }
  bool start_array(std::size_t len) { return deeper() && dom_.start_array(len); }
  bool end_array() { return --depth_, dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = true;
    error_offset_ = position > 0 ? position - 1 : 0;
    error_text_ = describe(ex.what());
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool error() const { return error_; }
  size_t error_offset() const { return error_offset_; }
  const std::string& error_text() const { return error_text_; }

 private:
  bool deeper() {
    if (++depth_ > kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  const Prescan& scan_;
  size_t numbers_ = 0;
  size_t next_special_ = 0;
  int depth_ = 0;
  bool too_deep_ = false;
  bool error_ = false;
  size_t error_offset_ = 0;
  std::string error_text_;
};

// ---- writing ----

void append_u_escape(std::string& out, unsigned unit) { out += fmt::format("\\u{:04x}", unit); }

// Decodes one character at s[i]; a bad sequence (its longest valid-looking
// prefix, at least one byte) gives U+FFFD, as the usual decoders replace it.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return 0xFFFD;
  }
  ++i;
  for (int k = 1; k < len; ++k) {
    if (i >= s.size()) return 0xFFFD;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return 0xFFFD;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Printable ASCII other than the quote and the backslash is written as
    // it is, a run at a time.
    size_t plain = i;
    while (plain < s.size()) {
      const auto c = static_cast<unsigned char>(s[plain]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(s, i, plain - i);
      i = plain;
      continue;
    }
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      default: break;
    }
    if (cp < 0x20 || (ensure_ascii && cp == 0x7F)) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else if (cp < 0x80 || !ensure_ascii) {
      text::append_utf8(out, cp);
    } else if (cp < 0x10000) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else {
      char32_t v = cp - 0x10000;
      append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  out += '"';
}

void write_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "Infinity" : "-Infinity";
  } else {
    out += pyval::float_text(v);
  }
}

class Writer {
 public:
  Writer(const JsonStyle& style, std::string& out)
      : style_(style), out_(out), key_sep_(style.compact ? ":" : ": ") {
    if (style.indent >= 0)
      item_sep_ = ",";
    else
      item_sep_ = style.compact ? "," : ", ";
  }

  using Rendered = std::function<const std::string*(const std::string& key)>;

  void value(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out_ += "null";
        return;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_integer:
        append_integer(v.get<int64_t>());
        return;
      case Json::value_t::number_unsigned:
        append_integer(v.get<uint64_t>());
        return;
      case Json::value_t::number_float:
        write_float(out_, v.get<double>());
        return;
      case Json::value_t::string:
        write_string(out_, v.get_ref<const std::string&>(), style_.ensure_ascii);
        return;
      case Json::value_t::binary: {
        Json bytes = Json::array();
        for (auto b : v.get_binary()) bytes.push_back(b);
        value(bytes, level);
        return;
      }
      case Json::value_t::array:
        array(v, level);
        return;
      case Json::value_t::object:
        object(v, level);
        return;
    }
  }

  void object_of_members(const Json& v, const Rendered& rendered) {
    if (!v.is_object()) return value(v, 0);
    object(v, 0, rendered);
  }

 private:
  // The digits as std::to_string gives them, without a string of their own.
  template <typename Integer>
  void append_integer(Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
  }

  void newline(int level) {
    if (style_.indent < 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(style_.indent) * static_cast<size_t>(level), ' ');
  }

  void array(const Json& v, int level) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out_ += item_sep_;
      first = false;
      newline(level + 1);
      value(item, level + 1);
    }
    newline(level);
    out_ += ']';
  }

  void object(const Json& v, int level, const Rendered& rendered = {}) {
    const auto& members = v.get_ref<const Json::object_t&>();
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    std::vector<const Json::object_t::value_type*> order;
    order.reserve(members.size());
    for (const auto& m : members) order.push_back(&m);
    if (style_.sort_keys) {
      std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto* m : order) {
      if (!first) out_ += item_sep_;
      first = false;
      newline(level + 1);
      write_string(out_, m->first, style_.ensure_ascii);
      out_ += key_sep_;
      if (const std::string* text = rendered ? rendered(m->first) : nullptr) {
        out_ += *text;
      } else {
        value(m->second, level + 1);
      }
    }
    newline(level);
    out_ += '}';
  }

  const JsonStyle& style_;
  std::string& out_;
  const char* key_sep_;
  const char* item_sep_;
};

}  // namespace

Json parse_json(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw JsonParseError("unexpected UTF-8 byte-order mark: line 1 column 1 (char 0)", 1, 1);
  }
  Prescan scan = prescan(text);
  std::string_view source = scan.patched.empty() ? text : std::string_view(scan.patched);
  Json root;
  TreeBuilder builder(root, scan);
  bool ok = false;
  try {
    ok = Json::sax_parse(source.begin(), source.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    throw_parse_error(text, 0, describe(e.what()));
  }
  if (builder.too_deep()) throw_parse_error(text, scan.too_deep_at, "too deeply nested");
  if (!ok || builder.error()) {
    throw_parse_error(text, builder.error_offset(),
                      builder.error_text().empty() ? "invalid JSON" : builder.error_text());
  }
  return root;
}

Json read_json_file(const std::filesystem::path& path) { return parse_json(read_file_or_throw(path)); }

std::string dump_json(const Json& value, const JsonStyle& style) {
  std::string out;
  Writer(style, out).value(value, 0);
  if (style.final_newline) out += '\n';
  return out;
}

std::string dump_json_object(const Json& object, const JsonStyle& style,
                             const std::function<const std::string*(const std::string& key)>& rendered) {
  std::string out;
  Writer(style, out).object_of_members(object, rendered);
  if (style.final_newline) out += '\n';
  return out;
}

std::string dump_json_member(const Json& value, const JsonStyle& style) {
  std::string out;
  Writer(style, out).value(value, 1);
  return out;
}

void write_json_file(const std::filesystem::path& path, const Json& value, const JsonStyle& style,
                     unsigned mode) {
  atomic_write(path, dump_json(value, style), mode);
}

}  // namespace coinwick
