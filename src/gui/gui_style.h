#pragma once
// The one look of every window: colour arithmetic, the palette derived from a
// theme's base colours, the built-in theme, the window icon image, and the
// painted bands as lists of drawing operations. Toolkit-free: the windows
// turn the drawing operations into canvas items (gui/theme_widgets.h), and
// these functions are tested without a display.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace coinwick::gui {

// ------------------------------------------------------------ colours

// "#RRGGBB" to {red, green, blue}; the first character is not examined.
// Throws std::invalid_argument for a text without six hexadecimal digits
// after it.
std::vector<int> rgb(std::string_view colour);

// The colour a fraction t of the way from a to b, upper-case hexadecimal,
// halves to the even neighbour. t is not clamped.
std::string mix(std::string_view a, std::string_view b, double t);

// The colour at position t (clamped to 0..1) along evenly spaced stops.
// Throws std::invalid_argument for an empty list.
std::string ramp(const std::vector<std::string>& stops, double t);

// A colour as the 32-bit colour reference of the system's frame window:
// red + green * 256 + blue * 65536.
std::uint32_t colorref(std::string_view colour);

// ------------------------------------------------------------ palette and theme

struct Palette {
  std::string bg, deep, side, bar, hover, select, divider, edge, text, strong, muted, faint, accent,
      accent_hover, trim, trim2, green, green_hover, on_trim, grey_btn, grey_btn_hover, switch_off, ok, warn,
      red;

  // The 25 keys in their order, each with its colour.
  std::vector<std::pair<std::string_view, const std::string*>> entries() const;
  // The colour of a key; throws std::out_of_range for an unknown key.
  const std::string& at(std::string_view key) const;
  std::string& at(std::string_view key);

  bool operator==(const Palette&) const = default;
};

struct Theme {
  std::string name;
  Palette colors;
  std::vector<std::string> sky;  // top of the band down to the horizon
  std::vector<std::string> sun;  // top of the sun down to the horizon; empty: no sun
  std::string grid;
  std::string header;  // "sun_grid" or "grid"
  std::optional<std::string> mountains;
  std::string font;
  std::string title_font;
  std::string buttons;  // "filled" or "outline"
  std::string neon;
  std::string neon2;
};

// The base values a theme is derived from; name to grid are required.
struct ThemeBase {
  std::string name, bg, deep, neon, neon2, main, accent, text;
  std::vector<std::string> sky, sun;
  std::string grid;
  std::string header = "sun_grid";
  std::optional<std::string> mountains = std::nullopt;
  std::string font = "Bahnschrift";
  std::optional<std::string> title_font = std::nullopt;
  std::string buttons = "filled";
  std::string ok = "#3DFFB0";
  std::string warn = "#FFD23F";
  std::string red = "#FF3B5C";
};

Theme make_theme(const ThemeBase& base);

// The built-in theme "Sunset Drive": the same record for every name.
const Theme& theme(std::string_view name = {});

// The palette and the sky colours that the settings window and the title
// bars draw with, read at each use. They start as the built-in theme's; the
// control panel overwrites them from its theme when it starts.
Palette& settings_palette();
std::vector<std::string>& settings_sky();

// The control panel's window record.
struct WindowRecord {
  int width = 600;
  int height = 1000;
  int min_width = 560;
  int min_height = 920;
  std::string title = "Coinwick";
  std::string subtitle = "Start, pause and stop the bot here.";
};
inline const WindowRecord WINDOW{};

// The part of the screen windows may take (the window manager's work area,
// else the whole screen).
struct WorkArea {
  int x = 0, y = 0, width = 0, height = 0;
};
// Height kept free above a window for the window manager's title bar: a
// window placed at the work area's top still ends inside it.
inline constexpr int TITLE_BAR_ALLOWANCE = 32;

// A top-level window's size, place and minimum size.
struct Placement {
  int width = 0, height = 0, left = 0, top = 0, min_width = 0, min_height = 0;
  // "WxH+L+T".
  std::string geometry() const;
  bool operator==(const Placement&) const = default;
};

// The control panel in `area`: its prescribed size where that fits, else as
// wide and as high as the area lets it be (with the title bar's allowance),
// 40 px from the area's right edge and at most 60 px down; the minimum size
// never above the size.
Placement panel_placement(const WindowRecord& win, const WorkArea& area);

// The first family of `wanted` that is installed, else none (the toolkit's
// default family).
std::optional<std::string> pick_family(const std::vector<std::string>& wanted,
                                       const std::vector<std::string>& installed);

// ------------------------------------------------------------ icon

// <program folder>/assets; the folder need not exist.
std::filesystem::path assets_dir();

// "icon.png", else "logo.png", in `assets` that is a regular file.
std::optional<std::filesystem::path> icon_path(const std::filesystem::path& assets = assets_dir());

// Straight-alpha RGBA pixels, row by row.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes an image file to RGBA; nullopt when it cannot be read or decoded.
std::optional<RgbaImage> load_rgba(const std::filesystem::path& file);

// The source centred on a transparent square whose side is its longer side.
RgbaImage square_on_transparent(const RgbaImage& source);

// Resizes with Lanczos (icon) or bicubic (logo) filtering.
enum class Resample { Lanczos, Bicubic };
RgbaImage resized(const RgbaImage& source, int width, int height, Resample filter);

// The square icon from icon_path(); nullopt when there is none or it cannot be
// decoded.
std::optional<RgbaImage> icon_image(const std::filesystem::path& assets = assets_dir());

// ------------------------------------------------------------ drawing operations

// One canvas item. Coordinates are canvas pixels, real-valued as computed.
struct DrawOp {
  enum class Kind { Line, Polygon, Rectangle, Oval, Image, Text };
  Kind kind = Kind::Line;
  std::vector<double> coords = {};
  std::string fill = {};     // line, polygon, rectangle, oval fill; text colour
  std::string outline = {};  // rectangle and oval outline; empty: none
  double width = 1;          // line and outline width
  std::string text = {};     // Text
  std::string font = {};     // Text: a font name or description; empty: default
  std::string anchor = {};   // Text and Image
  bool operator==(const DrawOp&) const = default;
};

// The control panel's painted sunset band for a canvas `width` wide,
// `height` high, with a logo `logo_side` pixels square when there is one.
std::vector<DrawOp> header_drawing(const Theme& th, double width, int height = 150,
                                   std::optional<int> logo_side = std::nullopt);

// The settings window's sky band.
struct SkyBandText {
  std::string title = {};
  std::string subtitle = {};
  std::string font = {};   // title font
  std::string small = {};  // subtitle font
};
std::vector<DrawOp> sky_band_drawing(const std::vector<std::string>& sky, const Palette& palette, double width,
                                     int height, const SkyBandText& text);

// ------------------------------------------------------------ boxes and entries

// The four nested frames of a neon box, outside in, with their backgrounds.
struct NeonBoxLayers {
  std::string outer, mid, line, inner;
};
NeonBoxLayers neon_box_layers(const Theme& th, std::string_view colour = {});

// The options every themed one-line input is made with, in order.
std::vector<std::pair<std::string, std::string>> entry_options(const Theme& th);

// ------------------------------------------------------------ title bar

// Gives the frame of a toolkit window a dark title bar, the first sky colour
// as its caption colour and the trim colour as its border. Ends quietly at
// the first sign that the system has no such facility, and at a colour that
// cannot be read; a refused dark mode is tried once more the older way.
void frame_looks(platform::TitleBar& bar, platform::WindowHandle window, const std::vector<std::string>& sky,
                 const Palette& palette);

}  // namespace coinwick::gui
