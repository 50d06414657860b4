#include "gui/settings_gui.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/app_settings.h"
#include "common/errors.h"
#include "gui/theme_widgets.h"

namespace coinwick::gui {

namespace fs = std::filesystem;
using settings::Field;
using tk::Value;

namespace {

// The families the window's fonts prefer, best first; the last is what a
// Debian system has (fonts-dejavu-core). None installed: the toolkit's
// default family.
const std::vector<std::string> FONT_FAMILIES = {"Segoe UI Variable Text", "Segoe UI", "Helvetica Neue", "Arial",
                                                "DejaVu Sans"};

const char* const SECRET_MASK = "\xE2\x80\xA2";  // U+2022, bullet
const char* const DIRTY_TEXT = "Careful \xE2\x80\x94 you have unsaved changes!";

// A message of the model as a sentence: capital first letter, final stop.
std::string sentence(std::string msg) {
  if (!msg.empty()) msg[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(msg[0])));
  return msg + ".";
}

Value display_word(const settings::DisplayValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return Value(*b);
  return Value(std::get<std::string>(v));
}

}  // namespace

// ------------------------------------------------------------ building

SettingsWindow::SettingsWindow(tk::Interp& tk, const std::string& parent, SettingsWindowOptions options)
    : tk_(tk), parent_(parent), options_(std::move(options)) {
  // Configuration.
  std::error_code ec;
  const bool file_there = fs::exists(fs::symlink_status(options_.path, ec));
  try {
    cfg_ = settings::load_config(options_.path);
  } catch (const IoError& e) {
    cfg_ = settings::SettingsDocument::object();
    load_error_ = app_settings::describe(e);
    keep_unreadable_file_ = file_there;
  } catch (const ParseError& e) {
    cfg_ = settings::SettingsDocument::object();
    load_error_ = app_settings::describe(e);
    keep_unreadable_file_ = file_there;
  }

  // Window. A transient of a withdrawn window would stay withdrawn with it
  // and the modal wait would never end, so only a shown parent is a master.
  root_ = tk_.child_path(parent_, "settings");
  tk_({"toplevel", root_});
  // Every handler made below holds this object: a window left behind by a
  // failed build would call into an object that never finished.
  try {
    build();
  } catch (...) {
    tk_.try_call({"destroy", root_});
    throw;
  }
}

void SettingsWindow::build() {
  if (tk_({"winfo", "viewable", parent_}).to_bool()) tk_({"wm", "transient", root_, parent_});

  // Look.
  T = settings_palette();
  tk_({"wm", "title", root_, "Coinwick - Advanced settings"});
  tk_({root_, "configure", "-bg", T.bg});

  // Fonts.
  family_ = pick_family(FONT_FAMILIES, tk_.font_families());
  F.title = font(17, true);
  F.intro = font(10, false);
  F.label = font(11, true);
  F.help = font(10, false);
  F.input = font(11, false);
  F.side = font(11, false);
  F.side_head = font(8, true);
  F.btn = font(10, true);
  F.small = font(9, false);
  F.link_hover = font(10, true, true);

  // Header band and warning line.
  header_ = sky_band(tk_, root_, 64,
                     {.title = "COINWICK",
                      .subtitle = "Black Lion trading post flipper",
                      .font = font(15, true),
                      .small = font(9, false)});
  tk_({"pack", header_, "-side", "top", "-fill", "x"});
  warning_ = tk_.child_path(root_, "warning");
  tk_({"label", warning_, "-text", std::string("\xE2\x9A\xA0  ") + std::string(settings::ADVANCED_WARNING), "-bg", T.bar,
       "-fg", T.warn, "-font", font(10, true), "-anchor", "w", "-justify", "left", "-wraplength", 1000, "-padx", 20,
       "-pady", 10});
  tk_({"pack", warning_, "-side", "top", "-fill", "x"});
  wrap_to_width(tk_, warning_);

  // Body: sidebar and content.
  body_ = tk_.child_path(root_, "body");
  tk_({"frame", body_, "-bg", T.bg});
  tk_({"pack", body_, "-side", "top", "-fill", "both", "-expand", 1});
  sidebar_ = tk_.child_path(body_, "sidebar");
  tk_({"frame", sidebar_, "-bg", T.side, "-width", 256});
  tk_({"pack", sidebar_, "-side", "left", "-fill", "y"});
  tk_({"pack", "propagate", sidebar_, 0});
  // The sidebar's items scroll in a view of their own where the window is
  // too short for them all; its bar shows only then, in their right margin.
  make_scroller(side_scroll_, sidebar_, T.side);
  side_scroll_.rail = T.bg;
  tk_({side_scroll_.canvas, "configure", "-width", 1, "-height", 1});
  tk_({"pack", side_scroll_.canvas, "-side", "left", "-fill", "both", "-expand", 1});
  side_rows_ = tk_.child_path(side_scroll_.canvas, "rows");
  tk_({"frame", side_rows_, "-bg", T.side});
  side_item_ = tk_({side_scroll_.canvas, "create", "window", 0, 0, "-anchor", "nw", "-window", side_rows_}).to_int();
  tk_.bind(side_rows_, "<Configure>", [this](const tk::Event&) { fit_sidebar(); });
  tk_.bind(side_scroll_.canvas, "<Configure>", [this](const tk::Event&) { fit_sidebar(); });
  content_ = tk_.child_path(body_, "content");
  tk_({"frame", content_, "-bg", T.bg});
  tk_({"pack", content_, "-side", "left", "-fill", "both", "-expand", 1});

  const std::string header = tk_.child_path(content_, "header");
  tk_({"frame", header, "-bg", T.bg, "-padx", 40, "-pady", 0});
  tk_({"pack", header, "-side", "top", "-fill", "x", "-pady", Value::list({22, 0})});
  title_lbl_ = tk_.child_path(header, "title");
  tk_({"label", title_lbl_, "-text", "", "-bg", T.bg, "-fg", T.strong, "-font", F.title, "-anchor", "w"});
  tk_({"pack", title_lbl_, "-fill", "x"});
  intro_lbl_ = tk_.child_path(header, "intro");
  tk_({"label", intro_lbl_, "-text", "", "-bg", T.bg, "-fg", T.muted, "-font", F.intro, "-anchor", "w", "-justify",
       "left"});
  tk_({"pack", intro_lbl_, "-fill", "x", "-pady", Value::list({4, 14})});
  wrap_to_width(tk_, intro_lbl_);
  const std::string divider = tk_.child_path(content_, "divider");
  tk_({"frame", divider, "-bg", T.divider, "-height", 1});
  tk_({"pack", divider, "-side", "top", "-fill", "x", "-padx", 40});

  // Scroll area.
  scroll_area_ = tk_.child_path(content_, "scroll");
  tk_({"frame", scroll_area_, "-bg", T.bg});
  tk_({"pack", scroll_area_, "-side", "top", "-fill", "both", "-expand", 1});
  make_scroller(page_scroll_, scroll_area_, T.bg);
  page_scroll_.rail = T.side;
  tk_({"pack", page_scroll_.canvas, "-side", "left", "-fill", "both", "-expand", 1});
  tk_({"pack", page_scroll_.track, "-side", "right", "-fill", "y", "-padx", Value::list({0, 4}), "-pady", 8});
  tk_.bind_all("<MouseWheel>", [this](const tk::Event& e) { wheel(e, e.delta); }, root_);
  // X11 reports the wheel as buttons 4 and 5.
  tk_.bind_all("<Button-4>", [this](const tk::Event& e) { wheel(e, x11_wheel_delta(4)); }, root_);
  tk_.bind_all("<Button-5>", [this](const tk::Event& e) { wheel(e, x11_wheel_delta(5)); }, root_);

  // Sections: the schema's own fields, then the values no field covers.
  for (const auto& s : settings::SCHEMA) sections_.push_back({s.title, s.intro, &s.fields});
  extras_ = settings::extra_fields(cfg_);
  if (!extras_.empty()) sections_.push_back({"Other", "Other values found in config.json.", &extras_});

  tk_.bind(page_scroll_.canvas, "<Configure>", [this](const tk::Event& e) {
    if (current_window_) tk_({page_scroll_.canvas, "itemconfigure", *current_window_, "-width", e.width});
  });
  build_sidebar();

  // File name and profit box, both at the sidebar's foot.
  file_label_ = tk_.child_path(side_rows_, "file");
  tk_({"label", file_label_, "-text", options_.path.filename().string(), "-bg", T.side, "-fg", T.faint, "-font",
       F.small, "-anchor", "w"});
  tk_({"pack", file_label_, "-side", "bottom", "-fill", "x", "-padx", 26, "-pady", Value::list({0, 16})});
  build_profit_box();

  build_footer();
  tk_.bind(root_, "<Control-s>", [this](const tk::Event&) { save(); });
  tk_({"wm", "protocol", root_, "WM_DELETE_WINDOW", tk_.command0(root_, [this] { quit(); })});

  // Size and place.
  tk_.update_idletasks();
  const tk::Interp::Area area = tk_.work_area(root_);
  const Placement place =
      settings_placement({.x = area.x, .y = area.y, .width = area.width, .height = area.height});
  tk_({"wm", "minsize", root_, place.min_width, place.min_height});
  tk_({"wm", "maxsize", root_, area.width, std::max(place.height, area.height - TITLE_BAR_ALLOWANCE)});
  tk_({"wm", "geometry", root_, place.geometry()});

  // Start-up look.
  show_section(0);
  dark_title_bar(tk_, root_, options_.title_bar.get(), options_.assets);
  tk_({"raise", root_});
  tk_({"wm", "attributes", root_, "-topmost", 1});
  tk_.after(600, [this] { tk_.try_call({"wm", "attributes", root_, "-topmost", 0}); }, root_);
  tk_.try_call({"focus", "-force", root_});
}

SettingsWindow::~SettingsWindow() {
  if (tk_.exists(root_)) tk_.try_call({"destroy", root_});
}

bool SettingsWindow::is_open() { return tk_.exists(root_); }

std::string SettingsWindow::run() {
  if (is_open()) {
    tk_({"wm", "deiconify", root_});
    tk_({"raise", root_});
    tk_.try_call({"focus", "-force", root_});
    // Without a grab the window still works, only not modally.
    tk_.try_call({"grab", "set", root_});
    tk_.wait_window(root_);
  }
  return saved_ ? "saved" : "closed";
}

std::string run_settings_window(tk::Interp& tk, const std::string& parent, const SettingsWindowOptions& options) {
  return run_settings_window(tk, parent, options, [](SettingsWindow*) {});
}

std::string run_settings_window(tk::Interp& tk, const std::string& parent, const SettingsWindowOptions& options,
                                const std::function<void(SettingsWindow*)>& attach) {
  std::unique_ptr<SettingsWindow> window;
  try {
    window = std::make_unique<SettingsWindow>(tk, parent, options);
  } catch (const tk::TkError& e) {
    std::printf("Settings window unavailable (%s); starting with config.json as it is.\n", e.what());
    std::fflush(stdout);
    return "unavailable";
  }
  attach(window.get());
  struct Detach {
    const std::function<void(SettingsWindow*)>& attach;
    ~Detach() { attach(nullptr); }
  } detach{attach};
  return window->run();
}

const SettingsWindow::FieldUi& SettingsWindow::field_ui(const settings::KeyPath& path) const {
  for (const auto& f : fields_) {
    if (f.field->path == path) return f;
  }
  throw std::out_of_range("no input for " + (path.empty() ? std::string() : path.back()));
}

// ------------------------------------------------------------ controls

std::string SettingsWindow::font(int size, bool bold, bool underline) {
  return tk_.font(root_, family_, size, bold, underline);
}

std::string SettingsWindow::make_button(const std::string& parent, const std::string& text,
                                        std::function<void()> command, const std::string& bg,
                                        const std::string& hover, const std::string& fg, int padx, int pady) {
  const std::string colour = !fg.empty() ? fg : (bg == T.green ? T.on_trim : T.strong);
  const std::string b = tk_.child_path(parent, "button");
  tk_({"label", b, "-text", text, "-bg", bg, "-fg", colour, "-font", F.btn, "-padx", padx, "-pady", pady, "-cursor",
       "hand2"});
  tk_.bind(b, "<Enter>", [this, b, hover](const tk::Event&) { tk_({b, "configure", "-bg", hover}); });
  tk_.bind(b, "<Leave>", [this, b, bg](const tk::Event&) { tk_({b, "configure", "-bg", bg}); });
  tk_.bind(b, "<Button-1>", [command = std::move(command)](const tk::Event&) { command(); });
  return b;
}

std::string SettingsWindow::make_link(const std::string& parent, const std::string& text,
                                      std::function<void()> command, const std::string& bg) {
  const std::string l = tk_.child_path(parent, "link");
  tk_({"label", l, "-text", text, "-bg", bg, "-fg", T.text, "-font", F.btn, "-cursor", "hand2", "-padx", 8});
  tk_.bind(l, "<Enter>", [this, l](const tk::Event&) {
    tk_({l, "configure", "-fg", T.strong, "-font", F.link_hover});
  });
  tk_.bind(l, "<Leave>", [this, l](const tk::Event&) { tk_({l, "configure", "-fg", T.text, "-font", F.btn}); });
  tk_.bind(l, "<Button-1>", [command = std::move(command)](const tk::Event&) { command(); });
  return l;
}

std::string SettingsWindow::make_switch(const std::string& parent, const tk::Var& var, const std::string& bg) {
  constexpr int W = 42, H = 24;
  const std::string c = tk_.child_path(parent, "switch");
  tk_({"canvas", c, "-width", W, "-height", H, "-bg", bg, "-highlightthickness", 0, "-bd", 0, "-cursor", "hand2"});
  tk_.bind(c, "<Button-1>", [var](const tk::Event&) { var.set(Value(!var.truth())); });
  var.on_write([this, c, var] {
    if (tk_.exists(c)) draw_switch(c, var);
  });
  draw_switch(c, var);
  return c;
}

void SettingsWindow::draw_switch(const std::string& c, const tk::Var& var) {
  constexpr int w = 42, h = 24, r = h / 2;
  const bool on = var.truth();
  const std::string& colour = on ? T.green : T.switch_off;
  const int knob = on ? w - h + 3 : 3;
  const std::string& knob_colour = on ? T.strong : T.muted;
  tk_({c, "delete", "all"});
  tk_({c, "create", "oval", 0, 0, h, h, "-fill", colour, "-outline", colour});
  tk_({c, "create", "oval", w - h, 0, w, h, "-fill", colour, "-outline", colour});
  tk_({c, "create", "rectangle", r, 0, w - r, h, "-fill", colour, "-outline", colour});
  tk_({c, "create", "oval", knob, 3, knob + h - 6, h - 3, "-fill", knob_colour, "-outline", knob_colour});
}

std::pair<std::string, std::string> SettingsWindow::make_entry(const std::string& parent, const tk::Var& var,
                                                               int width, const std::string& show) {
  const std::string box = tk_.child_path(parent, "box");
  tk_({"frame", box, "-bg", T.deep, "-highlightthickness", 1, "-highlightbackground", T.edge, "-highlightcolor",
       T.trim});
  const std::string entry = box + ".entry";
  tk_({"entry", entry, "-textvariable", var.name(), "-width", width, "-bg", T.deep, "-fg", T.text,
       "-insertbackground", T.strong, "-relief", "flat", "-bd", 0, "-font", F.input, "-selectbackground", T.accent,
       "-selectforeground", T.strong, "-disabledbackground", T.deep, "-highlightthickness", 0});
  if (!show.empty()) tk_({entry, "configure", "-show", show});
  // Filling its box: where the page is narrower than the entry asks, the
  // entry gives up width (its text scrolls) rather than run past the box.
  tk_({"pack", entry, "-padx", 10, "-pady", 7, "-fill", "x", "-expand", 1});
  tk_.bind(entry, "<FocusIn>", [this, box](const tk::Event&) {
    tk_({box, "configure", "-highlightbackground", T.trim});
  });
  tk_.bind(entry, "<FocusOut>", [this, box](const tk::Event&) {
    const bool bad = std::find(bad_boxes_.begin(), bad_boxes_.end(), box) != bad_boxes_.end();
    tk_({box, "configure", "-highlightbackground", bad ? T.red : T.edge});
  });
  return {box, entry};
}

std::string SettingsWindow::make_choice(const std::string& parent, const tk::Var& var,
                                        const std::vector<std::string>& choices) {
  const std::string holder = tk_.child_path(parent, "choice");
  tk_({"frame", holder, "-bg", T.deep, "-padx", 3, "-pady", 3});
  auto labels = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  for (const auto& choice : choices) {
    const std::string l = tk_.child_path(holder, "seg");
    tk_({"label", l, "-text", choice, "-font", F.btn, "-padx", 14, "-pady", 4, "-cursor", "hand2"});
    tk_({"pack", l, "-side", "left", "-padx", 1, "-pady", 1});
    tk_.bind(l, "<Button-1>", [var, choice](const tk::Event&) { var.set(Value(choice)); });
    labels->emplace_back(choice, l);
  }
  auto paint_row = [this, var, labels, holder] {
    if (!tk_.exists(holder)) return;
    const std::string value = var.text();
    for (const auto& [choice, l] : *labels) {
      const bool active = value == choice;
      tk_({l, "configure", "-bg", active ? T.accent : T.deep, "-fg", active ? T.strong : T.muted});
    }
  };
  var.on_write(paint_row);
  paint_row();
  return holder;
}

std::string SettingsWindow::status_box(const std::string& title, const std::string& trim) {
  const std::string box = tk_.child_path(side_rows_, "status_box");
  tk_({"frame", box, "-bg", T.deep, "-padx", 12, "-pady", 10, "-highlightthickness", 1, "-highlightbackground", trim});
  const std::string heading = tk_.child_path(box, "title");
  tk_({"label", heading, "-text", title, "-bg", T.deep, "-fg", trim, "-font", F.side_head, "-anchor", "w"});
  tk_({"pack", heading, "-fill", "x"});
  return box;
}

// ------------------------------------------------------------ pages and sidebar

std::string SettingsWindow::build_page(int index, const std::vector<Field>& fields) {
  const std::string page = tk_.child_path(page_scroll_.canvas, "page");
  tk_({"frame", page, "-bg", T.bg, "-padx", 40, "-pady", 8});
  tk_({"grid", "columnconfigure", page, 0, "-weight", 1});
  int row = 0;
  for (const Field& field : fields) {
    FieldUi ui;
    ui.field = &field;
    ui.section = index;
    ui.cell = tk_.child_path(page, "cell");
    tk_({"frame", ui.cell, "-bg", T.bg});
    tk_({"grid", ui.cell, "-row", row, "-column", 0, "-sticky", "ew", "-pady", Value::list({14, 0})});
    tk_({"grid", "columnconfigure", ui.cell, 0, "-weight", 1});

    const std::string texts = tk_.child_path(ui.cell, "texts");
    tk_({"frame", texts, "-bg", T.bg});
    // The texts take the row's width beside the input, and their help
    // wraps to it.
    tk_({"grid", texts, "-row", 0, "-column", 0, "-sticky", "new"});
    const std::string label = tk_.child_path(texts, "label");
    tk_({"label", label, "-text", field.label, "-bg", T.bg, "-fg", T.strong, "-font", F.label, "-anchor", "w"});
    tk_({"pack", label, "-anchor", "w"});
    if (!field.help.empty()) {
      const std::string help = tk_.child_path(texts, "help");
      tk_({"label", help, "-text", field.help, "-bg", T.bg, "-fg", T.muted, "-font", F.help, "-anchor", "w",
           "-justify", "left", "-wraplength", 520});
      tk_({"pack", help, "-anchor", "w", "-fill", "x", "-pady", Value::list({2, 0})});
      wrap_to_width(tk_, help);
    }
    // A refusal names the key and the bound it missed: wrapped like the help.
    ui.error = tk_.child_path(texts, "error");
    tk_({"label", ui.error, "-text", "", "-bg", T.bg, "-fg", T.red, "-font", F.small, "-anchor", "w", "-justify",
         "left", "-wraplength", 520});
    wrap_to_width(tk_, ui.error);

    const settings::DisplayValue start = settings::display_value(field, cfg_);
    const std::string input = tk_.child_path(ui.cell, "input");
    tk_({"frame", input, "-bg", T.bg});
    const bool below = field.kind == "str" || field.kind == "secret" || field.kind == "list";
    if (below) {
      tk_({"grid", input, "-row", 1, "-column", 0, "-sticky", "w", "-pady", Value::list({10, 0})});
    } else {
      tk_({"grid", input, "-row", 0, "-column", 1, "-sticky", "ne", "-padx", Value::list({24, 0})});
    }

    ui.var = tk_.variable(root_, display_word(start));
    ui.is_bool = field.kind == "bool";
    if (field.kind == "bool") {
      ui.input = make_switch(input, ui.var, T.bg);
      tk_({"pack", ui.input, "-anchor", "e", "-pady", 2});
    } else if (field.kind == "choice") {
      ui.input = make_choice(input, ui.var, field.choices.value_or(std::vector<std::string>{}));
      tk_({"pack", ui.input, "-anchor", "e"});
    } else if (field.kind == "secret") {
      std::tie(ui.box, ui.entry) = make_entry(input, ui.var, entry_width(field), SECRET_MASK);
      ui.eye = tk_.child_path(input, "eye");
      tk_({"label", ui.eye, "-text", "Show", "-bg", T.bg, "-fg", T.muted, "-font", F.small, "-cursor", "hand2",
           "-padx", 8});
      // "Show" is packed first: on a narrow page the entry gives up width,
      // never the link its text.
      tk_({"pack", ui.eye, "-side", "right"});
      tk_({"pack", ui.box, "-side", "left", "-fill", "x", "-expand", 1});
      const size_t at = fields_.size();
      tk_.bind(ui.eye, "<Button-1>", [this, at](const tk::Event&) { toggle_secret(fields_[at]); });
    } else {
      std::tie(ui.box, ui.entry) = make_entry(input, ui.var, entry_width(field));
      tk_({"pack", ui.box, "-anchor", "e"});
    }
    ui.initial = current_value(ui);
    // The trace comes last, so building a page never runs the dirty check.
    ui.var.on_write([this] { update_dirty(); });
    field_index_[&field] = fields_.size();
    fields_.push_back(std::move(ui));

    const std::string line = tk_.child_path(page, "divider");
    tk_({"frame", line, "-bg", T.divider, "-height", 1});
    tk_({"grid", line, "-row", row + 1, "-column", 0, "-sticky", "ew", "-pady", Value::list({14, 0})});
    row += 2;
  }
  tk_.bind(page, "<Configure>", [this](const tk::Event&) { update_scroll_region(); });
  return page;
}

void SettingsWindow::toggle_secret(FieldUi& f) {
  f.shown = !f.shown;
  tk_({f.entry, "configure", "-show", f.shown ? "" : SECRET_MASK});
  tk_({f.eye, "configure", "-text", f.shown ? "Hide" : "Show"});
}

void SettingsWindow::build_sidebar() {
  const std::string heading = tk_.child_path(side_rows_, "heading");
  tk_({"label", heading, "-text", "SETTINGS", "-bg", T.side, "-fg", T.faint, "-font", F.side_head, "-anchor", "w"});
  tk_({"pack", heading, "-fill", "x", "-padx", Value::list({26, 10}), "-pady", Value::list({24, 6})});
  for (int i = 0; i < static_cast<int>(sections_.size()); ++i) {
    pages_.push_back(build_page(i, *sections_[i].fields));
    const std::string line = tk_.child_path(side_rows_, "side");
    tk_({"frame", line, "-bg", T.side});
    tk_({"pack", line, "-fill", "x", "-padx", Value::list({14, 10}), "-pady", 1});
    const std::string marker = tk_.child_path(line, "marker");
    tk_({"frame", marker, "-bg", T.side, "-width", 3});
    tk_({"pack", marker, "-side", "left", "-fill", "y"});
    const std::string item = tk_.child_path(line, "item");
    tk_({"label", item, "-text", sections_[i].title, "-bg", T.side, "-fg", T.muted, "-font", F.side, "-anchor", "w",
         "-padx", 12, "-pady", 4, "-cursor", "hand2"});
    tk_({"pack", item, "-side", "left", "-fill", "x", "-expand", 1});
    tk_.bind(item, "<Button-1>", [this, i](const tk::Event&) { show_section(i); });
    tk_.bind(item, "<Enter>", [this, i](const tk::Event&) {
      if (current_index_ != i) color_side_item(i, T.hover, T.text);
    });
    tk_.bind(item, "<Leave>", [this, i](const tk::Event&) {
      if (current_index_ != i) color_side_item(i, T.side, T.muted);
    });
    side_items_.push_back(item);
    markers_.push_back(marker);
  }
}

void SettingsWindow::color_side_item(int index, const std::string& bg, const std::string& fg) {
  tk_({side_items_[index], "configure", "-bg", bg, "-fg", fg});
}

void SettingsWindow::build_profit_box() {
  profit_box_ = status_box("GOLD PROFIT (FILLED ORDERS)", T.trim2);
  fill_profit_box(options_.profit);
  tk_({"pack", profit_box_, "-side", "bottom", "-fill", "x", "-padx", Value::list({14, 10}), "-pady",
       Value::list({0, 12})});
}

void SettingsWindow::show_profit(const ProfitFigures& figures) {
  if (!is_open()) return;
  fill_profit_box(figures);
}

void SettingsWindow::fill_profit_box(const std::optional<ProfitFigures>& figures) {
  for (const std::string& w : profit_widgets_) tk_.try_call({"destroy", w});
  profit_widgets_.clear();
  if (!figures || !figures->rows) {
    const std::string l = tk_.child_path(profit_box_, "none");
    tk_({"label", l, "-text", figures ? "No trades recorded yet." : "Reading the trade ledger...", "-bg", T.deep,
         "-fg", T.text, "-font", F.small, "-anchor", "w"});
    tk_({"pack", l, "-fill", "x", "-pady", Value::list({4, 0})});
    profit_widgets_.push_back(l);
    return;
  }
  for (const auto& row : *figures->rows) {
    const std::string frame = tk_.child_path(profit_box_, "row");
    profit_widgets_.push_back(frame);
    tk_({"frame", frame, "-bg", T.deep});
    tk_({"pack", frame, "-fill", "x", "-pady", Value::list({4, 0})});
    const std::string label = tk_.child_path(frame, "label");
    tk_({"label", label, "-text", row.label, "-bg", T.deep, "-fg", T.muted, "-font", F.small, "-anchor", "w"});
    tk_({"pack", label, "-side", "left"});
    if (const std::string* text = std::get_if<std::string>(&row.value)) {
      const std::string l = tk_.child_path(profit_box_, "value");
      profit_widgets_.push_back(l);
      tk_({"label", l, "-text", *text, "-bg", T.deep, "-fg", T.text, "-font", F.small, "-anchor", "e"});
      tk_({"pack", l, "-fill", "x"});
    } else {
      const std::int64_t copper = std::get<std::int64_t>(row.value);
      const std::string& colour = copper > 0 ? T.ok : (copper < 0 ? T.red : T.text);
      const std::string l = tk_.child_path(frame, "value");
      tk_({"label", l, "-text", coins(copper, true), "-bg", T.deep, "-fg", colour, "-font", F.small, "-anchor", "e"});
      tk_({"pack", l, "-side", "right"});
    }
  }
}

void SettingsWindow::build_footer() {
  bar_ = tk_.child_path(root_, "footer");
  tk_({"frame", bar_, "-bg", T.deep, "-padx", 20, "-pady", 12});
  // Packed before the body, so a short window takes its room from the
  // scrolled page, never from the footer.
  tk_({"pack", bar_, "-side", "bottom", "-fill", "x", "-before", body_});
  const std::string edge = tk_.child_path(root_, "edge");
  tk_({"frame", edge, "-bg", T.edge, "-height", 1});
  tk_({"pack", edge, "-side", "bottom", "-fill", "x", "-before", body_});
  status_ = tk_.child_path(bar_, "status");
  const std::string text = load_error_ ? "Could not read config.json: " + *load_error_ : std::string();
  tk_({"label", status_, "-text", text, "-fg", load_error_ ? T.red : T.text, "-bg", T.deep, "-font", F.btn, "-padx",
       16, "-anchor", "w", "-justify", "left", "-wraplength", 600});
  save_button_ = make_button(bar_, "Save", [this] { save(); }, T.green, T.green_hover);
  tk_({"pack", save_button_, "-side", "right", "-padx", 8});
  close_link_ = make_link(bar_, "Close", [this] { quit(); }, T.deep);
  tk_({"pack", close_link_, "-side", "right", "-padx", Value::list({0, 4})});
  // The buttons are packed first: a long message wraps in the room they
  // leave instead of pushing them out.
  tk_({"pack", status_, "-side", "left", "-fill", "x", "-expand", 1});
  wrap_to_width(tk_, status_);
  reset_link_ = make_link(bar_, "Reset", [this] { reset(); }, T.deep);
}

// ------------------------------------------------------------ navigation

void SettingsWindow::show_section(int index) {
  const std::string& canvas = page_scroll_.canvas;
  if (current_window_) tk_({canvas, "delete", *current_window_});
  current_window_ = tk_({canvas, "create", "window", 0, 0, "-anchor", "nw", "-window", pages_[index]}).to_int();
  const long long width = std::max<long long>(tk_({"winfo", "width", canvas}).to_int(), 400);
  tk_({canvas, "itemconfigure", *current_window_, "-width", width});
  current_index_ = index;
  tk_({title_lbl_, "configure", "-text", sections_[index].title});
  tk_({intro_lbl_, "configure", "-text", sections_[index].intro});
  tk_({canvas, "yview", "moveto", 0});
  tk_.after_idle([this] { update_scroll_region(); }, root_);
  for (int i = 0; i < static_cast<int>(side_items_.size()); ++i) {
    const bool selected = i == index;
    color_side_item(i, selected ? T.select : T.side, selected ? T.strong : T.muted);
    tk_({markers_[i], "configure", "-bg", selected ? T.trim : T.side});
  }
  // The section on view stays in sight in a sidebar cut short.
  const std::string item = side_items_[index];
  tk_.after_idle([this, item] { reveal(side_scroll_, item); }, root_);
}

void SettingsWindow::update_scroll_region() {
  const std::string& canvas = page_scroll_.canvas;
  if (!tk_.exists(canvas)) return;
  tk_({canvas, "configure", "-scrollregion", tk_({canvas, "bbox", "all"})});
}

void SettingsWindow::fit_sidebar() {
  const Scroller& s = side_scroll_;
  if (!tk_.exists(side_rows_)) return;
  const long long need = tk_({"winfo", "reqheight", side_rows_}).to_int();
  const long long have = tk_({"winfo", "height", s.canvas}).to_int();
  const long long width = tk_({"winfo", "width", s.canvas}).to_int();
  const long long tall = std::max(need, have);
  tk_({s.canvas, "itemconfigure", side_item_, "-width", width, "-height", tall});
  tk_({s.canvas, "configure", "-scrollregion", Value::list({0, 0, width, tall})});
  const bool cut = have < need;
  const bool shown = !tk_({"winfo", "manager", s.track}).text().empty();
  if (cut && !shown) {
    // Over the items' right margin: the bar takes none of their width.
    tk_({"place", s.track, "-in", sidebar_, "-relx", 1, "-anchor", "ne", "-y", 8, "-relheight", 1, "-height", -16});
  } else if (!cut && shown) {
    tk_({"place", "forget", s.track});
    tk_({s.canvas, "yview", "moveto", 0});
  }
}

void SettingsWindow::reveal(Scroller& s, const std::string& widget) {
  if (!tk_.exists(widget) || !tk_.exists(s.canvas)) return;
  // What was just shown or packed takes its place first.
  tk_.update_idletasks();
  if (&s == &page_scroll_) {
    update_scroll_region();
  } else {
    fit_sidebar();
  }
  scroll_into_view(tk_, s.canvas, widget);
}

// ------------------------------------------------------------ scroll bar

void SettingsWindow::make_scroller(Scroller& s, const std::string& parent, const std::string& bg) {
  s.canvas = tk_.child_path(parent, "canvas");
  tk_({"canvas", s.canvas, "-bg", bg, "-highlightthickness", 0, "-bd", 0});
  s.track = tk_.child_path(parent, "track");
  tk_({"canvas", s.track, "-width", 10, "-bg", bg, "-highlightthickness", 0, "-bd", 0});
  Scroller* self = &s;
  const std::string on_scroll_cmd = tk_.command(s.canvas, [this, self](const std::vector<Value>& a) {
    if (a.size() >= 2) on_scroll(*self, a[0].to_double(), a[1].to_double());
  });
  tk_({s.canvas, "configure", "-yscrollcommand", on_scroll_cmd});
  tk_.bind(s.track, "<Configure>", [this, self](const tk::Event&) { draw_thumb(*self); });
  tk_.bind(s.track, "<Button-1>", [this, self](const tk::Event& e) { drag(*self, e.y); });
  tk_.bind(s.track, "<B1-Motion>", [this, self](const tk::Event& e) { drag(*self, e.y); });
}

void SettingsWindow::on_scroll(Scroller& s, double first, double last) {
  s.view = {first, last};
  draw_thumb(s);
}

void SettingsWindow::draw_thumb(Scroller& s) {
  tk_({s.track, "delete", "all"});
  const int h = static_cast<int>(tk_({"winfo", "height", s.track}).to_int());
  auto rects = thumb_rects(s.view, h);
  if (!rects) return;
  tk_({s.track, "create", "rectangle", rects->rail[0], rects->rail[1], rects->rail[2], rects->rail[3], "-fill", s.rail,
       "-outline", s.rail});
  tk_({s.track, "create", "rectangle", rects->thumb[0], rects->thumb[1], rects->thumb[2], rects->thumb[3], "-fill",
       T.edge, "-outline", T.edge});
}

void SettingsWindow::drag(Scroller& s, int y) {
  const int h = static_cast<int>(tk_({"winfo", "height", s.track}).to_int());
  tk_({s.canvas, "yview", "moveto", drag_target(s.view, y, h)});
}

void SettingsWindow::wheel(const tk::Event& e, int delta) {
  // Over a sidebar cut short the wheel scrolls the sidebar; anywhere else,
  // and over a sidebar that shows all of its items, the page.
  const bool over_sidebar = e.widget == sidebar_ || e.widget.rfind(sidebar_ + ".", 0) == 0;
  Scroller& s = over_sidebar && !side_scroll_.view.fits() ? side_scroll_ : page_scroll_;
  const int units = wheel_units(s.view, delta);
  if (units == 0 || !tk_.exists(s.canvas)) return;
  tk_({s.canvas, "yview", "scroll", units, "units"});
}

// ------------------------------------------------------------ saving

settings::DisplayValue SettingsWindow::current_value(const FieldUi& f) {
  if (f.is_bool) return f.var.truth();
  return f.var.text();
}

bool SettingsWindow::form_dirty() {
  for (const auto& f : fields_) {
    if (current_value(f) != f.initial) return true;
  }
  return false;
}

void SettingsWindow::update_dirty() {
  if (!tk_.exists(bar_)) return;
  if (form_dirty()) {
    tk_({bar_, "configure", "-bg", T.bar});
    tk_({status_, "configure", "-text", DIRTY_TEXT, "-fg", T.warn, "-bg", T.bar});
    tk_({reset_link_, "configure", "-bg", T.bar});
    if (tk_({"winfo", "manager", reset_link_}).text().empty()) {
      tk_({"pack", reset_link_, "-side", "right", "-padx", Value::list({0, 8}), "-before", status_});
    }
  } else {
    tk_({bar_, "configure", "-bg", T.deep});
    tk_({status_, "configure", "-text", "", "-bg", T.deep});
    tk_({"pack", "forget", reset_link_});
  }
  const std::string now = tk_({bar_, "cget", "-bg"}).text();
  for (const auto& child : tk_({"winfo", "children", bar_}).items()) {
    const std::string w = child.text();
    if (w == status_) continue;
    const std::string cls = tk_({"winfo", "class", w}).text();
    if (cls != "Label" && cls != "Canvas") continue;
    const std::string bg = tk_({w, "cget", "-bg"}).text();
    if (bg == T.deep || bg == T.bar) tk_({w, "configure", "-bg", now});
  }
}

void SettingsWindow::clear_errors() {
  for (const auto& f : fields_) {
    tk_({f.error, "configure", "-text", ""});
    tk_({"pack", "forget", f.error});
    if (!f.box.empty()) tk_({f.box, "configure", "-highlightbackground", T.deep});
  }
  bad_boxes_.clear();
}

void SettingsWindow::reset() {
  for (auto& f : fields_) f.var.set(display_word(f.initial));
  clear_errors();
}

void SettingsWindow::save() {
  clear_errors();
  if (keep_unreadable_file_) {
    tk_({status_, "configure", "-text",
         "Could not save config.json: it holds settings that could not be read; mend or move it first", "-fg",
         T.red});
    return;
  }
  std::vector<settings::FormEntry> entries;
  entries.reserve(fields_.size());
  for (const auto& f : fields_) {
    if (f.is_bool) {
      entries.push_back({f.field, Json(f.var.truth())});
    } else {
      entries.push_back({f.field, Json(f.var.text())});
    }
  }
  settings::ApplyResult result = settings::apply_values_detailed(cfg_, entries);
  if (!result.by_field.empty() || !result.general.empty()) {
    std::optional<int> first;
    size_t first_field = 0;
    for (const auto& [field, msg] : result.by_field) {
      auto it = field_index_.find(field);
      if (it == field_index_.end()) continue;
      const FieldUi& f = fields_[it->second];
      tk_({f.error, "configure", "-text", sentence(msg)});
      tk_({"pack", f.error, "-anchor", "w", "-fill", "x", "-pady", Value::list({4, 0})});
      if (!f.box.empty()) {
        bad_boxes_.push_back(f.box);
        tk_({f.box, "configure", "-highlightbackground", T.red});
      }
      if (!first || f.section < *first || (f.section == *first && it->second < first_field)) {
        first = f.section;
        first_field = it->second;
      }
    }
    if (first && first != current_index_) show_section(*first);
    // The first refusal on view, whole, wherever its field stands on the page.
    if (first) {
      const std::string cell = fields_[first_field].cell;
      tk_.after_idle([this, cell] { reveal(page_scroll_, cell); }, root_);
    }
    const size_t count = result.by_field.size() + result.general.size();
    std::string text;
    if (!result.general.empty() && result.by_field.empty()) {
      for (size_t i = 0; i < result.general.size(); ++i) text += (i ? "; " : "") + result.general[i];
    } else {
      text = count == 1 ? std::string("1 setting needs fixing") : fmt::format("{} settings need fixing", count);
    }
    tk_({status_, "configure", "-text", text, "-fg", T.red});
    return;
  }
  try {
    settings::save_config(result.new_, options_.path);
  } catch (const IoError& e) {
    tk_({status_, "configure", "-text", "Could not save config.json: " + app_settings::describe(e), "-fg", T.red});
    return;
  }
  saved_ = true;
  cfg_ = std::move(result.new_);
  for (auto& f : fields_) f.initial = current_value(f);
  update_dirty();
  tk_({status_, "configure", "-text", "Saved to config.json.", "-fg", T.ok});
}

bool SettingsWindow::may_close() {
  // Edits not saved are the user's work: closing asks before dropping them.
  return !tk_.exists(root_) || !form_dirty() ||
         tk_.dialogs().ask_ok_cancel(root_, "Unsaved changes",
                                     "Close without saving? The changes you made in this window are lost.", true);
}

void SettingsWindow::quit() {
  if (!may_close()) return;
  tk_.try_call({"destroy", root_});
}

}  // namespace coinwick::gui
