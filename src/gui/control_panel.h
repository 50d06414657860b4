#pragma once
// The control panel: the main window of panel mode. It starts, pauses and
// stops the bot, shows its state, its session earnings, the profit summary
// and the activity of the status feed, and edits the everyday settings (API
// key, gw2bltc link, gold reserve, run time, character, Interact key,
// hotkeys, the Advanced switch).
//
// The decisions behind the window are free functions without the toolkit
// (the state line, the button looks, the log's trimming, the profit grid, the
// session's earnings, the basic-grid checks, key symbols to hotkeys), so they
// are tested without a display. The window itself lives on the main thread;
// the bot thread reaches it only through the status feed, whose listener
// fills a queue that the window drains every DRAIN_MS.
//
// One source file per area: control_panel.cpp (the frame and its layout),
// control_panel_rows.cpp (the Advanced switch, the key and link rows, the
// basic grid), control_panel_buttons.cpp (the state line, the run buttons,
// their actions and the hotkeys) and control_panel_activity.cpp (the status
// queue, the activity log, its drain and the profit section).

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/control.h"
#include "app/hotkey_map.h"
#include "app/hotkeys.h"
#include "app/status_feed.h"
#include "common/clock.h"
#include "common/json_io.h"
#include "gui/gui_style.h"
#include "gui/profit_reading.h"
#include "gui/profit_summary.h"
#include "gui/tk/tk.h"
#include "platform/platform.h"

namespace coinwick::gui {

class SettingsWindow;

inline constexpr int REFRESH_PROFIT_MS = 60000;
inline constexpr int DRAIN_MS = 200;
inline constexpr int ACTIVITY_LINES = 400;
inline constexpr std::array<std::string_view, 10> SECTIONS = {
    "header", "advanced", "api_key", "gw2bltc_link", "basics", "status", "buttons", "hotkeys", "profit", "activity"};

// ------------------------------------------------------------ decision tables

// What the state line and the run buttons show for one reading of the run
// flags. Colours are palette keys.
struct RunView {
  std::string text;
  std::string colour;
  bool start = false;
  bool pause = false;
  bool stop = false;
  std::string pause_label;
  bool operator==(const RunView&) const = default;
};
RunView show_state(bool running, bool paused, bool stopping);

// The refusal of a start on a config.json that cannot be read, and the key
// row's note meanwhile; `reason` is app_settings::unreadable_reason's, which
// never quotes the file.
std::string unreadable_start_text(const std::filesystem::path& config, const std::string& reason);
std::string unreadable_key_text(const std::string& reason);

// The api_key of the settings as text: empty for a missing, null, false,
// zero or empty value.
std::string stored_key(const Json& cfg);

// The four settings of a panel button's look.
struct ButtonLook {
  std::string bg, fg, ring, cursor;
  bool operator==(const ButtonLook&) const = default;
};
// `colour` and `hover` are the button's own colours; `outline` the theme's
// outlined style.
ButtonLook look(const Palette& T, bool outline, const std::string& colour, const std::string& hover, bool on,
                bool hovered = false);

// How many of the oldest lines the activity log drops after an addition,
// given the line number of its index "end-1c".
int lines_to_trim(int end_line, int limit = ACTIVITY_LINES);

// One labelled amount of the profit grid: the row, the pair (0 left, 1
// right), the shown text and its palette colour; a spanning value takes the
// columns 1 to 3 of its row.
struct ProfitCell {
  std::string label;
  std::string text;
  std::string colour;
  int row = 0;
  int pair = 0;
  bool span = false;
  bool operator==(const ProfitCell&) const = default;
};
std::vector<ProfitCell> profit_grid(const std::vector<ProfitRow>& rows);

// The copper earned by the sales completed at or after `start` (Unix
// seconds); nullopt when the ledger cannot be read. An empty data_dir means
// the "data" folder beside config.json.
std::optional<std::int64_t> session_profit(double start, const LedgerReader& read_ledger,
                                           const std::filesystem::path& data_dir = {});

// The trade ledger of the money tally as the windows read it.
LedgerReader trade_ledger_reader();

// "Hotkeys:  Start F8   ·   Pause/Resume F6   ·   Stop F7".
std::string hotkey_line(const HotkeyMap& keys);

// The hotkey name of a toolkit key symbol ("F8", "Prior" -> "Page Up"), or
// nullopt for a key the hotkeys may not use. Key symbols name the key on
// every system; the key codes of X11 are not Windows virtual-key codes (K's
// is Insert's number).
std::optional<std::string> hotkey_for_keysym(std::string_view keysym);

// One field of the basic-settings grid.
struct BasicField {
  std::string_view key;
  std::string_view label;
  int width;
  int row;
  int col;
  std::string_view tip;
};
inline constexpr std::array<BasicField, 4> basic_fields = {{
    {"gold_reserve", "Gold reserve (g)", 8, 0, 0, "Gold the bot never spends."},
    {"max_runtime_hours", "Run time (hours)", 8, 0, 2, "0 = until stopped."},
    {"character_name", "Character name", 18, 1, 0, "Blank = read from the game."},
    {"interact_key", "Interact key", 8, 1, 2, "The game's Interact key (blank = F)."},
}};

// The text a basic field shows for the stored settings.
std::string basic_display(const Json& cfg, std::string_view key);

// The typed texts of the grid, in the order of basic_fields.
using BasicTexts = std::array<std::string, 4>;
// The checked values to store in order, or the refusal for the note.
struct BasicCheck {
  std::optional<std::string> refusal;
  std::vector<std::pair<std::string, Json>> values;
};
// Which fields differ from what they showed when last refreshed: only those
// are checked and stored.
using BasicChanged = std::array<bool, 4>;
BasicCheck check_basics(const BasicTexts& typed, const HotkeyMap& hotkeys,
                        const BasicChanged& changed = {true, true, true, true});

// A gw2bltc search link the item sourcing accepts.
bool is_bltc_link(const std::string& text);

// ------------------------------------------------------------ the window

// The status queue between the feed's listener (any thread) and the drain
// (the main thread). Shared with the listener, so a post still under way
// when the panel goes puts into a queue that still exists.
class LineQueue {
 public:
  void put(const StatusItem& item);
  std::optional<StatusItem> take();

 private:
  std::mutex mu_;
  std::deque<StatusItem> items_;
};

struct PanelState {
  double session_start = 0;
  bool closing = false;
  bool was_running = false;
};

struct PanelOptions {
  RunControl* control = &RunControl::instance();
  HotkeyWatcher* hotkeys = &HotkeyWatcher::instance();
  LedgerReader read_ledger = trade_ledger_reader();
  // Empty: the "data" folder beside config.json.
  std::filesystem::path data_dir = {};
  std::shared_ptr<platform::TitleBar> title_bar = {};
  std::filesystem::path assets = assets_dir();
  std::shared_ptr<const Clock> clock = SystemClock::instance();
  // Opens the advanced-settings window over the panel and waits for it;
  // empty: the settings window.
  std::function<std::string(tk::Interp&, const std::string& parent)> open_settings = {};
  // Where the one line of a stop signal that closes an idle panel goes, and
  // that line (empty: a line naming no signal).
  LinePrinter print = print_line;
  std::function<std::string()> signal_line = {};
};

class ControlPanel {
 public:
  // Builds the window and fills it (everything before the event loop).
  // Throws tk::TkError when the toolkit refuses the window; nothing is left
  // registered then.
  ControlPanel(tk::Interp& tk, std::function<void()> start_bot, std::function<bool()> is_running,
               PanelOptions options = {});
  // The teardown: start key off, listener removed, window destroyed.
  ~ControlPanel();
  ControlPanel(const ControlPanel&) = delete;
  ControlPanel& operator=(const ControlPanel&) = delete;

  // Runs the event loop until the window is gone.
  void run();

  // --- the handlers, as the widgets and timers run them
  bool show_state();
  void do_start();
  void do_pause();
  void do_stop();
  void on_close();
  void drain();
  // Asks for fresh profit figures; they are read off the window's thread
  // and shown by a later drain().
  void refresh_profit();
  void change_keys();
  void flip_adv();
  void open_advanced();
  void save_key();
  void save_link();
  void save_basics();

  // --- for the people who test the window
  struct Button {
    std::string path;
    std::string colour;
    std::string hover;
    bool enabled = true;
  };
  const std::string& root() const { return root_; }
  const PanelState& state() const { return state_; }
  const Palette& palette() const { return T; }
  const Button& start_button() const { return start_b_; }
  const Button& pause_button() const { return pause_b_; }
  const Button& stop_button() const { return stop_b_; }
  const std::string& state_label() const { return state_lbl_; }
  const std::string& earned_label() const { return earned_lbl_; }
  const std::string& log() const { return log_; }
  // The scrolled view of the header and the settings rows, and the frame
  // of those rows inside it.
  const std::string& upper_view() const { return view_; }
  const std::string& upper_rows() const { return upper_; }
  const std::string& upper_bar() const { return view_bar_; }
  const std::string& hotkey_label() const { return hk_lbl_; }
  const std::string& change_keys_link() const { return hk_change_; }
  const std::string& profit_rows() const { return profit_rows_; }
  const std::string& toggle() const { return toggle_; }
  const std::string& open_adv_link() const { return open_adv_; }
  const std::string& adv_note() const { return adv_note_; }
  const std::string& key_entry() const { return key_entry_; }
  const std::string& key_note() const { return key_note_; }
  const std::string& key_save() const { return save_key_b_; }
  const std::string& link_entry() const { return link_entry_; }
  const std::string& link_note() const { return link_note_; }
  const std::string& link_save() const { return save_link_b_; }
  const std::array<std::string, 4>& basic_entries() const { return basic_entries_; }
  const std::string& basic_note() const { return basic_note_; }
  const std::string& basics_save() const { return basics_save_; }
  // The open hotkeys dialog and its parts; empty paths when none is open.
  struct KeyDialog {
    std::string win;
    std::array<std::string, 3> key_labels;  // start, pause, stop
    std::array<std::string, 3> set_buttons;
    std::string msg;
    std::string save;
    std::string cancel;
  };
  KeyDialog key_dialog() const;
  // Waits for the profit read under way and shows its figures.
  void settle_profit();

 private:
  struct HotkeyDialog;

  void build();
  void teardown() noexcept;
  void section(std::string_view name, const std::string& widget, std::vector<tk::Value> pack);
  std::string label(const std::string& parent, std::vector<tk::Value> options, std::string_view stem = "l");
  std::string small_button(const std::string& parent, const std::string& text);
  void make_button(Button& b, const std::string& parent, const std::string& text, std::function<void()> command,
                   const std::string& colour, const std::string& hover);
  void paint(const Button& b, bool hovered = false);
  void enable(Button& b, bool on);
  // The scrolled view that holds the settings rows.
  void build_view();
  void build_advanced();
  void build_key_rows();
  // One labelled entry row with its note below and its Save button (the key
  // and the link rows).
  struct EntryRowSpec {
    std::string row;
    std::string entry;
    int pady = 4;
    std::string title;
    std::string section;
    std::string note;
    bool hidden = false;  // the entry shows bullets
  };
  struct EntryRow {
    std::string entry, note, save;
  };
  EntryRow entry_row(const EntryRowSpec& spec, tk::Var& var, const std::function<void()>& save);
  void build_basics();
  void build_lower_blocks();
  void add_line(const StatusItem& item);
  void profit_tick();
  void show_profit(const ProfitFigures& figures);
  void show_hotkeys();
  void draw_toggle();
  void show_adv();
  // Each row shows what config.json holds and says so in its note; with
  // `keep_edit(s)`, a field the user has typed in since the row last showed
  // the file keeps what was typed.
  void refresh_key(bool keep_edit = false);
  void refresh_link(const std::string& text = "", const std::string& colour = "", bool keep_edit = false);
  void refresh_basics(const std::string& text = "", const std::string& colour = "", bool keep_edits = false);
  // config.json as the rows last showed it: when the file was written,
  // replaced or removed since, every row and note shows it anew.
  struct FileStamp {
    bool exists = false;
    std::uint64_t inode = 0;
    std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp config_stamp();
  void seen_config();
  void follow_config();
  // Scrolls the settings rows, once laid out, so that the note is on view.
  void reveal_note(const std::string& note);
  // The labels of the basic fields (and the link row) whose text differs
  // from what is stored.
  std::vector<std::string> unsaved_basics();
  bool alive();
  bool running() const;
  void status(const std::string& text) const;

  tk::Interp& tk_;
  std::function<void()> start_bot_;
  std::function<bool()> is_running_;
  PanelOptions options_;
  Theme th_;
  Palette& T;
  bool outline_ = false;
  std::string root_;
  std::string f_title_, f_label_, f_text_, f_small_, f_head_;
  std::vector<tk::Value> E_;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<tk::Value>>>>> blocks_;
  PanelState state_;
  std::shared_ptr<LineQueue> lines_;
  std::optional<StatusFeed::ListenerId> listener_;
  bool start_key_on_ = false;
  bool settings_open_ = false;
  bool adv_on_ = false;

  // The frame of the scrolled view, the view, its bar and the frame of the
  // rows inside it (the parent of the header and the settings rows).
  std::string view_box_, view_, view_bar_, upper_;
  std::string toggle_, open_adv_, adv_note_;
  tk::Var key_var_, link_var_;
  std::string key_entry_, key_note_, save_key_b_, link_entry_, link_note_, save_link_b_;
  // What the key and link entries showed at their last refresh.
  std::string key_shown_, link_shown_;
  std::optional<FileStamp> config_seen_;
  std::array<tk::Var, 4> basic_vars_;
  std::array<std::string, 4> basic_entries_;
  // What each basic field showed at its last refresh.
  std::array<std::string, 4> basic_shown_;
  std::string basic_note_, basics_save_;
  std::string state_lbl_, earned_lbl_, hk_lbl_, hk_change_, profit_rows_, log_;
  Button start_b_, pause_b_, stop_b_;
  std::shared_ptr<HotkeyDialog> dialog_;
  ProfitReading profit_;
  // The figures last shown (none before the first read is done), and the
  // settings window open over the panel, which shows them too.
  std::optional<ProfitFigures> shown_profit_;
  SettingsWindow* settings_window_ = nullptr;
};

// Panel mode on the main thread: makes the toolkit's interpreter, builds the
// panel, runs it until its window is gone and tears it down. `autostart`
// runs the start action once before the event loop. Errors of the toolkit
// reach the caller after the teardown.
void run_control_panel(std::function<void()> start_bot, std::function<bool()> is_running, bool autostart = false,
                       PanelOptions options = {});

}  // namespace coinwick::gui
