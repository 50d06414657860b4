#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace coinwick::test {
namespace {

using namespace coinwick::platform;

TEST(ScanKey, KnownNamesGiveSetOneScanCodes) {
  struct Case {
    const char* name;
    std::uint16_t code;
    bool extended;
  };
  const Case cases[] = {
      {"esc", 0x01, false},    {"escape", 0x01, false}, {"1", 0x02, false},
      {"0", 0x0B, false},      {"a", 0x1E, false},      {"f", 0x21, false},
      {"v", 0x2F, false},      {"z", 0x2C, false},      {"q", 0x10, false},
      {"m", 0x32, false},      {"enter", 0x1C, false},  {"space", 0x39, false},
      {"backspace", 0x0E, false}, {"tab", 0x0F, false}, {"ctrl", 0x1D, false},
      {"shift", 0x2A, false},  {"alt", 0x38, false},    {"f1", 0x3B, false},
      {"f10", 0x44, false},    {"f11", 0x57, false},    {"f12", 0x58, false},
      {"-", 12, false},        {"=", 13, false},        {"[", 26, false},
      {"]", 27, false},        {";", 39, false},        {"'", 40, false},
      {"`", 41, false},        {"\\", 43, false},       {",", 51, false},
      {".", 52, false},        {"/", 53, false},        {"home", 71, true},
      {"end", 79, true},       {"delete", 83, true},    {"insert", 0x52, true},
      {"up", 0x48, true},      {"down", 0x50, true},    {"left", 0x4B, true},
      {"right", 0x4D, true},   {"pageup", 0x49, true},  {"pgup", 0x49, true},
      {"pagedown", 0x51, true}, {"pgdn", 0x51, true},
  };
  for (const auto& c : cases) {
    auto k = scan_key(c.name);
    ASSERT_TRUE(k.has_value()) << c.name;
    EXPECT_EQ(k->scan_code, c.code) << c.name;
    EXPECT_EQ(k->extended, c.extended) << c.name;
  }
}

TEST(ScanKey, EveryLetterAndDigitHasADistinctCode) {
  std::set<std::uint16_t> codes;
  for (char c = 'a'; c <= 'z'; ++c) {
    auto k = scan_key(std::string(1, c));
    ASSERT_TRUE(k) << c;
    codes.insert(k->scan_code);
  }
  for (char c = '0'; c <= '9'; ++c) {
    auto k = scan_key(std::string(1, c));
    ASSERT_TRUE(k) << c;
    codes.insert(k->scan_code);
  }
  EXPECT_EQ(codes.size(), 36u);
}

TEST(ScanKey, UnknownAndUpperCaseNamesAreRefused) {
  for (const char* name : {"", "A", "Enter", "F1", "f13", "numlock", " a", "return"}) {
    EXPECT_FALSE(scan_key(name).has_value()) << name;
  }
}

TEST(VirtualKeyFromName, IgnoresCaseAndBlanks) {
  struct Case {
    const char* name;
    VirtualKey key;
  };
  const Case cases[] = {
      {"F8", VirtualKey::F8},           {"f1", VirtualKey::F1},
      {"F12", VirtualKey::F12},         {"Insert", VirtualKey::Insert},
      {"PAUSE", VirtualKey::Pause},     {"Scroll Lock", VirtualKey::ScrollLock},
      {"scroll lock", VirtualKey::ScrollLock}, {"ScrollLock", VirtualKey::ScrollLock},
      {"Page Up", VirtualKey::PageUp},  {"PageUp", VirtualKey::PageUp},
      {"page down", VirtualKey::PageDown}, {" f 6 ", VirtualKey::F6},
  };
  for (const auto& c : cases) {
    auto k = virtual_key_from_name(c.name);
    ASSERT_TRUE(k.has_value()) << c.name;
    EXPECT_EQ(*k, c.key) << c.name;
  }
  for (const char* name : {"", "F13", "F0", "Home", "Esc", "Scroll_Lock", "PgUp"}) {
    EXPECT_FALSE(virtual_key_from_name(name).has_value()) << name;
  }
}

// Records the key events sent to it.
struct KeyRecorder : InputSink {
  std::vector<std::pair<std::uint16_t, unsigned>> events;
  void key_event(std::uint16_t scan_code, unsigned flags) override { events.emplace_back(scan_code, flags); }
  void mouse_move(Point) override {}
  void mouse_button(MouseButton, bool) override {}
  Point cursor_position() const override { return {}; }
};

TEST(SendNamedKey, SendsTheTablesScanCodeAndFlagsOrNothing) {
  struct Case {
    const char* name;
    bool down;
    std::vector<std::pair<std::uint16_t, unsigned>> sent;  // empty: the name is refused
  };
  const Case cases[] = {
      {.name = "a", .down = true, .sent = {{0x1E, KEY_SCANCODE}}},
      {.name = "shift", .down = false, .sent = {{0x2A, KEY_SCANCODE | KEY_UP}}},
      {.name = "end", .down = false, .sent = {{0x4F, KEY_SCANCODE | KEY_EXTENDED | KEY_UP}}},
      {.name = "delete", .down = true, .sent = {{0x53, KEY_SCANCODE | KEY_EXTENDED}}},
      {.name = "Shift", .down = false, .sent = {}},
      {.name = "", .down = true, .sent = {}},
  };
  for (const auto& c : cases) {
    KeyRecorder sink;
    EXPECT_EQ(send_named_key(sink, c.name, c.down), !c.sent.empty()) << c.name;
    EXPECT_EQ(sink.events, c.sent) << c.name;
  }
}

TEST(MouseButtonNames, OneNameEachWayAndNoOther) {
  const std::pair<MouseButton, const char*> names[] = {
      {MouseButton::Left, "left"}, {MouseButton::Right, "right"}, {MouseButton::Middle, "middle"}};
  for (const auto& [button, name] : names) {
    EXPECT_STREQ(to_text(button), name);
    EXPECT_EQ(mouse_button_named(name), button) << name;
  }
  for (const char* name : {"", "Left", "RIGHT", "middle ", "button1"}) {
    EXPECT_FALSE(mouse_button_named(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace coinwick::test
