#pragma once
// The settings window: one page per section of the settings schema, a
// sidebar to move between them, a profit box, and a footer that saves the
// whole form through the settings model. It opens as a modal window over the
// control panel and answers what happened when it closes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "gui/gui_style.h"
#include "gui/profit_reading.h"
#include "gui/profit_summary.h"
#include "gui/settings_layout.h"
#include "gui/settings_model.h"
#include "gui/tk/tk.h"
#include "platform/platform.h"

namespace coinwick::gui {

struct SettingsWindowOptions {
  std::filesystem::path path = settings::config_path();
  // The profit box's figures, as the control panel last read them; none
  // while its first read of the ledger is under way, which the box says
  // until show_profit brings them. The window never reads the ledger itself:
  // a long one would hold it up.
  std::optional<ProfitFigures> profit = ProfitFigures{};
  std::shared_ptr<platform::TitleBar> title_bar = {};
  std::filesystem::path assets = assets_dir();
  std::shared_ptr<const Clock> clock = SystemClock::instance();
};

// Opens the window over `parent` and waits until it is closed: "saved" after
// at least one successful save, "closed" without one, "unavailable" when the
// toolkit could not make the window (one line is printed).
std::string run_settings_window(tk::Interp& tk, const std::string& parent, const SettingsWindowOptions& options = {});

class SettingsWindow;
// The same, telling `attach` of the window once it is made and with null
// once it is closed, so that the caller can bring it figures meanwhile.
std::string run_settings_window(tk::Interp& tk, const std::string& parent, const SettingsWindowOptions& options,
                                const std::function<void(SettingsWindow*)>& attach);

class SettingsWindow {
 public:
  // Builds and shows the window. Throws tk::TkError when the window itself
  // cannot be created or attached to its parent.
  SettingsWindow(tk::Interp& tk, const std::string& parent, SettingsWindowOptions options);
  // Destroys the window if it is still open.
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Takes the input grab and waits until the window is gone; the answer.
  std::string run();
  bool is_open();
  bool saved() const { return saved_; }

  // --- the widgets, for the people who test the window
  struct FieldUi {
    const settings::Field* field = nullptr;
    tk::Var var;
    bool is_bool = false;
    settings::DisplayValue initial;
    std::string cell;
    std::string box;    // bordered entry box; empty for switches and choices
    std::string entry;  // the text input; empty for switches and choices
    std::string input;  // the switch canvas or the choice row
    std::string error;  // the error label
    std::string eye;    // "Show"/"Hide" of a secret
    bool shown = false;
    int section = 0;
  };
  const std::string& root() const { return root_; }
  const std::vector<FieldUi>& fields() const { return fields_; }
  const FieldUi& field_ui(const settings::KeyPath& path) const;
  const std::vector<std::string>& side_items() const { return side_items_; }
  const std::vector<std::string>& pages() const { return pages_; }
  std::optional<int> current_section() const { return current_index_; }
  const std::string& canvas() const { return page_scroll_.canvas; }
  const std::string& track() const { return page_scroll_.track; }
  // The sidebar's own scrolled view and drawn bar; the bar is placed only
  // while the view is shorter than the sidebar's items.
  const std::string& side_canvas() const { return side_scroll_.canvas; }
  const std::string& side_track() const { return side_scroll_.track; }
  const std::string& status() const { return status_; }
  const std::string& footer() const { return bar_; }
  const std::string& save_button() const { return save_button_; }
  const std::string& close_link() const { return close_link_; }
  const std::string& reset_link() const { return reset_link_; }
  const std::string& title_label() const { return title_lbl_; }
  const std::string& intro_label() const { return intro_lbl_; }
  const std::string& profit_box() const { return profit_box_; }
  const std::string& warning_label() const { return warning_; }
  const std::string& header_band() const { return header_; }
  const std::string& file_label() const { return file_label_; }
  struct Section {
    std::string title;
    std::string intro;
    const std::vector<settings::Field>* fields;
  };
  const std::vector<Section>& sections() const { return sections_; }
  const Palette& palette() const { return T; }
  std::optional<std::string> family() const { return family_; }

  // Shows these figures in the profit box (nothing once the window is gone).
  void show_profit(const ProfitFigures& figures);

  // Whether the form holds changes that are not saved.
  bool form_dirty();
  // Whether the window may go: true when nothing is unsaved or the user
  // agrees to drop it (asked over the window).
  bool may_close();

  // The handlers, as the footer and the keys run them.
  void show_section(int index);
  void save();
  void reset();
  void quit();

 private:
  // Named fonts.
  struct Fonts {
    std::string title, intro, label, help, input, side, side_head, btn, small, link_hover;
  };

  void build();
  std::string font(int size, bool bold, bool underline = false);
  std::string make_button(const std::string& parent, const std::string& text, std::function<void()> command,
                          const std::string& bg, const std::string& hover, const std::string& fg = "",
                          int padx = 16, int pady = 7);
  std::string make_link(const std::string& parent, const std::string& text, std::function<void()> command,
                        const std::string& bg);
  std::string make_switch(const std::string& parent, const tk::Var& var, const std::string& bg);
  void draw_switch(const std::string& canvas, const tk::Var& var);
  std::pair<std::string, std::string> make_entry(const std::string& parent, const tk::Var& var, int width,
                                                  const std::string& show = "");
  std::string make_choice(const std::string& parent, const tk::Var& var, const std::vector<std::string>& choices);
  std::string status_box(const std::string& title, const std::string& trim);

  std::string build_page(int index, const std::vector<settings::Field>& fields);
  void build_sidebar();
  void build_profit_box();
  void build_footer();
  void fill_profit_box(const std::optional<ProfitFigures>& figures);
  void color_side_item(int index, const std::string& bg, const std::string& fg);

  // A canvas that scrolls what it holds, and the drawn bar beside it.
  struct Scroller {
    std::string canvas, track;
    ScrollView view;
    std::string rail;  // the bar's rail colour
  };
  void make_scroller(Scroller& s, const std::string& parent, const std::string& bg);
  void on_scroll(Scroller& s, double first, double last);
  void draw_thumb(Scroller& s);
  void drag(Scroller& s, int y);
  void wheel(const tk::Event& e, int delta);
  void update_scroll_region();
  // The sidebar's items in its view: the rows' own height where the view is
  // shorter (the bar then shows), else the view's, so that the profit box
  // and the file name stand at the foot.
  void fit_sidebar();
  // Scrolls the canvas of `s` so that `widget`, inside the frame it shows,
  // is on view whole (as much of it as the view can hold, from its top).
  void reveal(Scroller& s, const std::string& widget);

  void update_dirty();
  void clear_errors();
  settings::DisplayValue current_value(const FieldUi& f);
  void toggle_secret(FieldUi& f);

  tk::Interp& tk_;
  std::string parent_;
  SettingsWindowOptions options_;
  settings::SettingsDocument cfg_;
  std::optional<std::string> load_error_;
  // config.json exists but could not be read: saving would replace the
  // user's settings with the form's, so nothing is saved from this window.
  bool keep_unreadable_file_ = false;
  std::string root_;
  Palette T;
  std::optional<std::string> family_;
  Fonts F;

  std::vector<settings::Field> extras_;
  std::vector<Section> sections_;
  std::vector<FieldUi> fields_;
  std::unordered_map<const settings::Field*, size_t> field_index_;
  std::vector<std::string> pages_;
  std::vector<std::string> side_items_;
  std::vector<std::string> markers_;
  std::optional<int> current_index_;
  std::optional<long long> current_window_;
  Scroller page_scroll_, side_scroll_;
  std::string side_rows_;
  long long side_item_ = 0;
  std::vector<std::string> bad_boxes_;

  std::string header_, warning_, body_, sidebar_, content_, title_lbl_, intro_lbl_, scroll_area_;
  std::string file_label_, profit_box_, bar_, status_, save_button_, close_link_, reset_link_;
  // What the profit box shows below its title.
  std::vector<std::string> profit_widgets_;
  bool saved_ = false;
};

}  // namespace coinwick::gui
