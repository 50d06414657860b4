#include "gui/gui_style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "common/image_codec.h"
#include "common/pyval.h"

namespace coinwick::gui {

namespace fs = std::filesystem;

// ------------------------------------------------------------ colours

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<int> rgb(std::string_view colour) {
  if (colour.size() < 7) throw std::invalid_argument(fmt::format("not a colour: '{}'", colour));
  std::vector<int> out;
  for (int i = 0; i < 3; ++i) {
    int hi = hex_digit(colour[1 + 2 * i]);
    int lo = hex_digit(colour[2 + 2 * i]);
    if (hi < 0 || lo < 0) throw std::invalid_argument(fmt::format("not a colour: '{}'", colour));
    out.push_back(hi * 16 + lo);
  }
  return out;
}

std::string mix(std::string_view a, std::string_view b, double t) {
  auto x = rgb(a);
  auto y = rgb(b);
  std::array<int, 3> v{};
  for (int i = 0; i < 3; ++i) {
    v[i] = static_cast<int>(pyval::round_half_even(x[i] + (y[i] - x[i]) * t));
  }
  return fmt::format("#{:02X}{:02X}{:02X}", v[0], v[1], v[2]);
}

std::string ramp(const std::vector<std::string>& stops, double t) {
  if (stops.empty()) throw std::invalid_argument("a colour ramp needs at least one stop");
  const int n = static_cast<int>(stops.size());
  double t1 = std::min(std::max(t, 0.0), 1.0);
  double u = t1 * (n - 1);
  int i = std::max(0, std::min(static_cast<int>(u), n - 2));
  if (n == 1) return mix(stops[0], stops[0], u);
  return mix(stops[i], stops[i + 1], u - i);
}

std::uint32_t colorref(std::string_view colour) {
  auto c = rgb(colour);
  return static_cast<std::uint32_t>(c[0]) + static_cast<std::uint32_t>(c[1]) * 256u +
         static_cast<std::uint32_t>(c[2]) * 65536u;
}

// ------------------------------------------------------------ palette and theme

std::vector<std::pair<std::string_view, const std::string*>> Palette::entries() const {
  return {{"bg", &bg},
          {"deep", &deep},
          {"side", &side},
          {"bar", &bar},
          {"hover", &hover},
          {"select", &select},
          {"divider", &divider},
          {"edge", &edge},
          {"text", &text},
          {"strong", &strong},
          {"muted", &muted},
          {"faint", &faint},
          {"accent", &accent},
          {"accent_hover", &accent_hover},
          {"trim", &trim},
          {"trim2", &trim2},
          {"green", &green},
          {"green_hover", &green_hover},
          {"on_trim", &on_trim},
          {"grey_btn", &grey_btn},
          {"grey_btn_hover", &grey_btn_hover},
          {"switch_off", &switch_off},
          {"ok", &ok},
          {"warn", &warn},
          {"red", &red}};
}

const std::string& Palette::at(std::string_view key) const {
  for (const auto& [name, colour] : entries()) {
    if (name == key) return *colour;
  }
  throw std::out_of_range(fmt::format("no colour named '{}'", key));
}

std::string& Palette::at(std::string_view key) {
  return const_cast<std::string&>(static_cast<const Palette&>(*this).at(key));
}

Theme make_theme(const ThemeBase& b) {
  Palette p;
  p.bg = b.bg;
  p.deep = b.deep;
  p.side = mix(b.bg, b.deep, 0.5);
  p.bar = mix(b.deep, "#000000", 0.4);
  p.hover = mix(b.bg, b.neon, 0.12);
  p.select = mix(b.bg, b.neon, 0.22);
  p.divider = mix(b.bg, b.neon, 0.18);
  p.edge = mix(b.bg, b.neon2, 0.35);
  p.text = b.text;
  p.strong = "#FFFFFF";
  p.muted = mix(b.text, b.bg, 0.38);
  p.faint = mix(b.text, b.bg, 0.6);
  p.accent = b.accent;
  p.accent_hover = mix(b.accent, "#000000", 0.2);
  p.trim = b.neon;
  p.trim2 = b.neon2;
  p.green = b.main;
  p.green_hover = mix(b.main, "#000000", 0.18);
  p.on_trim = b.buttons == "filled" ? b.deep : b.main;
  p.grey_btn = mix(b.bg, "#FFFFFF", 0.08);
  p.grey_btn_hover = mix(b.bg, "#FFFFFF", 0.15);
  p.switch_off = mix(b.bg, "#FFFFFF", 0.2);
  p.ok = b.ok;
  p.warn = b.warn;
  p.red = b.red;

  Theme t;
  t.name = b.name;
  t.colors = std::move(p);
  t.sky = b.sky;
  t.sun = b.sun;
  t.grid = b.grid;
  t.header = b.header;
  t.mountains = b.mountains && !b.mountains->empty() ? b.mountains : std::nullopt;
  t.font = b.font;
  t.title_font = b.title_font && !b.title_font->empty() ? *b.title_font : b.font;
  t.buttons = b.buttons;
  t.neon = b.neon;
  t.neon2 = b.neon2;
  return t;
}

const Theme& theme(std::string_view /*name*/) {
  static const Theme built_in = make_theme({
      .name = "Sunset Drive",
      .bg = "#2A0A3D",
      .deep = "#160423",
      .neon = "#FF6C11",
      .neon2 = "#FF3864",
      .main = "#FF6C11",
      .accent = "#F9C80E",
      .text = "#FFE9D6",
      .sky = {"#160423", "#3D0C55", "#8A1B6B", "#E0405E", "#FF8A3D"},
      .sun = {"#FFF36B", "#F9C80E", "#FF6C11", "#FF3864"},
      .grid = "#FF3864",
      .mountains = "#3A0E4E",
      .title_font = "Impact",
  });
  return built_in;
}

Palette& settings_palette() {
  static Palette palette = theme().colors;
  return palette;
}

std::vector<std::string>& settings_sky() {
  static std::vector<std::string> sky = theme().sky;
  return sky;
}

std::optional<std::string> pick_family(const std::vector<std::string>& wanted,
                                       const std::vector<std::string>& installed) {
  for (const auto& family : wanted) {
    if (std::find(installed.begin(), installed.end(), family) != installed.end()) return family;
  }
  return std::nullopt;
}

// ------------------------------------------------------------ icon

fs::path assets_dir() { return app_paths::project_root() / "assets"; }

std::optional<fs::path> icon_path(const fs::path& assets) {
  for (const char* name : {"icon.png", "logo.png"}) {
    std::error_code ec;
    fs::path p = assets / name;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

namespace {

cv::Mat to_mat(const RgbaImage& image) {
  cv::Mat m(image.height, image.width, CV_8UC4);
  std::copy(image.rgba.begin(), image.rgba.end(), m.data);
  return m;
}

RgbaImage from_mat(const cv::Mat& rgba) {
  cv::Mat m = rgba.isContinuous() ? rgba : rgba.clone();
  RgbaImage out{m.cols, m.rows, {}};
  out.rgba.assign(m.data, m.data + m.total() * 4);
  return out;
}

}  // namespace

std::optional<RgbaImage> load_rgba(const fs::path& file) {
  // Read here and decoded from memory: the image library's own file reader
  // prints a warning for a missing file, and a missing picture is silent.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::nullopt;
  if (bytes.empty()) return std::nullopt;
  std::optional<image_codec::Image> decoded = image_codec::decode(bytes, image_codec::Layout::Unchanged);
  if (!decoded) return std::nullopt;
  cv::Mat raw(decoded->height, decoded->width,
              CV_MAKETYPE(decoded->depth_bits == 16 ? CV_16U : CV_8U, decoded->channels), decoded->pixels.data());
  if (raw.depth() == CV_16U) raw.convertTo(raw, CV_8U, 1.0 / 257.0);
  if (raw.depth() != CV_8U) return std::nullopt;
  cv::Mat rgba;
  switch (raw.channels()) {
    case 1: cv::cvtColor(raw, rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(raw, rgba, cv::COLOR_BGR2RGBA); break;
    case 4: cv::cvtColor(raw, rgba, cv::COLOR_BGRA2RGBA); break;
    default: return std::nullopt;
  }
  return from_mat(rgba);
}

RgbaImage square_on_transparent(const RgbaImage& source) {
  const int side = std::max(source.width, source.height);
  RgbaImage out{side, side, std::vector<std::uint8_t>(static_cast<size_t>(side) * side * 4, 0)};
  const int left = (side - source.width) / 2;
  const int top = (side - source.height) / 2;
  for (int y = 0; y < source.height; ++y) {
    std::copy_n(source.rgba.begin() + static_cast<std::ptrdiff_t>(y) * source.width * 4, source.width * 4,
                out.rgba.begin() + (static_cast<std::ptrdiff_t>(y + top) * side + left) * 4);
  }
  return out;
}

RgbaImage resized(const RgbaImage& source, int width, int height, Resample filter) {
  cv::Mat out;
  cv::resize(to_mat(source), out, cv::Size(width, height), 0, 0,
             filter == Resample::Lanczos ? cv::INTER_LANCZOS4 : cv::INTER_CUBIC);
  return from_mat(out);
}

std::optional<RgbaImage> icon_image(const fs::path& assets) {
  auto path = icon_path(assets);
  if (!path) return std::nullopt;
  auto source = load_rgba(*path);
  if (!source) return std::nullopt;
  return square_on_transparent(*source);
}

// ------------------------------------------------------------ drawing operations

namespace {

DrawOp line(std::vector<double> coords, std::string colour, double width = 1) {
  return DrawOp{.kind = DrawOp::Kind::Line, .coords = std::move(coords), .fill = std::move(colour), .width = width};
}

// The peaks of the mountain range: position across the band, depth below the
// highest possible ridge.
constexpr std::array<std::pair<double, double>, 11> PEAKS = {{{0.0, 0.75},
                                                              {0.08, 0.55},
                                                              {0.16, 0.7},
                                                              {0.27, 0.42},
                                                              {0.38, 0.66},
                                                              {0.5, 0.5},
                                                              {0.6, 0.7},
                                                              {0.68, 0.48},
                                                              {0.8, 0.68},
                                                              {0.9, 0.52},
                                                              {1.0, 0.7}}};

}  // namespace

std::vector<DrawOp> header_drawing(const Theme& th, double width, int height, std::optional<int> logo_side) {
  std::vector<DrawOp> ops;
  const double w = std::max(width, 1.0);
  const double h = height;
  const int horizon = static_cast<int>(h * 0.62);

  for (int y = 0; y < horizon; ++y) {
    ops.push_back(line({0, double(y), w, double(y)}, ramp(th.sky, double(y) / std::max(horizon - 1, 1))));
  }

  if (!th.sun.empty() && th.header != "grid") {
    const int r = static_cast<int>(h * 0.4);
    const int cx = static_cast<int>(w * 0.74);
    const int top = horizon - r;
    std::vector<std::pair<int, int>> cuts;  // first and last row of each cut
    int y0 = top + static_cast<int>(r * 0.48);
    int gap = 2;
    while (y0 < horizon) {
      cuts.emplace_back(y0, y0 + gap - 1);
      y0 += gap + std::max(3, 9 - gap);
      gap += 1;
    }
    for (int y = top; y < horizon; ++y) {
      bool cut = std::any_of(cuts.begin(), cuts.end(), [y](auto c) { return y >= c.first && y <= c.second; });
      if (cut) continue;
      const double t = double(y - top) / std::max(r, 1);
      const double d = r - (y - top);
      const double half = std::sqrt(std::max(double(r) * r - d * d, 0.0));
      ops.push_back(line({cx - half, double(y), cx + half, double(y)}, ramp(th.sun, t)));
    }
  }

  if (th.mountains) {
    std::vector<double> ridge;
    for (auto [fx, fy] : PEAKS) {
      ridge.push_back(fx * w);
      ridge.push_back(horizon - (1 - fy) * horizon * 0.3);
    }
    std::vector<double> poly{0, double(horizon)};
    poly.insert(poly.end(), ridge.begin(), ridge.end());
    poly.push_back(w);
    poly.push_back(horizon);
    ops.push_back(DrawOp{.kind = DrawOp::Kind::Polygon, .coords = poly, .fill = *th.mountains});
    ops.push_back(line(ridge, mix(*th.mountains, th.neon2, 0.6)));
  }

  const std::string floor = mix(th.sky.front(), "#000000", 0.3);
  ops.push_back(DrawOp{.kind = DrawOp::Kind::Rectangle, .coords = {0, double(horizon), w, h}, .fill = floor});

  for (int i = 1; i <= 9; ++i) {
    const double t = std::pow(i / 9.0, 2.1);
    const double y = horizon + t * (h - horizon);
    ops.push_back(line({0, y, w, y}, mix(floor, th.grid, 0.25 + 0.75 * t)));
  }
  const double vx = w / 2;
  const std::string depth = mix(floor, th.grid, 0.75);
  for (int k = -14; k <= 14; ++k) {
    ops.push_back(line({vx + 6 * k, double(horizon), vx + 0.13 * k * w, h}, depth));
  }
  ops.push_back(line({0, horizon + 2.0, w, horizon + 2.0}, mix(floor, th.neon, 0.25)));
  ops.push_back(line({0, horizon + 1.0, w, horizon + 1.0}, mix(floor, th.neon, 0.55)));
  ops.push_back(line({0, double(horizon), w, double(horizon)}, th.neon, 2));

  if (logo_side) {
    const double s = *logo_side;
    ops.push_back(DrawOp{.kind = DrawOp::Kind::Rectangle,
                         .coords = {7, 5, 13 + s, 11 + s},
                         .outline = th.neon2,
                         .width = 2});
    ops.push_back(DrawOp{.kind = DrawOp::Kind::Image, .coords = {10, 8}, .anchor = "nw"});
  }
  ops.push_back(line({0, h - 1, w, h - 1}, th.neon2, 2));
  return ops;
}

std::vector<DrawOp> sky_band_drawing(const std::vector<std::string>& sky, const Palette& palette, double width,
                                     int height, const SkyBandText& text) {
  std::vector<DrawOp> ops;
  const int w = std::max(static_cast<int>(width), 1);
  const int rows = height - 3;
  for (int y = 0; y < rows; ++y) {
    ops.push_back(line({0, double(y), double(w), double(y)}, ramp(sky, double(y) / std::max(rows - 1, 1))));
  }
  for (int x = 0; x < w; x += 2) {
    const double t = double(x) / std::max(w - 1, 1);
    const double glow = std::max(0.0, 1.0 - std::fabs(t - 0.33) * 1.6);
    const std::string edge = mix(palette.trim, palette.trim2, t);
    ops.push_back(line({double(x), double(rows), x + 2.0, double(rows)}, mix(sky.back(), edge, 0.35 + 0.4 * glow)));
    ops.push_back(line({double(x), rows + 1.0, x + 2.0, rows + 1.0}, edge, 2));
  }
  if (!text.title.empty()) {
    const int y = text.subtitle.empty() ? height / 2 - 1 : height / 2 - 6;
    ops.push_back(DrawOp{.kind = DrawOp::Kind::Text,
                         .coords = {24, double(y)},
                         .fill = palette.strong,
                         .text = text.title,
                         .font = text.font,
                         .anchor = "w"});
  }
  if (!text.subtitle.empty()) {
    ops.push_back(DrawOp{.kind = DrawOp::Kind::Text,
                         .coords = {24, double(height / 2 + 13)},
                         .fill = palette.strong,
                         .text = text.subtitle,
                         .font = text.small,
                         .anchor = "w"});
  }
  return ops;
}

// ------------------------------------------------------------ boxes and entries

NeonBoxLayers neon_box_layers(const Theme& th, std::string_view colour) {
  const std::string c = colour.empty() ? th.neon : std::string(colour);
  return {mix(th.colors.bg, c, 0.18), mix(th.colors.bg, c, 0.45), c, th.colors.deep};
}

std::vector<std::pair<std::string, std::string>> entry_options(const Theme& th) {
  return {{"bg", th.colors.deep},
          {"fg", th.colors.text},
          {"insertbackground", th.neon2},
          {"relief", "flat"},
          {"highlightthickness", "1"},
          {"highlightbackground", mix(th.colors.bg, th.neon2, 0.45)},
          {"highlightcolor", th.neon2},
          {"selectbackground", th.neon},
          {"selectforeground", "#FFFFFF"}};
}

// ------------------------------------------------------------ title bar

void frame_looks(platform::TitleBar& bar, platform::WindowHandle window, const std::vector<std::string>& sky,
                 const Palette& palette) {
  using platform::FrameAnswer;
  using platform::FrameAttribute;
  FrameAnswer dark = bar.set_frame_attribute(window, FrameAttribute::DarkMode, 1);
  if (dark == FrameAnswer::Unsupported) return;
  if (dark != FrameAnswer::Done) {
    if (bar.set_frame_attribute(window, FrameAttribute::DarkModeLegacy, 1) == FrameAnswer::Unsupported) return;
  }
  if (sky.empty()) return;
  try {
    bar.set_frame_attribute(window, FrameAttribute::CaptionColor, colorref(sky.front()));
    bar.set_frame_attribute(window, FrameAttribute::BorderColor, colorref(palette.trim));
  } catch (const std::invalid_argument&) {
    // A colour that cannot be read leaves the rest of the frame as it is.
  }
}

std::string Placement::geometry() const {
  return fmt::format("{}x{}+{}+{}", width, height, left, top);
}

Placement panel_placement(const WindowRecord& win, const WorkArea& area) {
  Placement p;
  const int usable = std::max(1, area.height - TITLE_BAR_ALLOWANCE);
  p.width = std::max(1, std::min(win.width, area.width));
  p.height = std::min(win.height, usable);
  p.left = std::max(area.x, area.x + area.width - p.width - 40);
  p.top = area.y + std::clamp(usable - p.height, 0, 60);
  p.min_width = std::min(win.min_width, p.width);
  p.min_height = std::min(win.min_height, p.height);
  return p;
}

}  // namespace coinwick::gui
