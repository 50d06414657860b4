#include "tk_fixture.h"

namespace coinwick::test {

void TkTest::type(const std::string& entry, const std::string& text) {
  q({"focus", "-force", entry});
  tk_->update();
  for (unsigned char c : text) {
    std::string keysym;
    if (c == ' ') keysym = "space";
    else if (c == '[') keysym = "bracketleft";
    else if (c == ']') keysym = "bracketright";
    else if (c == '{') keysym = "braceleft";
    else if (c == '}') keysym = "braceright";
    else if (c == '$') keysym = "dollar";
    else if (c == '.') keysym = "period";
    else if (c == '-') keysym = "minus";
    else if (c == ';') keysym = "semicolon";
    else if (c == '"') keysym = "quotedbl";
    else if (c == '\\') keysym = "backslash";
    else if (c == ',') keysym = "comma";
    else if (c == '(') keysym = "parenleft";
    else if (c == ')') keysym = "parenright";
    else keysym = std::string(1, static_cast<char>(c));
    q({"event", "generate", entry, "<KeyPress>", "-keysym", keysym});
  }
  tk_->update();
}

std::vector<LabelSize> TkTest::shown_labels(const std::string& w) {
  std::vector<LabelSize> out;
  std::vector<std::string> todo{w};
  auto number = [this](std::initializer_list<tk::Value> words) {
    return static_cast<int>(tk_->call(std::vector<tk::Value>(words)).to_int());
  };
  while (!todo.empty()) {
    const std::string at = todo.back();
    todo.pop_back();
    for (const std::string& child : items({"winfo", "children", at})) todo.push_back(child);
    if (q({"winfo", "class", at}) != "Label" || !number({"winfo", "ismapped", at})) continue;
    const std::string text = q({at, "cget", "-text"});
    if (text.empty()) continue;
    const std::string top = q({"winfo", "toplevel", at});
    out.push_back({.path = at,
                   .text = text,
                   .requested = number({"winfo", "reqwidth", at}),
                   .shown = number({"winfo", "width", at}),
                   .right = number({"winfo", "rootx", at}) + number({"winfo", "width", at}),
                   .window_right = number({"winfo", "rootx", top}) + number({"winfo", "width", top})});
  }
  return out;
}

void TkTest::expect_labels_whole(const std::string& w) {
  for (const LabelSize& l : shown_labels(w)) {
    EXPECT_LE(l.requested, l.shown) << l.path << " \"" << l.text << "\" is cut";
    EXPECT_LE(l.right, l.window_right) << l.path << " \"" << l.text << "\" runs past the window's edge";
  }
}

TkTest::Box TkTest::expect_on_screen(const std::string& win) {
  const auto number = [this](std::initializer_list<tk::Value> words) {
    return static_cast<int>(tk_->call(std::vector<tk::Value>(words)).to_int());
  };
  const Box b{number({"winfo", "rootx", win}), number({"winfo", "rooty", win}), number({"winfo", "width", win}),
              number({"winfo", "height", win})};
  const int sw = number({"winfo", "screenwidth", win});
  const int sh = number({"winfo", "screenheight", win});
  EXPECT_GE(b.x, 0);
  EXPECT_GE(b.y, 0);
  EXPECT_LE(b.x + b.width, sw);
  EXPECT_LE(b.y + b.height + gui::TITLE_BAR_ALLOWANCE, sh) << b.height << " px high on a screen " << sh << " px high";
  return b;
}

std::filesystem::path test_output_dir() {
  std::filesystem::path dir = COINWICK_TEST_OUTPUT;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace coinwick::test

// Tcl, Tk, Xlib and fontconfig keep allocations for the process's life.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libtcl\nleak:libtk\nleak:libX11\nleak:libfontconfig\nleak:libXft\nleak:libxcb\nleak:libXrender\n";
}
