#pragma once
// The saved-screen check: the trading post's screen readers run on
// screenshots kept in data/test_screens instead of on the live game, so they
// can be compared with the readings recorded in expected.json without the
// game. A harness controller treats one saved image as the game window's
// client area (image pixel (x, y) is screen point (x, y)), binds no window,
// sits on a simulated desktop so that no input can reach a real one, waits
// for nothing, reads the digit glyphs of the saved-screen folder and learns
// or stores nothing.

#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

#include "common/clock.h"
#include "screen/screen_types.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick::test_screens {

using Json = nlohmann::ordered_json;

// The search box's centre from the Home tab's centre.
inline constexpr std::pair<int, int> SEARCHBOX_OFFSET{-225, 74};
// The trade dialog's anchor in the pixels of a saved sell-dialog crop.
inline constexpr ScreenPoint SELL_ANCHOR{330, 260};
// The Home tab's centre on a saved stuck panel.
inline constexpr ScreenPoint STUCK_HOME{380, 110};

// The program folder.
std::filesystem::path ROOT();
// The saved-screen folder: ROOT/data/test_screens until a caller points it
// elsewhere (the self-check does). Process-wide.
std::filesystem::path DIR();
void set_DIR(const std::filesystem::path& folder);
// expected.json in the saved-screen folder.
std::filesystem::path EXPECTED();

// The bot state store's screen-layer operations over memory: tab positions
// last as long as the one controller, the search box's position is never
// remembered and its offset from the Home tab is always SEARCHBOX_OFFSET.
class FakeState : public UiStateStore {
 public:
  Json get(const std::string& key, const Json& default_value = nullptr) const override;
  void set(const std::string& key, Json value) override;
  std::optional<std::pair<int, int>> get_searchbox() const override { return std::nullopt; }
  void remember_searchbox(std::pair<int, int>) override {}
  std::optional<std::pair<int, int>> get_searchbox_offset() const override { return SEARCHBOX_OFFSET; }
  void remember_searchbox_offset(std::pair<double, double>) override {}

 private:
  std::map<std::string, Json> values_;
};

// A clock for the harness: sleeps return at once and move this clock's time
// on by the time they asked for, so a wait bounded by elapsed time ends after
// as many polls as it would take on the live screen, without waiting.
class SkippingClock : public Clock {
 public:
  double now() const override;
  double monotonic() const override;
  void sleep(double seconds) override;

 private:
  mutable std::mutex mu_;
  double skipped_ = 0.0;
};

// A controller whose readers see one saved screen.
class SavedScreenController : public UIController {
 public:
  // `rgb` is referred to, not copied: the caller keeps it unchanged while the
  // controller is in use.
  SavedScreenController(const RgbImage& rgb, platform::Platform platform, std::shared_ptr<Clock> clock,
                        std::unique_ptr<FakeState> state);
  ~SavedScreenController() override;

  // The crop of the saved screen: the region clamped to the image, or none
  // when nothing of it lies on the image; no region is the whole image. The
  // pixels are a copy.
  std::optional<ScreenCapture> capture(std::optional<ScreenRegion> region = std::nullopt,
                                       const std::string& label = "region") override;
  std::filesystem::path _gold_glyph_path() override;
  std::filesystem::path _price_glyph_dir() override;
  void _learn_price_glyphs(const std::vector<cv::Mat>& crops, std::int64_t value) override;
  int learn_gold_glyphs() override;
  std::optional<std::string> _save_diag(const std::string& prefix, const RgbImage& rgb, int keep = 10) override;

 private:
  const RgbImage& rgb_;
  std::unique_ptr<FakeState> fake_state_;
};

// A harness controller on `rgb` (three channels, RGB), with its own empty
// FakeState. Throws what the controller's construction throws.
std::unique_ptr<SavedScreenController> controller(const RgbImage& rgb);

// The image file as 8-bit RGB (alpha dropped, grey widened). Throws IoError
// when it cannot be decoded.
RgbImage load(const std::filesystem::path& path);

// The readings of one saved screen, by kind, keys in reading order.
Json read_full_screen(const RgbImage& rgb);
Json read_sell_crop(const RgbImage& rgb);
Json read_stuck_panel(const RgbImage& rgb);
Json read_gold_strip(const RgbImage& rgb);

// Every saved screen of DIR(): "screen_*.webp", then "sell_*.png",
// "gold_*.png" and "stuck_*.png", each kind in name order; one "  read "
// line per screen on standard output. A missing folder reads as empty.
Json run_all();

// The value as the check's CHANGED lines show it: texts in single quotes,
// True/False, None, [a, b], {'k': v}.
std::string display(const Json& value);

// The layout expected.json is written in: sorted keys, indent 1, ASCII, no
// final line break.
std::string expected_text(const Json& readings);

// The check command: reads every saved screen, then records the readings in
// expected.json ("--record" among `args`, or no expected.json yet) or
// compares them with it. Prints to `out`. 0 after recording or when every
// screen read as expected, 1 when a screen changed. Throws on an unreadable
// image or expected.json, and when expected.json cannot be written.
int main(const std::vector<std::string>& args, std::ostream& out);

}  // namespace coinwick::test_screens
