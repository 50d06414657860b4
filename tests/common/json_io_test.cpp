#include "common/json_io.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/files.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;

// Expected texts below are what the files' original writer (json.dumps with
// the same options) produces for the same document.
const char* kDoc =
    R"J({"b": 1, "a": [1, 2.0, {"x": null, "y": true}], "e": {}, "l": [],)J"
    R"J( "s": "\u00e9\ud83d\ude00\n\t\u0000\u007f\"\\/", "f": 1e-05, "n": -0.0})J";

TEST(JsonIo, LayoutsMatchTheOriginalWriter) {
  Json doc = parse_json(kDoc);
  const std::string s_ascii = R"J("\u00e9\ud83d\ude00\n\t\u0000\u007f\"\\/")J";
  struct Case {
    JsonStyle style;
    std::string want;
  };
  const Case cases[] = {
      {JsonStyle::indent2_ascii(),
       "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2.0,\n    {\n      \"x\": null,\n      \"y\": true\n    }\n  ],\n"
       "  \"e\": {},\n  \"l\": [],\n  \"s\": " + s_ascii + ",\n  \"f\": 1e-05,\n  \"n\": -0.0\n}"},
      {JsonStyle::indent1(),
       "{\n \"b\": 1,\n \"a\": [\n  1,\n  2.0,\n  {\n   \"x\": null,\n   \"y\": true\n  }\n ],\n"
       " \"e\": {},\n \"l\": [],\n \"s\": " + s_ascii + ",\n \"f\": 1e-05,\n \"n\": -0.0\n}"},
      {JsonStyle::one_line(),
       "{\"b\": 1, \"a\": [1, 2.0, {\"x\": null, \"y\": true}], \"e\": {}, \"l\": [], \"s\": " + s_ascii +
           ", \"f\": 1e-05, \"n\": -0.0}"},
      {JsonStyle{-1, true, false, false, true},
       "{\"b\":1,\"a\":[1,2.0,{\"x\":null,\"y\":true}],\"e\":{},\"l\":[],\"s\":" + s_ascii + ",\"f\":1e-05,\"n\":-0.0}"},
      {JsonStyle{2, true, true, false, false},
       "{\n  \"a\": [\n    1,\n    2.0,\n    {\n      \"x\": null,\n      \"y\": true\n    }\n  ],\n  \"b\": 1,\n"
       "  \"e\": {},\n  \"f\": 1e-05,\n  \"l\": [],\n  \"n\": -0.0,\n  \"s\": " + s_ascii + "\n}"},
      {JsonStyle::indent2_utf8(),
       "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2.0,\n    {\n      \"x\": null,\n      \"y\": true\n    }\n  ],\n"
       "  \"e\": {},\n  \"l\": [],\n  \"s\": \"\xc3\xa9\xf0\x9f\x98\x80\\n\\t\\u0000\x7f\\\"\\\\/\",\n"
       "  \"f\": 1e-05,\n  \"n\": -0.0\n}\n"},
      {JsonStyle{0, true, false, false, false}, "[\n1,\n[]\n]"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Json& value = i + 1 == std::size(cases) ? Json::parse("[1, []]") : doc;
    EXPECT_EQ(dump_json(value, cases[i].style), cases[i].want) << "case " << i;
  }
}

TEST(JsonIo, FloatsAreWrittenInShortestRoundTripForm) {
  Json doc = Json::array({20.0, 0.45, 1e-05, 0.0001, 1e15, 1e16, -0.0, 5e-324, 1.7976931348623157e308, 3,
                          INT64_MIN, UINT64_MAX, NAN, INFINITY, -INFINITY});
  const std::string text = dump_json(doc);
  EXPECT_EQ(text,
            "[20.0, 0.45, 1e-05, 0.0001, 1000000000000000.0, 1e+16, -0.0, 5e-324, 1.7976931348623157e+308, 3, "
            "-9223372036854775808, 18446744073709551615, NaN, Infinity, -Infinity]");
  // What the writer writes, the reader reads back, kind and value alike.
  Json back = parse_json(text);
  ASSERT_EQ(back.size(), doc.size());
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(back[i].is_number_float(), doc[i].is_number_float()) << i;
    EXPECT_EQ(back[i], doc[i]) << i;
  }
  EXPECT_TRUE(std::signbit(back[6].get<double>()));
  EXPECT_TRUE(std::isnan(back[12].get<double>()));
  EXPECT_EQ(back[13].get<double>(), INFINITY);
  EXPECT_EQ(back[14].get<double>(), -INFINITY);
  // The special names inside strings and keys stay text.
  Json mixed = parse_json(R"({"NaN": "Infinity", "v": [NaN, 1.5, -Infinity, 2], "w": 0.5})");
  EXPECT_EQ(dump_json(mixed), R"({"NaN": "Infinity", "v": [NaN, 1.5, -Infinity, 2], "w": 0.5})");
}

TEST(JsonIo, MemberOrderAndNumberKindsAreKept) {
  Json doc = parse_json(R"({"b": 1, "a": 1.0, "c": {"z": 0, "y": 0}})");
  doc["b"] = 5;
  doc["d"] = 2.5;
  doc["c"]["x"] = nullptr;
  EXPECT_EQ(dump_json(doc), R"({"b": 5, "a": 1.0, "c": {"z": 0, "y": 0, "x": null}, "d": 2.5})");
  // A repeated key keeps its first place and its last value.
  EXPECT_EQ(dump_json(parse_json(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");
}

TEST(JsonIo, InvalidUtf8IsWrittenWithReplacementCharacters) {
  Json doc = {{"name", "ok\xff" "x\xe2\x82" "y\xc3"}, {"k\xed\xa0\x80", 1}};
  EXPECT_EQ(dump_json(doc), R"({"name": "ok\ufffdx\ufffdy\ufffd", "k\ufffd\ufffd\ufffd": 1})");
  EXPECT_EQ(dump_json(Json("a\xff"), JsonStyle::indent2_utf8()), "\"a\xef\xbf\xbd\"\n");

  // A bad string must not break this save or the ones after it.
  fs::path dir = fs::temp_directory_path() / ("cw_json_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "state.json";
  EXPECT_NO_THROW(write_json_file(file, doc, JsonStyle::indent2_ascii()));
  doc["other"] = "fine";
  EXPECT_NO_THROW(write_json_file(file, doc, JsonStyle::indent2_ascii()));
  Json back = read_json_file(file);
  EXPECT_EQ(back["name"], "ok\xef\xbf\xbdx\xef\xbf\xbdy\xef\xbf\xbd");
  EXPECT_EQ(back["other"], "fine");
  fs::remove_all(dir);
}

TEST(JsonIo, ParseErrorsCarryLineAndColumn) {
  struct Case {
    std::string text;
    int line, column;
    const char* contains;
  };
  const Case cases[] = {
      {"", 1, 1, "unexpected end of input"},
      {"{\"a\":1,}", 1, 8, "line 1 column 8 (char 7)"},
      {"[1,\n 2 x]", 2, 4, "line 2 column 4"},
      {"[\"\xc3\xa9\", x]", 1, 7, "(char 6)"},
      {"\xef\xbb\xbf{}", 1, 1, "byte-order mark"},
      {"{\"a\": \"\xff\"}", 1, 8, "UTF-8"},
      {"{} x", 1, 4, "line 1 column 4"},
      {"[1e999]", 1, 6, "overflow"},
      {"[nan]", 1, 3, "invalid literal"},
      {"[-NaN]", 1, 3, "line 1 column 3"},
      {"[1NaN]", 1, 3, "line 1 column 3"},
      {"[NaN1]", 1, 2, "line 1 column 2"},
      {"[2, Infinity0]", 1, 5, "line 1 column 5"},
      {std::string(1001, '['), 1, 1001, "too deeply nested"},
  };
  for (const auto& c : cases) {
    try {
      parse_json(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const JsonParseError& e) {
      EXPECT_EQ(e.line, c.line) << c.text << " -> " << e.what();
      EXPECT_EQ(e.column, c.column) << c.text << " -> " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.contains), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(parse_json(std::string(1000, '[') + std::string(1000, ']')).size(), 1u);
}

TEST(JsonIo, FileErrorsNameTheFile) {
  fs::path missing = fs::temp_directory_path() / "cw_json_missing" / "config.json";
  try {
    read_json_file(missing);
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + missing.string() + "'");
  }
  EXPECT_THROW(write_json_file(missing, Json::object(), JsonStyle::indent2_ascii()), IoError);
}

}  // namespace
}  // namespace coinwick::test
