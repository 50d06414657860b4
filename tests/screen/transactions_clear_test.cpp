// Emptying the My Transactions search field: nothing is sent when the field
// shows empty, when the tab is not showing or when what the field holds is
// too short to be a query; no key is sent unless a caret blinks in the field.
// The field's text is captured from the game window and read by a scripted
// OCR engine; the keys reach the simulated desktop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "numbers_fixture.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;

constexpr ScreenPoint kHome{900, 120};
// Where the field's centre is expected: the Home tab's centre plus its offset.
constexpr ScreenPoint kField{kHome.x + ui_constants::TRANS_SEARCH_OFFSET.first,
                             kHome.y + ui_constants::TRANS_SEARCH_OFFSET.second};

class ClearUi : public NumbersUi {
 public:
  using NumbersUi::NumbersUi;

  bool template_found = false;
  bool on_my_transactions = true;
  bool focused = true;
  bool click_refused = false;
  std::vector<ScreenPoint> clicks;

  std::optional<ScreenPoint> _find_trans_searchbox() override {
    return template_found ? std::optional<ScreenPoint>(kField) : std::nullopt;
  }
  bool is_tab_active(const std::string&, double = 0.9) override { return on_my_transactions; }
  bool safe_click(int x, int y, int = 1, double = 0.15, double = 0.3, const std::string& label = "click") override {
    EXPECT_EQ(label, "transactions_search");
    clicks.push_back({x, y});
    return !click_refused;
  }
  bool field_has_focus(std::optional<ScreenRegion>) override { return focused; }
};

using TransSearchClearTest = NumbersTest;

TEST_F(TransSearchClearTest, NothingIsSentUnlessTheFieldHoldsAQueryAndHasFocus) {
  struct Case {
    const char* name;
    bool template_found = false;
    bool on_my_transactions = true;
    bool home_known = true;
    bool focused = true;
    bool click_refused = false;
    std::vector<std::string> readings = {};
    bool result = true;
    bool clicked = false;
    bool keys = false;
    std::string line = "";
  };
  const std::vector<Case> cases{
      {.name = "the template shows the field empty", .template_found = true, .readings = {"Silk"}},
      {.name = "My Transactions is not showing", .on_my_transactions = false, .readings = {"Silk"}},
      {.name = "no Home tab", .home_known = false, .readings = {"Silk"}, .result = false},
      {.name = "one stray character is no query", .readings = {"l", "l.", "l", "l"}},
      {.name = "two characters are cleared", .readings = {"ab"}, .clicked = true, .keys = true,
       .line = "Clearing the transactions search field (holds 'ab')."},
      {.name = "no caret: no key", .focused = false, .readings = {"Silk"}, .result = false, .clicked = true,
       .line = "REFUSED clearing the transactions search: no caret blinks in it, so it does not have keyboard "
               "focus; no key sent."},
      {.name = "the click refused", .click_refused = true, .readings = {"Silk"}, .result = false,
       .clicked = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UIController::Options o = options(true, false);
    o.ocr_engine = ocr;
    ::testing::internal::CaptureStdout();
    ClearUi ui(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    if (c.home_known) ui.tabs["home.png"] = kHome;
    ui.template_found = c.template_found;
    ui.on_my_transactions = c.on_my_transactions;
    ui.focused = c.focused;
    ui.click_refused = c.click_refused;
    ocr->text_answers.clear();
    answer(c.readings);
    desktop->clear_input_log();

    bool cleared = !c.result;
    const std::string out = printed([&] { cleared = ui.clear_transactions_search(); });
    EXPECT_EQ(cleared, c.result);
    EXPECT_EQ(ui.clicks, c.clicked ? std::vector<ScreenPoint>{kField} : std::vector<ScreenPoint>{});
    // Ctrl+A, then Backspace: the whole query selected and deleted.
    const std::vector<std::string> keys{"key 29", "key 30", "key 30 up", "key 29 up", "key 14", "key 14 up"};
    EXPECT_EQ(desktop->input_log_text(), c.keys ? keys : std::vector<std::string>{});
    if (!c.line.empty()) {
      EXPECT_THAT(out, HasSubstr(c.line));
    }
  }
}

}  // namespace
}  // namespace coinwick::test
