// Clearing the search box when something stays after a full delete: a pixel
// note (bright pixels the OCR cannot read) that comes back unchanged is part
// of the picture, not text, and the box counts as empty; a note that changes,
// or OCR text that stays, is deleted again, three passes at most, and then
// the clear fails. The leftover checks are scripted one per look.

#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_fixture.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class LeftoverUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::deque<std::string> leftovers;  // one per look; then empty
  std::vector<std::string> dumps;
  bool safe_click(int, int, int = 1, double = 0.15, double = 0.3, const std::string& = "click") override {
    return true;
  }
  bool field_has_focus(std::optional<ScreenRegion>) override { return true; }
  std::string _searchbox_leftover() override {
    if (leftovers.empty()) return "";
    std::string next = leftovers.front();
    leftovers.pop_front();
    return next;
  }
  void _dump_panel(const std::string& tag) override { dumps.push_back(tag); }
};

using SearchBoxStaticTest = NavTest;

TEST_F(SearchBoxStaticTest, AnUnchangedPixelNoteIsNotText) {
  struct Case {
    const char* name;
    std::vector<std::string> leftovers;
    bool result;
    std::string line;
    std::vector<std::string> dumps;
  };
  const std::vector<Case> cases{
      {"the same note after a full delete", {"(18 bright pixels)", "(18 bright pixels)"}, true,
       "The search box's 18 bright pixels did not change through a full delete, so they are not text; the box is "
       "empty.",
       {"searchbox_static"}},
      {"a note that shrinks each pass",
       {"(57 bright pixels)", "(55 bright pixels)", "(50 bright pixels)", "(48 bright pixels)"}, false,
       "Could not empty the search box (reads '(48 bright pixels)').", {"searchbox_full"}},
      {"OCR text that stays", {"mithril", "mithril", "mithril", "mithril"}, false,
       "Could not empty the search box (reads 'mithril').", {"searchbox_full"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ui = make_nav<LeftoverUi>();
    ui->leftovers.assign(c.leftovers.begin(), c.leftovers.end());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ui->clear_searchbox(ScreenPoint{500, 270}), c.result);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr(c.line));
    EXPECT_EQ(ui->dumps, c.dumps);
    EXPECT_TRUE(ui->leftovers.empty());
  }

  // A second verdict within ten minutes makes no second screenshot.
  auto ui = make_nav<LeftoverUi>();
  for (int i = 0; i < 2; ++i) {
    ui->leftovers = {"(18 bright pixels)", "(18 bright pixels)"};
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(ui->clear_searchbox(ScreenPoint{500, 270}));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), Not(HasSubstr("Could not empty")));
    clock->advance(300);
  }
  EXPECT_EQ(ui->dumps, std::vector<std::string>{"searchbox_static"});
}

}  // namespace
}  // namespace coinwick::test
