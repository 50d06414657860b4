#pragma once
// The theme's pieces that live on the toolkit: painting drawing operations on
// a canvas, the window icon, the painted header band, the sky band, neon
// boxes and the title-bar touches. Built on the bridge (gui/tk/tk.h).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_style.h"
#include "gui/tk/tk.h"
#include "platform/platform.h"

namespace coinwick::gui {

// Creates one canvas item per operation; Image operations show `image`.
void paint(tk::Interp& tk, const std::string& canvas, const std::vector<DrawOp>& ops, const std::string& image = "");

// Gives the top-level window `win` the program's icon, 64 x 64; a second call
// replaces the first icon. Silent on every failure: the window keeps the
// toolkit's icon.
void set_icon(tk::Interp& tk, const std::string& win, const std::filesystem::path& assets = assets_dir());

// The control panel's painted band, unplaced; it repaints on every
// <Configure>. The title and subtitle stand to the right of the logo.
std::string synth_header(tk::Interp& tk, const std::string& parent, const Theme& th, const std::string& title,
                         const std::string& subtitle, const std::string& font, const std::string& small,
                         int height = 150, const std::filesystem::path& assets = assets_dir());

// The settings window's sky band, unplaced, painted from settings_sky() and
// settings_palette() as they are at each repaint.
std::string sky_band(tk::Interp& tk, const std::string& parent, int height, const SkyBandText& text);

// A framed box: returns (outer, inner); the caller places outer and fills
// inner.
std::pair<std::string, std::string> neon_box(tk::Interp& tk, const std::string& parent, const Theme& th,
                                             const std::string& colour = "", std::pair<int, int> pad = {10, 6});

// Makes the label `label` wrap its text to the width it is given: at every
// <Configure> its wrap length becomes its width less its padding and border,
// so a label placed to fill its row neither runs off the window's edge nor
// is cut when the window shrinks.
void wrap_to_width(tk::Interp& tk, const std::string& label);

// Scrolls the canvas `canvas`, whose scroll region holds the frame that
// `widget` is in, so that `widget` is on view whole (as much of it as the
// view holds, from its top). The layout is taken as it stands: a caller that
// just placed something lets the toolkit lay it out first.
void scroll_into_view(tk::Interp& tk, const std::string& canvas, const std::string& widget);

// The icon, then the dark title bar and frame colours through the platform
// (nothing where it has none).
void dark_title_bar(tk::Interp& tk, const std::string& root, platform::TitleBar* bar,
                    const std::filesystem::path& assets = assets_dir());

}  // namespace coinwick::gui
