#include "gui/theme_widgets.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tk_fixture.h"
#include "support/image_files.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;

class ThemeWidgetsTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    assets_ = fresh_temp_dir("cw_assets");
    top_ = make_parent();
  }
  void TearDown() override {
    TkTest::TearDown();
    fs::remove_all(assets_);
  }
  void write_logo(int w, int h) {
    cv::Mat m(h, w, CV_8UC4, cv::Scalar(40, 80, 160, 200));
    ASSERT_TRUE(write_image(assets_ / "logo.png", m));
  }
  size_t item_count(const std::string& canvas) { return items({canvas, "find", "all"}).size(); }

  fs::path assets_;
  std::string top_;
};

TEST_F(ThemeWidgetsTest, HeaderBandRepaintsFromScratchAtEverySize) {
  write_logo(200, 100);
  q({"wm", "geometry", top_, "600x300"});
  const std::string band = gui::synth_header(*tk_, top_, gui::theme(), "", "", "", "", 150, assets_);
  EXPECT_EQ(q({"winfo", "manager", band}), "");  // returned unplaced
  q({"pack", band, "-fill", "x"});
  tk_->update();
  EXPECT_EQ(item_count(band), 186u);
  // The logo is stretched to a square of height - 18 and framed.
  const std::string logo = *tk_->attribute(band, "logo");
  EXPECT_EQ(q({"image", "width", logo}), "132");
  EXPECT_EQ(q({"image", "height", logo}), "132");
  const auto all = items({band, "find", "all"});
  EXPECT_EQ(items({band, "coords", all.back()}), (std::vector<std::string>{"0.0", "149.0", "600.0", "149.0"}));
  q({"wm", "geometry", top_, "900x300"});
  tk_->update();
  EXPECT_EQ(item_count(band), 186u);
  EXPECT_EQ(items({band, "coords", items({band, "find", "all"}).back()})[2], "900.0");
  // With the title texts, two more items.
  const std::string titled = gui::synth_header(*tk_, top_, gui::theme(), "Coinwick", "Sub", "", "", 150, assets_);
  q({"pack", titled, "-fill", "x"});
  tk_->update();
  EXPECT_EQ(item_count(titled), 188u);
}

TEST_F(ThemeWidgetsTest, NoLogoNoFrameAndNothingPrinted) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const std::string band = gui::synth_header(*tk_, top_, gui::theme(), "", "", "", "", 150, assets_ / "none");
  q({"pack", band, "-fill", "x"});
  tk_->update();
  EXPECT_EQ(item_count(band), 184u);
  gui::set_icon(*tk_, top_, assets_ / "none");
  EXPECT_EQ(tk_->attribute(top_, "_coinwick_icon"), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ThemeWidgetsTest, ASecondIconReplacesTheFirst) {
  write_logo(100, 50);
  gui::set_icon(*tk_, top_, assets_);
  auto first = tk_->attribute(top_, "_coinwick_icon");
  ASSERT_TRUE(first);
  EXPECT_EQ(q({"image", "width", *first}), "64");
  gui::set_icon(*tk_, top_, assets_);
  auto second = tk_->attribute(top_, "_coinwick_icon");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  const std::string names = q({"image", "names"});
  EXPECT_EQ(names.find(*first + " "), std::string::npos);
  EXPECT_NE(names.find(*second), std::string::npos);
}

TEST_F(ThemeWidgetsTest, NeonBoxRings) {
  auto [outer, inner] = gui::neon_box(*tk_, top_, gui::theme(), "", {0, 0});
  EXPECT_EQ(q({"winfo", "manager", outer}), "");
  EXPECT_EQ(q({outer, "cget", "-bg"}), "#501C35");
  EXPECT_EQ(q({"winfo", "parent", inner}), outer + ".mid.line");
  EXPECT_EQ(q({outer + ".mid.line", "cget", "-bg"}), "#FF6C11");
  EXPECT_EQ(q({inner, "cget", "-bg"}), "#160423");
  EXPECT_EQ(q({inner, "cget", "-padx"}), "0");
}

class RecordingTitleBar : public platform::TitleBar {
 public:
  void set_colors(platform::WindowHandle, std::uint32_t, std::uint32_t) override {}
  platform::FrameAnswer set_frame_attribute(platform::WindowHandle w, platform::FrameAttribute a,
                                            std::uint32_t) override {
    windows.push_back(w);
    attributes.push_back(a);
    return platform::FrameAnswer::Done;
  }
  std::vector<platform::WindowHandle> windows;
  std::vector<platform::FrameAttribute> attributes;
};

TEST_F(ThemeWidgetsTest, DarkTitleBarAsksThePlatformForTheWindowsOwnFrame) {
  RecordingTitleBar bar;
  gui::dark_title_bar(*tk_, top_, &bar, assets_);
  const auto id = static_cast<platform::WindowHandle>(std::stoull(q({"winfo", "id", top_}), nullptr, 0));
  EXPECT_EQ(bar.windows, (std::vector<platform::WindowHandle>{id, id, id}));
  EXPECT_EQ(bar.attributes.front(), platform::FrameAttribute::DarkMode);
  // The platform of this build has no frames to style: the window opens all the same.
  auto sim = platform::default_platform();
  gui::dark_title_bar(*tk_, top_, sim.title_bar.get(), assets_);
  gui::dark_title_bar(*tk_, top_, nullptr, assets_);
  EXPECT_TRUE(tk_->exists(top_));
}

}  // namespace
}  // namespace coinwick::test
