#include "tk_fixture.h"

#include "common/subprocess.h"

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
                   .requested_height = number({"winfo", "reqheight", at}),
                   .shown_height = number({"winfo", "height", at}),
                   .right = number({"winfo", "rootx", at}) + number({"winfo", "width", at}),
                   .window_right = number({"winfo", "rootx", top}) + number({"winfo", "width", top})});
  }
  return out;
}

void TkTest::expect_labels_whole(const std::string& w) {
  for (const LabelSize& l : shown_labels(w)) {
    EXPECT_LE(l.requested, l.shown) << l.path << " \"" << l.text << "\" is cut";
    EXPECT_LE(l.requested_height, l.shown_height) << l.path << " \"" << l.text << "\" is cut at its foot";
    EXPECT_LE(l.right, l.window_right) << l.path << " \"" << l.text << "\" runs past the window's edge";
  }
}

TkTest::Box TkTest::expect_on_screen(const std::string& win) {
  const auto number = [this](std::initializer_list<tk::Value> words) {
    return static_cast<int>(tk_->call(std::vector<tk::Value>(words)).to_int());
  };
  const Box b{number({"winfo", "rootx", win}), number({"winfo", "rooty", win}), number({"winfo", "width", win}),
              number({"winfo", "height", win})};
  const tk::Interp::Area area = tk_->work_area(win);
  EXPECT_GE(b.x, area.x);
  EXPECT_GE(b.y, area.y);
  EXPECT_LE(b.x + b.width, area.x + area.width);
  EXPECT_LE(b.y + b.height + gui::TITLE_BAR_ALLOWANCE, area.y + area.height)
      << b.height << " px high in a work area " << area.height << " px high";
  return b;
}

bool TkTest::in_view(const std::string& widget, const std::string& view) {
  const auto number = [this](std::initializer_list<tk::Value> words) {
    return static_cast<int>(tk_->call(std::vector<tk::Value>(words)).to_int());
  };
  const int top = number({"winfo", "rooty", widget});
  const int view_top = number({"winfo", "rooty", view});
  return number({"winfo", "ismapped", widget}) && top >= view_top &&
         top + number({"winfo", "height", widget}) <= view_top + number({"winfo", "height", view});
}

std::filesystem::path TkTest::shot_path(const std::string& stem) {
  const char* bar = std::getenv("COINWICK_TEST_TASKBAR");
  return test_output_dir() / (stem + "_" + q({"winfo", "screenwidth", "."}) + "x" + q({"winfo", "screenheight", "."}) +
                              (bar != nullptr && *bar != '\0' ? "_taskbar" : "") + ".png");
}

void TkTest::screenshot(const std::string& stem, const std::string& window) {
  const std::filesystem::path shot = shot_path(stem);
  const SubprocessResult r = run_process({"import", "-window", window, shot.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(std::filesystem::file_size(shot), 10000u) << shot;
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
