#include <gtest/gtest.h>

#include "common/subprocess.h"
#include "gui/settings_gui.h"
#include "support/temp_dir.h"
#include "tk_fixture.h"

namespace coinwick::test {
namespace {

TEST_F(TkTest, Smoke) {
  auto dir = fresh_temp_dir("cw_smoke");
  std::string parent = make_parent();
  gui::SettingsWindowOptions o;
  o.path = dir / "config.json";
  gui::SettingsWindow w(*tk_, parent, o);
  tk_->update();
  type(w.field_ui({"tesseract_cmd"}).entry, "[exit] $x {");
  tk_->update();
  auto r = run_process({"import", "-window", "root", (test_output_dir() / "smoke.png").string()});
  std::cout << r.err;
}

}  // namespace
}  // namespace coinwick::test
