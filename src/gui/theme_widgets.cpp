#include "gui/theme_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace coinwick::gui {

namespace fs = std::filesystem;
using tk::Value;

void paint(tk::Interp& tk, const std::string& canvas, const std::vector<DrawOp>& ops, const std::string& image) {
  for (const auto& op : ops) {
    std::vector<Value> words{canvas, "create"};
    switch (op.kind) {
      case DrawOp::Kind::Line: words.push_back("line"); break;
      case DrawOp::Kind::Polygon: words.push_back("polygon"); break;
      case DrawOp::Kind::Rectangle: words.push_back("rectangle"); break;
      case DrawOp::Kind::Oval: words.push_back("oval"); break;
      case DrawOp::Kind::Image: words.push_back("image"); break;
      case DrawOp::Kind::Text: words.push_back("text"); break;
    }
    for (double c : op.coords) words.push_back(c);
    switch (op.kind) {
      case DrawOp::Kind::Line:
        words.insert(words.end(), {"-fill", op.fill, "-width", op.width});
        break;
      case DrawOp::Kind::Polygon:
        words.insert(words.end(), {"-fill", op.fill, "-outline", op.outline});
        break;
      case DrawOp::Kind::Rectangle:
      case DrawOp::Kind::Oval:
        words.insert(words.end(), {"-fill", op.fill, "-outline", op.outline, "-width", op.width});
        break;
      case DrawOp::Kind::Image:
        if (image.empty()) continue;
        words.insert(words.end(), {"-image", image, "-anchor", op.anchor});
        break;
      case DrawOp::Kind::Text:
        words.insert(words.end(), {"-text", op.text, "-fill", op.fill, "-anchor", op.anchor});
        if (!op.font.empty()) words.insert(words.end(), {"-font", op.font});
        break;
    }
    tk.call(words);
  }
}

void set_icon(tk::Interp& tk, const std::string& win, const fs::path& assets) {
  try {
    auto square = icon_image(assets);
    if (!square) return;
    RgbaImage icon = resized(*square, 64, 64, Resample::Lanczos);
    std::string photo = tk.photo(win, icon.width, icon.height, icon.rgba);
    auto before = tk.attribute(win, "_coinwick_icon");
    tk({"wm", "iconphoto", win, photo});
    tk.set_attribute(win, "_coinwick_icon", photo);
    if (before) tk.try_call({"image", "delete", *before});
  } catch (const std::exception&) {
    // The window keeps the toolkit's icon.
  }
}

std::string synth_header(tk::Interp& tk, const std::string& parent, const Theme& th, const std::string& title,
                         const std::string& subtitle, const std::string& font, const std::string& small, int height,
                         const fs::path& assets) {
  const std::string canvas = tk.child_path(parent, "header");
  tk({"canvas", canvas, "-height", height, "-highlightthickness", 0, "-bd", 0, "-bg", th.sky.front()});
  std::string logo;
  int side = height - 18;
  try {
    if (auto source = load_rgba(assets / "logo.png"); source && side > 0) {
      RgbaImage scaled = resized(*source, side, side, Resample::Bicubic);
      logo = tk.photo(canvas, scaled.width, scaled.height, scaled.rgba);
      tk.set_attribute(canvas, "logo", logo);
    }
  } catch (const std::exception&) {
    logo.clear();
  }
  tk.bind(canvas, "<Configure>", [&tk, canvas, th, height, logo, side, title, subtitle, font, small](const tk::Event&) {
    tk({canvas, "delete", "all"});
    const double w = tk({"winfo", "width", canvas}).to_double();
    std::optional<int> logo_side;
    if (!logo.empty()) logo_side = side;
    paint(tk, canvas, header_drawing(th, w, height, logo_side), logo);
    // The texts stand right of the logo, above the sun's horizon glow.
    const double x = logo.empty() ? 20.0 : 13.0 + side + 16.0;
    std::vector<DrawOp> texts;
    if (!title.empty()) {
      texts.push_back({.kind = DrawOp::Kind::Text, .coords = {x, height * 0.22}, .fill = th.colors.strong,
                       .text = title, .font = font, .anchor = "w"});
    }
    if (!subtitle.empty()) {
      texts.push_back({.kind = DrawOp::Kind::Text, .coords = {x, height * 0.22 + 26}, .fill = th.colors.text,
                       .text = subtitle, .font = small, .anchor = "w"});
    }
    paint(tk, canvas, texts);
  });
  return canvas;
}

std::string sky_band(tk::Interp& tk, const std::string& parent, int height, const SkyBandText& text) {
  const std::string canvas = tk.child_path(parent, "sky");
  tk({"canvas", canvas, "-height", height, "-highlightthickness", 0, "-bd", 0, "-bg", settings_sky().front()});
  tk.bind(canvas, "<Configure>", [&tk, canvas, height, text](const tk::Event&) {
    tk({canvas, "delete", "all"});
    const double w = tk({"winfo", "width", canvas}).to_double();
    paint(tk, canvas, sky_band_drawing(settings_sky(), settings_palette(), w, height, text));
  });
  return canvas;
}

std::pair<std::string, std::string> neon_box(tk::Interp& tk, const std::string& parent, const Theme& th,
                                             const std::string& colour, std::pair<int, int> pad) {
  const NeonBoxLayers layers = neon_box_layers(th, colour);
  const std::string outer = tk.child_path(parent, "neon");
  const std::string mid = outer + ".mid";
  const std::string line = mid + ".line";
  const std::string inner = line + ".inner";
  tk({"frame", outer, "-bg", layers.outer, "-padx", 1, "-pady", 1});
  tk({"frame", mid, "-bg", layers.mid, "-padx", 1, "-pady", 1});
  tk({"frame", line, "-bg", layers.line, "-padx", 1, "-pady", 1});
  tk({"frame", inner, "-bg", layers.inner, "-padx", pad.first, "-pady", pad.second});
  for (const auto& f : {mid, line, inner}) tk({"pack", f, "-fill", "both", "-expand", 1});
  return {outer, inner};
}

void dark_title_bar(tk::Interp& tk, const std::string& root, platform::TitleBar* bar, const fs::path& assets) {
  set_icon(tk, root, assets);
  try {
    tk.update_idletasks();
    if (bar == nullptr) return;
    const std::string id = tk({"winfo", "id", root}).text();
    const auto handle = static_cast<platform::WindowHandle>(std::strtoull(id.c_str(), nullptr, 0));
    frame_looks(*bar, handle, settings_sky(), settings_palette());
  } catch (const std::exception&) {
    // The window keeps the system's own title bar.
  }
}

void wrap_to_width(tk::Interp& tk, const std::string& label) {
  tk.bind(label, "<Configure>", [&tk, label](const tk::Event& e) {
    if (!tk.exists(label)) return;
    const long long frame = 2 * (tk({label, "cget", "-padx"}).to_int() + tk({label, "cget", "-bd"}).to_int() +
                                 tk({label, "cget", "-highlightthickness"}).to_int());
    const long long wrap = std::max<long long>(1, e.width - frame);
    if (tk({label, "cget", "-wraplength"}).to_int() != wrap) tk({label, "configure", "-wraplength", wrap});
  });
}

void scroll_into_view(tk::Interp& tk, const std::string& canvas, const std::string& widget) {
  if (!tk.exists(widget) || !tk.exists(canvas)) return;
  const auto number = [&tk](std::initializer_list<tk::Value> words) {
    return tk.call(std::vector<tk::Value>(words)).to_double();
  };
  const std::vector<tk::Value> region = tk({canvas, "cget", "-scrollregion"}).items();
  const std::vector<tk::Value> shown = tk({canvas, "yview"}).items();
  if (region.size() != 4 || shown.size() != 2) return;
  const double total = region[3].to_double() - region[1].to_double();
  const double view = number({"winfo", "height", canvas});
  if (total <= view || total <= 0) return;
  // The widget's place in the scrolled frame: its distance below the view's
  // top, plus what is scrolled away above the view.
  const double shown_top = shown[0].to_double() * total;
  const double top = number({"winfo", "rooty", widget}) - number({"winfo", "rooty", canvas}) + shown_top;
  const double bottom = top + number({"winfo", "height", widget});
  double first = shown_top;
  if (bottom > shown_top + view) first = bottom - view;
  if (top < first) first = top;
  // A canvas with a scroll increment stops only at its multiples: the next
  // one down, unless that passes the widget's top.
  if (const double step = tk({canvas, "cget", "-yscrollincrement"}).to_double(); step > 0) {
    const double down = std::ceil(first / step) * step;
    first = down <= top ? down : std::floor(top / step) * step;
  }
  if (first != shown_top) tk({canvas, "yview", "moveto", first / total});
}

}  // namespace coinwick::gui
