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
