#include "gui/gui_style.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/image_files.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using gui::DrawOp;
using gui::mix;
using gui::ramp;

// ------------------------------------------------------------ colours

TEST(ColourTest, MixRoundsHalvesToEvenAndWritesUpperCase) {
  struct Case {
    std::string a, b;
    double t;
    std::string want;
  };
  const Case cases[] = {
      {.a = "#000000", .b = "#FFFFFF", .t = 0.5, .want = "#808080"},  // 127.5 -> 128
      {.a = "#000000", .b = "#010101", .t = 0.5, .want = "#000000"},  // 0.5 -> 0
      {.a = "#000000", .b = "#030303", .t = 0.5, .want = "#020202"},  // 1.5 -> 2
      {.a = "#ffe9d6", .b = "#ffe9d6", .t = 0.37, .want = "#FFE9D6"},
      {.a = "#abcdef", .b = "#000000", .t = 0.0, .want = "#ABCDEF"},
      {.a = "#000000", .b = "#abcdef", .t = 1.0, .want = "#ABCDEF"},
      {.a = "#2A0A3D", .b = "#FF6C11", .t = 0.12, .want = "#441638"},
  };
  for (const auto& c : cases) EXPECT_EQ(mix(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
}

TEST(ColourTest, MalformedColoursFail) {
  EXPECT_THROW(mix("#12345", "#000000", 0.5), std::invalid_argument);
  EXPECT_THROW(mix("#GG0000", "#000000", 0.5), std::invalid_argument);
  EXPECT_THROW(ramp({}, 0.5), std::invalid_argument);
  EXPECT_THROW(gui::colorref("#12345"), std::invalid_argument);
}

TEST(ColourTest, RampClampsAndHitsStopsExactly) {
  const auto& sky = gui::theme().sky;
  EXPECT_EQ(ramp(sky, 0), "#160423");
  EXPECT_EQ(ramp(sky, 0.25), "#3D0C55");
  EXPECT_EQ(ramp(sky, 0.5), "#8A1B6B");
  EXPECT_EQ(ramp(sky, 0.6), mix("#8A1B6B", "#E0405E", 0.4));
  EXPECT_EQ(ramp(sky, 1), "#FF8A3D");
  EXPECT_EQ(ramp(sky, -3), "#160423");
  EXPECT_EQ(ramp(sky, 7), "#FF8A3D");
  for (double t : {-1.0, 0.0, 0.3, 1.0, 5.0}) EXPECT_EQ(ramp({"#abcdef"}, t), "#ABCDEF");
}

TEST(ColourTest, ColorrefPutsRedInTheLowByte) {
  EXPECT_EQ(gui::colorref("#102030"), 3153936u);
  EXPECT_EQ(gui::colorref("#000000"), 0u);
  EXPECT_EQ(gui::colorref("#FFFFFF"), 16777215u);
}

// ------------------------------------------------------------ palette and theme

TEST(ThemeTest, BuiltInPaletteHasTheDerivedColoursInOrder) {
  const std::vector<std::pair<std::string, std::string>> want = {
      {"bg", "#2A0A3D"},           {"deep", "#160423"},   {"side", "#200730"},         {"bar", "#0D0215"},
      {"hover", "#441638"},        {"select", "#592033"}, {"divider", "#501C35"},      {"edge", "#751A4B"},
      {"text", "#FFE9D6"},         {"strong", "#FFFFFF"}, {"muted", "#AE949C"},        {"faint", "#7F637A"},
      {"accent", "#F9C80E"},       {"accent_hover", "#C7A00B"}, {"trim", "#FF6C11"}, {"trim2", "#FF3864"},
      {"green", "#FF6C11"},        {"green_hover", "#D1590E"},  {"on_trim", "#160423"},
      {"grey_btn", "#3B1E4D"},     {"grey_btn_hover", "#4A2F5A"}, {"switch_off", "#553B64"},
      {"ok", "#3DFFB0"},           {"warn", "#FFD23F"},   {"red", "#FF3B5C"},
  };
  const auto entries = gui::theme().colors.entries();
  ASSERT_EQ(entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(entries[i].first, want[i].first);
    EXPECT_EQ(*entries[i].second, want[i].second) << want[i].first;
  }
  EXPECT_EQ(gui::theme().colors.at("muted"), "#AE949C");
  EXPECT_THROW((void)gui::theme().colors.at("nope"), std::out_of_range);
}

TEST(ThemeTest, BuiltInThemeRecord) {
  const gui::Theme& th = gui::theme();
  EXPECT_EQ(&th, &gui::theme("anything"));
  EXPECT_EQ(th.name, "Sunset Drive");
  EXPECT_EQ(th.sun.size(), 4u);
  EXPECT_EQ(th.grid, "#FF3864");
  EXPECT_EQ(th.header, "sun_grid");
  EXPECT_EQ(th.mountains, std::optional<std::string>("#3A0E4E"));
  EXPECT_EQ(th.font, "Bahnschrift");
  EXPECT_EQ(th.title_font, "Impact");
  EXPECT_EQ(th.buttons, "filled");
  EXPECT_EQ(th.neon, "#FF6C11");
  EXPECT_EQ(th.neon2, "#FF3864");
  EXPECT_EQ(gui::WINDOW.width, 600);
  EXPECT_EQ(gui::WINDOW.min_height, 920);
  EXPECT_EQ(gui::WINDOW.title, "Coinwick");
}

gui::ThemeBase base() {
  return {.name = "t", .bg = "#101010", .deep = "#000000", .neon = "#FF0000", .neon2 = "#00FF00",
          .main = "#0000FF", .accent = "#FFFF00", .text = "#EEEEEE", .sky = {"#111111"}, .sun = {}, .grid = "#222222"};
}

TEST(ThemeTest, OptionalBaseValues) {
  gui::Theme plain = gui::make_theme(base());
  EXPECT_EQ(plain.colors.on_trim, "#000000");  // filled: the deep colour
  EXPECT_EQ(plain.title_font, "Bahnschrift");
  EXPECT_FALSE(plain.mountains.has_value());

  gui::ThemeBase outline = base();
  outline.buttons = "outline";
  outline.title_font = "";
  outline.mountains = "";
  gui::Theme o = gui::make_theme(outline);
  EXPECT_EQ(o.colors.on_trim, "#0000FF");  // outline: the main colour
  EXPECT_EQ(o.title_font, "Bahnschrift");
  EXPECT_FALSE(o.mountains.has_value());
}

TEST(ThemeTest, PickFamilyTakesTheFirstInstalledOrNone) {
  EXPECT_EQ(gui::pick_family({"Segoe UI", "Arial", "DejaVu Sans"}, {"DejaVu Sans", "Arial"}),
            std::optional<std::string>("Arial"));
  EXPECT_EQ(gui::pick_family({"Segoe UI"}, {"DejaVu Sans"}), std::nullopt);
}

// ------------------------------------------------------------ header band

size_t count_kind(const std::vector<DrawOp>& ops, DrawOp::Kind kind) {
  return static_cast<size_t>(std::count_if(ops.begin(), ops.end(), [kind](const DrawOp& o) { return o.kind == kind; }));
}

TEST(HeaderDrawingTest, DefaultBandAt600By150) {
  const auto ops = gui::header_drawing(gui::theme(), 600, 150, 132);
  EXPECT_EQ(ops.size(), 186u);
  // Sky: 93 rows down to the horizon.
  for (int y = 0; y < 93; ++y) EXPECT_EQ(ops[y].coords, (std::vector<double>{0, double(y), 600, double(y)}));
  EXPECT_EQ(ops[0].fill, "#160423");
  EXPECT_EQ(ops[92].fill, "#FF8A3D");
  // Sun: 46 rows, none on a cut, centred on x = 444, from row 33.
  std::vector<int> sun_rows;
  for (size_t i = 93; i < 93 + 46; ++i) {
    ASSERT_EQ(ops[i].kind, DrawOp::Kind::Line);
    sun_rows.push_back(static_cast<int>(ops[i].coords[1]));
    EXPECT_DOUBLE_EQ((ops[i].coords[0] + ops[i].coords[2]) / 2, 444);
  }
  EXPECT_EQ(sun_rows.front(), 33);
  EXPECT_EQ(sun_rows.back(), 87);
  for (int cut : {61, 62, 70, 71, 72, 79, 80, 81, 82, 88, 89, 90, 91, 92}) {
    EXPECT_EQ(std::count(sun_rows.begin(), sun_rows.end(), cut), 0) << cut;
  }
  EXPECT_EQ(ops[93].fill, "#FFF36B");
  // Mountains: polygon from the horizon corners, ridge over the 11 peaks.
  const DrawOp& poly = ops[139];
  ASSERT_EQ(poly.kind, DrawOp::Kind::Polygon);
  EXPECT_EQ(poly.coords.size(), 26u);
  EXPECT_EQ(poly.fill, "#3A0E4E");
  const DrawOp& ridge = ops[140];
  ASSERT_EQ(ridge.coords.size(), 22u);
  double lo = 1e9, hi = -1e9;
  for (size_t i = 1; i < ridge.coords.size(); i += 2) {
    lo = std::min(lo, ridge.coords[i]);
    hi = std::max(hi, ridge.coords[i]);
  }
  EXPECT_NEAR(lo, 76.8, 0.05);
  EXPECT_NEAR(hi, 86.0, 0.05);
  EXPECT_EQ(ridge.fill, mix("#3A0E4E", "#FF3864", 0.6));
  // Floor, then the cross lines crowding towards the horizon.
  EXPECT_EQ(ops[141].coords, (std::vector<double>{0, 93, 600, 150}));
  const double cross[] = {93.6, 95.4, 98.7, 103.4, 109.6, 117.3, 126.6, 137.5, 150};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(ops[142 + i].coords[1], cross[i], 0.06) << i;
  // Depth lines fan out from 6 px apart at the horizon to 78 px at the bottom.
  for (int k = -14; k <= 14; ++k) {
    const DrawOp& d = ops[151 + 14 + k];
    EXPECT_DOUBLE_EQ(d.coords[0], 300 + 6 * k);
    EXPECT_NEAR(d.coords[2], 300 + 78 * k, 1e-9);
  }
  EXPECT_EQ(ops[182].width, 2);  // horizon line
  EXPECT_EQ(ops[182].fill, "#FF6C11");
  EXPECT_EQ(ops[183].coords, (std::vector<double>{7, 5, 145, 143}));
  EXPECT_EQ(ops[184].kind, DrawOp::Kind::Image);
  EXPECT_EQ(ops[184].coords, (std::vector<double>{10, 8}));
  EXPECT_EQ(ops[185].coords, (std::vector<double>{0, 149, 600, 149}));
  EXPECT_EQ(ops[185].fill, "#FF3864");
}

TEST(HeaderDrawingTest, ThemeVariantsLeaveOutTheirLayers) {
  const gui::Theme& th = gui::theme();
  gui::Theme grid_only = th;
  grid_only.header = "grid";
  gui::Theme no_sun = th;
  no_sun.sun.clear();
  gui::Theme no_mountains = th;
  no_mountains.mountains.reset();
  struct Case {
    const gui::Theme* theme;
    double width;
    std::optional<int> logo;
    size_t items, polygons;
  };
  const Case cases[] = {
      {.theme = &grid_only, .width = 600, .logo = 132, .items = 140, .polygons = 1},
      {.theme = &no_sun, .width = 600, .logo = 132, .items = 140, .polygons = 1},
      {.theme = &no_mountains, .width = 600, .logo = 132, .items = 184, .polygons = 0},
      {.theme = &th, .width = 600, .logo = std::nullopt, .items = 184, .polygons = 1},
      {.theme = &th, .width = 0, .logo = 132, .items = 186, .polygons = 1},
  };
  for (const auto& c : cases) {
    auto ops = gui::header_drawing(*c.theme, c.width, 150, c.logo);
    EXPECT_EQ(ops.size(), c.items);
    EXPECT_EQ(count_kind(ops, DrawOp::Kind::Polygon), c.polygons);
    EXPECT_EQ(count_kind(ops, DrawOp::Kind::Image), c.logo ? 1u : 0u);
    for (const auto& op : ops) {
      for (double v : op.coords) EXPECT_TRUE(std::isfinite(v));
    }
  }
  // Not yet laid out: the band is painted for a width of 1.
  EXPECT_EQ(gui::header_drawing(th, 0, 150, std::nullopt).front().coords[2], 1);
}

// ------------------------------------------------------------ sky band

TEST(SkyBandDrawingTest, SettingsBandAt1100By64) {
  const gui::Palette& p = gui::theme().colors;
  const auto& sky = gui::theme().sky;
  auto ops = gui::sky_band_drawing(sky, p, 1100, 64, {.title = "COINWICK", .subtitle = "sub", .font = "f", .small = "s"});
  EXPECT_EQ(ops.size(), 1163u);
  EXPECT_EQ(ops[0].fill, sky.front());
  EXPECT_EQ(ops[60].coords[1], 60);
  EXPECT_EQ(ops[60].fill, sky.back());
  // The trim: upper line 1 px at y 61, lower 2 px at y 62, in 2-px columns.
  EXPECT_EQ(ops[61].coords, (std::vector<double>{0, 61, 2, 61}));
  EXPECT_EQ(ops[61].fill, mix(sky.back(), p.trim, 0.35 + 0.4 * (1 - 0.33 * 1.6)));
  EXPECT_EQ(ops[62].coords, (std::vector<double>{0, 62, 2, 62}));
  EXPECT_EQ(ops[62].width, 2);
  EXPECT_EQ(ops[62].fill, p.trim);
  const DrawOp& title = ops[1161];
  EXPECT_EQ(title.kind, DrawOp::Kind::Text);
  EXPECT_EQ(title.coords, (std::vector<double>{24, 26}));
  EXPECT_EQ(title.fill, "#FFFFFF");
  EXPECT_EQ(title.anchor, "w");
  EXPECT_EQ(ops[1162].coords, (std::vector<double>{24, 45}));
  EXPECT_EQ(ops[1162].font, "s");
}

TEST(SkyBandDrawingTest, TextsAndTinyBands) {
  const gui::Palette& p = gui::theme().colors;
  const auto& sky = gui::theme().sky;
  auto no_sub = gui::sky_band_drawing(sky, p, 10, 64, {.title = "T"});
  EXPECT_EQ(no_sub.back().coords, (std::vector<double>{24, 31}));
  auto sub_only = gui::sky_band_drawing(sky, p, 10, 64, {.subtitle = "S"});
  EXPECT_EQ(count_kind(sub_only, DrawOp::Kind::Text), 1u);
  EXPECT_EQ(sub_only.back().text, "S");
  // One pixel wide: one trim column at x = 0.
  auto narrow = gui::sky_band_drawing(sky, p, 1, 64, {});
  EXPECT_EQ(narrow.size(), 61u + 2u);
  EXPECT_EQ(narrow[62].fill, p.trim);
  // Four pixels high: one sky row, in the first colour.
  auto flat = gui::sky_band_drawing(sky, p, 10, 4, {});
  EXPECT_EQ(count_kind(flat, DrawOp::Kind::Line), 1u + 10u);
  EXPECT_EQ(flat[0].fill, sky.front());
}

// ------------------------------------------------------------ boxes, entries, title bar

TEST(NeonBoxTest, RingsAndEntryOptions) {
  const gui::Theme& th = gui::theme();
  auto box = gui::neon_box_layers(th);
  EXPECT_EQ(box.outer, "#501C35");
  EXPECT_EQ(box.mid, "#8A3629");
  EXPECT_EQ(box.line, "#FF6C11");
  EXPECT_EQ(box.inner, "#160423");
  auto box2 = gui::neon_box_layers(th, th.neon2);
  EXPECT_EQ(box2.outer, "#501244");
  EXPECT_EQ(box2.mid, "#8A1F4F");
  EXPECT_EQ(box2.line, "#FF3864");

  const std::vector<std::pair<std::string, std::string>> want = {
      {"bg", "#160423"},          {"fg", "#FFE9D6"},
      {"insertbackground", "#FF3864"}, {"relief", "flat"},
      {"highlightthickness", "1"}, {"highlightbackground", "#8A1F4F"},
      {"highlightcolor", "#FF3864"}, {"selectbackground", "#FF6C11"},
      {"selectforeground", "#FFFFFF"}};
  EXPECT_EQ(gui::entry_options(th), want);
}

// Records the frame requests and answers from a script.
class FakeTitleBar : public platform::TitleBar {
 public:
  explicit FakeTitleBar(std::vector<platform::FrameAnswer> answers) : answers_(std::move(answers)) {}
  void set_colors(platform::WindowHandle, std::uint32_t, std::uint32_t) override {}
  platform::FrameAnswer set_frame_attribute(platform::WindowHandle w, platform::FrameAttribute a,
                                            std::uint32_t v) override {
    calls.push_back({w, a, v});
    if (answers_.empty()) return platform::FrameAnswer::Done;
    auto answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  struct Call {
    platform::WindowHandle window;
    platform::FrameAttribute attribute;
    std::uint32_t value;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;

 private:
  std::vector<platform::FrameAnswer> answers_;
};

TEST(FrameLooksTest, CallSequence) {
  using platform::FrameAnswer;
  using A = platform::FrameAttribute;
  const gui::Palette& p = gui::theme().colors;
  const std::vector<std::string> sky = {"#102030", "#FFFFFF"};
  const std::uint32_t caption = 3153936, border = gui::colorref(p.trim);
  struct Case {
    std::string name;
    std::vector<FrameAnswer> answers;
    std::vector<std::string> sky;
    std::string trim;
    std::vector<FakeTitleBar::Call> want;
  };
  const Case cases[] = {
      {.name = "dark mode taken: the older switch is never set",
       .answers = {},
       .sky = sky,
       .trim = p.trim,
       .want = {{7, A::DarkMode, 1}, {7, A::CaptionColor, caption}, {7, A::BorderColor, border}}},
      {.name = "refused: the older switch, then the colours anyway",
       .answers = {FrameAnswer::Refused, FrameAnswer::Refused},
       .sky = sky,
       .trim = p.trim,
       .want = {{7, A::DarkMode, 1}, {7, A::DarkModeLegacy, 1}, {7, A::CaptionColor, caption},
                {7, A::BorderColor, border}}},
      {.name = "no such facility: nothing more is asked",
       .answers = {FrameAnswer::Unsupported},
       .sky = sky,
       .trim = p.trim,
       .want = {{7, A::DarkMode, 1}}},
      {.name = "no sky: no colours",
       .answers = {},
       .sky = {},
       .trim = p.trim,
       .want = {{7, A::DarkMode, 1}}},
      {.name = "bad caption colour: no colours",
       .answers = {},
       .sky = {"#XYZ"},
       .trim = p.trim,
       .want = {{7, A::DarkMode, 1}}},
      {.name = "bad trim: the caption only",
       .answers = {},
       .sky = sky,
       .trim = "nope",
       .want = {{7, A::DarkMode, 1}, {7, A::CaptionColor, caption}}},
  };
  for (const auto& c : cases) {
    FakeTitleBar bar(c.answers);
    gui::Palette palette = p;
    palette.trim = c.trim;
    gui::frame_looks(bar, 7, c.sky, palette);
    EXPECT_EQ(bar.calls, c.want) << c.name;
  }
}

// ------------------------------------------------------------ icon

gui::RgbaImage solid(int w, int h, std::uint8_t alpha) {
  gui::RgbaImage im{w, h, {}};
  for (int i = 0; i < w * h; ++i) im.rgba.insert(im.rgba.end(), {200, 100, 50, alpha});
  return im;
}

std::uint8_t alpha_at(const gui::RgbaImage& im, int x, int y) { return im.rgba[(y * im.width + x) * 4 + 3]; }

TEST(IconTest, SourceIsCentredOnATransparentSquare) {
  auto wide = gui::square_on_transparent(solid(100, 50, 128));
  EXPECT_EQ(wide.width, 100);
  EXPECT_EQ(wide.height, 100);
  EXPECT_EQ(alpha_at(wide, 0, 24), 0);
  EXPECT_EQ(alpha_at(wide, 0, 25), 128);  // partial alpha kept, not blended
  EXPECT_EQ(alpha_at(wide, 99, 74), 128);
  EXPECT_EQ(alpha_at(wide, 99, 75), 0);
  auto odd = gui::square_on_transparent(solid(51, 50, 255));
  EXPECT_EQ(odd.width, 51);
  EXPECT_EQ(alpha_at(odd, 0, 0), 255);
  EXPECT_EQ(alpha_at(odd, 0, 50), 0);
  auto icon = gui::resized(wide, 64, 64, gui::Resample::Lanczos);
  EXPECT_EQ(icon.rgba.size(), 64u * 64u * 4u);
}

class IconFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_temp_dir("cw_icon"); }
  void TearDown() override { fs::remove_all(dir_); }
  void write_png(const std::string& name, int w, int h) {
    cv::Mat m(h, w, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    ASSERT_TRUE(write_image(dir_ / name, m));
  }
  fs::path dir_;
};

TEST_F(IconFilesTest, IconThenLogoAndFoldersDoNotCount) {
  EXPECT_EQ(gui::icon_path(dir_), std::nullopt);
  EXPECT_EQ(gui::icon_image(dir_), std::nullopt);
  EXPECT_EQ(gui::icon_image(dir_ / "missing"), std::nullopt);
  fs::create_directory(dir_ / "icon.png");
  write_png("logo.png", 30, 20);
  EXPECT_EQ(gui::icon_path(dir_), dir_ / "logo.png");
  auto icon = gui::icon_image(dir_);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 30);
  EXPECT_EQ(icon->rgba[(5 * 30) * 4], 30);  // red of a BGR-stored pixel comes out first
  fs::remove(dir_ / "icon.png");
  write_png("icon.png", 8, 8);
  EXPECT_EQ(gui::icon_path(dir_), dir_ / "icon.png");
  {
    std::FILE* f = std::fopen((dir_ / "icon.png").c_str(), "wb");
    std::fputs("not a png", f);
    std::fclose(f);
  }
  EXPECT_EQ(gui::icon_image(dir_), std::nullopt);
}


// The panel in a work area: its prescribed 600 x 1000 where that fits with a
// title bar above it, else the area's height; never a minimum above its size.
TEST(PanelPlacementTest, InsideTheWorkArea) {
  struct Case {
    gui::WorkArea area;
    gui::Placement want;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {600, 1000, 1280, 48, 560, 920}},
      {{0, 0, 1366, 768}, {600, 736, 726, 0, 560, 736}},
      {{0, 0, 1280, 1000}, {600, 968, 640, 0, 560, 920}},
      {{0, 0, 1920, 1200}, {600, 1000, 1280, 60, 560, 920}},
      // A panel 30 px high along the top, and one 40 px wide on the right.
      {{0, 30, 1920, 1050}, {600, 1000, 1280, 48, 560, 920}},
      {{0, 0, 1880, 768}, {600, 736, 1240, 0, 560, 736}},
      {{0, 0, 500, 600}, {500, 568, 0, 0, 500, 568}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gui::panel_placement(gui::WINDOW, c.area), c.want) << c.area.width << "x" << c.area.height;
  }
  EXPECT_EQ((gui::Placement{600, 736, 726, 0, 560, 736}.geometry()), "600x736+726+0");
}
}  // namespace
}  // namespace coinwick::test
