// The control panel as a user meets it, in real Tk windows: Start, Pause and
// Stop against a scripted bot thread, the start key, closing, the hotkey
// editor, the key and link rows, the basic grid and the Advanced switch.
// Time stands still (FakeClock); the timers are not waited for: the tests
// run the drain themselves.

#include "gui/control_panel.h"

#include <algorithm>
#include <csignal>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "app/app_settings.h"
#include "gui/settings_schema.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "tk_fixture.h"
#include "support/image_files.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using gui::ControlPanel;
using tk::Value;

void quiet(std::string_view) {}

class FakeKeys : public platform::KeyState {
 public:
  bool is_down(platform::VirtualKey key) const override {
    std::lock_guard lock(mu_);
    return down_.count(key) != 0;
  }
  void set(platform::VirtualKey key, bool down) {
    std::lock_guard lock(mu_);
    if (down) down_.insert(key); else down_.erase(key);
  }

 private:
  mutable std::mutex mu_;
  std::set<platform::VirtualKey> down_;
};

// A bot session on its own thread: posts its lines, then runs until told to
// end, and says so on the way out.
class ScriptedBot {
 public:
  explicit ScriptedBot(RunControl& control) : control_(control) {}
  ~ScriptedBot() { finish(); }

  std::vector<std::string> lines = {"Bot started", "Reading the wallet", "Buying [Mithril Ore] for {1 $s}"};
  int starts = 0;

  void start() {
    if (thread_.joinable()) thread_.join();
    ++starts;
    control_.reset_run();
    {
      std::lock_guard lock(mu_);
      posted_ = false;
      end_ = false;
    }
    alive_ = true;
    thread_ = std::thread([this] {
      for (const auto& line : lines) control_.feed().status(line);
      std::unique_lock lock(mu_);
      posted_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return end_; });
      lock.unlock();
      control_.feed().status("The bot has stopped.");
      alive_ = false;
    });
  }
  void wait_posted() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return posted_; });
  }
  void finish() {
    {
      std::lock_guard lock(mu_);
      end_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool running() const { return alive_; }

 private:
  RunControl& control_;
  std::thread thread_;
  std::atomic<bool> alive_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool posted_ = false;
  bool end_ = false;
};

// A ledger read that waits until the test lets it go. It notes whether it
// ran on the window's thread (it must not); whatever happens in the test, the
// reading thread is let go at the end.
class HeldLedgerRead {
 public:
  HeldLedgerRead() = default;
  HeldLedgerRead(const HeldLedgerRead&) = delete;
  HeldLedgerRead& operator=(const HeldLedgerRead&) = delete;
  ~HeldLedgerRead() { let_go(); }

  // A reader, made on the window's thread, whose ledger holds one sale of 2
  // units for 500 copper on 300 copper of cost, completed at `sold`.
  gui::LedgerReader reader(std::string sold) {
    return [gate = gate_, window_thread = std::this_thread::get_id(),
            sold = std::move(sold)](const fs::path&) -> std::optional<gui::LedgerView> {
      std::unique_lock lock(gate->mu);
      if (std::this_thread::get_id() == window_thread) {
        gate->on_window_thread = true;
      } else {
        gate->reading = true;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->done; });
      }
      gui::LedgerView view;
      view.sales.push_back({.when = sold, .units = 2, .proceeds = 500, .cost = 300});
      return view;
    };
  }
  // Waits until a read is under way beside the window (or ran on its thread).
  void wait_until_reading() {
    std::unique_lock lock(gate_->mu);
    gate_->cv.wait(lock, [&] { return gate_->reading || gate_->on_window_thread; });
  }
  void let_go() {
    {
      std::lock_guard lock(gate_->mu);
      gate_->done = true;
    }
    gate_->cv.notify_all();
  }
  bool on_window_thread() const {
    std::lock_guard lock(gate_->mu);
    return gate_->on_window_thread;
  }

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool reading = false;
    bool on_window_thread = false;
    bool done = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

class ScriptedDialogs : public tk::Dialogs {
 public:
  std::deque<bool> answers;
  std::vector<std::string> asked;
  std::vector<bool> warned;
  std::vector<std::string> errors;
  void info(const std::string&, const std::string&, const std::string&) override {}
  void error(const std::string&, const std::string& title, const std::string& message) override {
    errors.push_back(title + ": " + message);
  }
  bool ask_yes_no(const std::string&, const std::string&, const std::string&) override {
    ADD_FAILURE() << "the panel asks OK or Cancel";
    return false;
  }
  bool ask_ok_cancel(const std::string&, const std::string& title, const std::string& message, bool warning) override {
    asked.push_back(title + ": " + message);
    warned.push_back(warning);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
};

class ControlPanelTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    dir_ = fresh_temp_dir("cw_panel");
    old_root_ = app_paths::project_root();
    app_paths::set_project_root(dir_);
    feed_ = std::make_unique<StatusFeed>(clock_);
    control_ = std::make_unique<RunControl>(clock_, *feed_, quiet);
    watcher_ = std::make_unique<HotkeyWatcher>(*control_, keys_, clock_, quiet, [](int) {});
    bot_ = std::make_unique<ScriptedBot>(*control_);
    if (tk_) tk_->set_dialogs(dialogs_);
  }
  void TearDown() override {
    bot_->finish();
    panel_.reset();
    TkTest::TearDown();
    app_paths::set_project_root(old_root_);
    fs::remove_all(dir_);
  }

  ControlPanel& open() {
    options_.control = control_.get();
    options_.hotkeys = watcher_.get();
    options_.data_dir = dir_ / "data";
    options_.assets = dir_ / "assets";
    options_.clock = clock_;
    panel_ = std::make_unique<ControlPanel>(*tk_, [this] { bot_->start(); }, [this] { return bot_->running(); },
                                            options_);
    tk_->update();
    return *panel_;
  }
  fs::path config() const { return dir_ / "config.json"; }
  std::string cget(const std::string& w, const char* option) { return q({w, "cget", option}); }
  // The log's lines without their time stamps.
  std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    std::string text = q({panel_->log(), "get", "1.0", "end-1c"});
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      out.push_back(line.size() >= 7 ? line.substr(7) : line);
      at = end + 1;
    }
    return out;
  }
  bool logged(const std::string& text) {
    for (const auto& l : log_texts()) {
      if (l == text) return true;
    }
    return false;
  }
  void press_start_key() {
    keys_->set(platform::VirtualKey::F8, true);
    watcher_->poll_once();
    keys_->set(platform::VirtualKey::F8, false);
    watcher_->poll_once();
  }
  void set_entry(const std::string& entry, const std::string& text) {
    q({entry, "delete", 0, "end"});
    q({entry, "insert", 0, text});
  }
  void key(const std::string& win, const std::string& keysym) {
    q({"focus", "-force", win});
    q({"event", "generate", win, "<KeyPress>", "-keysym", keysym});
    tk_->update();
  }
  // Opens the settings window from the panel's link and runs `inside` on it
  // (its toplevel, empty when none came up) from within the window's wait;
  // returns once the window is gone.
  void in_settings_window(ControlPanel& p, const std::function<void(const std::string&)>& inside) {
    tk_->after(0, [&] {
      std::string window;
      for (const auto& child : items({"winfo", "children", p.root()})) {
        if (q({"winfo", "class", child}) == "Toplevel") window = child;
      }
      inside(window);
    });
    click(p.open_adv_link());
  }

  fs::path dir_, old_root_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<FakeKeys> keys_ = std::make_shared<FakeKeys>();
  std::unique_ptr<StatusFeed> feed_;
  std::unique_ptr<RunControl> control_;
  std::unique_ptr<HotkeyWatcher> watcher_;
  std::unique_ptr<ScriptedBot> bot_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  gui::PanelOptions options_;
  std::unique_ptr<ControlPanel> panel_;
};

// ------------------------------------------------------------ frame

TEST_F(ControlPanelTest, OpensWithTheFeedsBacklogAndItsBlocksInOrder) {
  fs::create_directories(dir_ / "data");
  spit(dir_ / "data" / "money_tally.log",
       "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
       "2023-11-14T10:00:00Z\tbuy\t3\tMithril Ore\t100\t300\t0\t-300\n"
       "2023-11-14T12:00:00Z\tsell\t1\tMithril Ore\t200\t200\t30\t170\n");
  feed_->status("Earlier line");
  ControlPanel& p = open();
  p.settle_profit();
  const gui::Palette& T = p.palette();
  EXPECT_EQ(q({"wm", "title", p.root()}), gui::WINDOW.title);
  if (num({"winfo", "screenwidth", p.root()}) == 1920) {
    EXPECT_EQ(q({"wm", "minsize", p.root()}), "560 920");
    // 48 px down: the window manager's title bar above it ends on screen too.
    EXPECT_EQ(q({"wm", "geometry", p.root()}), "600x1000+1280+48");
  }
  EXPECT_EQ(cget(p.state_label(), "-text"), "Starting");
  EXPECT_EQ(log_texts(), std::vector<std::string>{"Earlier line"});
  EXPECT_EQ(q({p.log(), "get", "1.0", "1.7"}), format_local_time(clock_->now(), "%H:%M  "));
  EXPECT_EQ(cget(p.hotkey_label(), "-text"), gui::hotkey_line(HotkeyMap{}));
  // Sold 3 hours before the panel opened: nothing earned this session.
  EXPECT_EQ(cget(p.earned_label(), "-text"), "Earned this session: +0g 0s 0c");
  EXPECT_EQ(cget(p.earned_label(), "-fg"), T.text);
  // The header and the settings rows in the scrolled view; below it the
  // state line, the buttons, the hotkeys, the profit and the activity.
  const auto upper = items({"pack", "slaves", p.upper_rows()});
  ASSERT_EQ(upper.size(), 9u);
  EXPECT_EQ(q({"winfo", "class", upper[0]}), "Canvas");
  EXPECT_EQ(upper[4], p.key_note());
  EXPECT_EQ(upper[6], p.link_note());
  EXPECT_EQ(upper[8], p.basic_note());
  auto packed = items({"pack", "slaves", p.root()});
  ASSERT_EQ(packed.size(), 7u);
  std::sort(packed.begin(), packed.end(), [&](const std::string& a, const std::string& b) {
    return num({"winfo", "y", a}) < num({"winfo", "y", b});
  });
  EXPECT_EQ(q({"winfo", "parent", p.upper_view()}), packed[0]);
  EXPECT_EQ(q({"winfo", "parent", p.state_label()}), packed[1]);
  EXPECT_EQ(q({"winfo", "parent", p.start_button().path}), packed[2]);
  EXPECT_EQ(q({"winfo", "parent", p.hotkey_label()}), packed[3]);
  EXPECT_EQ(cget(packed[5], "-text"), "ACTIVITY");
  // The profit box: a pair per cell, the stock on a row of its own.
  std::vector<std::string> labels;
  for (const auto& w : items({"winfo", "children", p.profit_rows()})) labels.push_back(cget(w, "-text"));
  ASSERT_EQ(labels.size(), 8u);
  EXPECT_EQ(labels[0], "All time");
  EXPECT_EQ(labels[1], "+0g 0s 70c");

  panel_->drain();
  EXPECT_EQ(cget(p.state_label(), "-text"), "Stopped");
  tk_->update();
  // One picture of the panel for a person to look at.
  auto platform = platform::default_platform();
  if (platform.screen) {
    const int x = static_cast<int>(num({"winfo", "rootx", p.root()}));
    const int y = static_cast<int>(num({"winfo", "rooty", p.root()}));
    const int w = static_cast<int>(num({"winfo", "width", p.root()}));
    const int h = static_cast<int>(num({"winfo", "height", p.root()}));
    const platform::RgbBytes shot = platform.screen->grab({x, y, x + w, y + h});
    cv::Mat rgb(shot.height, shot.width, CV_8UC3, const_cast<std::uint8_t*>(shot.data.data()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    EXPECT_TRUE(write_image(shot_path("control_panel"), bgr));
  }
  screenshot("panel_screen", "root");
}

TEST_F(ControlPanelTest, TheLogKeepsTheNewest399LinesInOrder) {
  ControlPanel& p = open();
  feed_->status("one\ntwo\nthree");
  panel_->drain();
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"one", "two", "three"}));
  for (int i = 1; i <= 1000; ++i) feed_->status("line " + std::to_string(i));
  panel_->drain();
  const auto texts = log_texts();
  ASSERT_EQ(texts.size(), 399u);
  EXPECT_EQ(texts.front(), "line 602");
  EXPECT_EQ(texts.back(), "line 1000");
  EXPECT_EQ(cget(p.log(), "-state"), "disabled");
}

// ------------------------------------------------------------ run commands

TEST_F(ControlPanelTest, StartPauseAndStopFromTheButtons) {
  spit(config(), R"({"api_key": "KEY"})");
  ControlPanel& p = open();
  const gui::Palette& T = p.palette();
  panel_->drain();
  EXPECT_EQ(cget(p.state_label(), "-text"), "Stopped");
  EXPECT_EQ(cget(p.state_label(), "-fg"), T.muted);
  EXPECT_EQ(cget(p.stop_button().path, "-cursor"), "arrow");
  click(p.stop_button().path);  // disabled: nothing

  click(p.start_button().path);
  EXPECT_EQ(bot_->starts, 1);
  bot_->wait_posted();
  panel_->drain();
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"Bot started", "Reading the wallet", "Buying [Mithril Ore] for {1 $s}"}));
  EXPECT_EQ(cget(p.state_label(), "-text"), "Running");
  EXPECT_EQ(cget(p.state_label(), "-fg"), T.ok);
  EXPECT_FALSE(p.start_button().enabled);
  EXPECT_EQ(cget(p.start_button().path, "-bg"), T.grey_btn);
  click(p.start_button().path);
  EXPECT_EQ(bot_->starts, 1);

  struct Step {
    std::string button;
    std::string state;
    std::string pause_label;
    bool pause_on;
  };
  const Step steps[] = {
      {.button = "pause", .state = "Paused", .pause_label = "Resume", .pause_on = true},
      {.button = "pause", .state = "Running", .pause_label = "Pause", .pause_on = true},
      {.button = "stop", .state = "Stopping...", .pause_label = "Pause", .pause_on = false},
  };
  for (const Step& s : steps) {
    click(s.button == "pause" ? p.pause_button().path : p.stop_button().path);
    EXPECT_EQ(cget(p.state_label(), "-text"), s.state);
    EXPECT_EQ(cget(p.pause_button().path, "-text"), s.pause_label);
    EXPECT_EQ(p.pause_button().enabled, s.pause_on) << s.state;
    EXPECT_EQ(p.stop_button().enabled, s.pause_on) << s.state;
  }
  EXPECT_TRUE(control_->is_stopping());
  EXPECT_EQ(cget(p.state_label(), "-fg"), T.warn);

  bot_->finish();
  panel_->drain();
  EXPECT_EQ(cget(p.state_label(), "-text"), "Stopped");
  EXPECT_TRUE(p.start_button().enabled);
  EXPECT_EQ(log_texts().back(), "The bot has stopped.");
}

// Stop while paused: the greyed middle button offers no Resume, during the
// stop nor after it.
TEST_F(ControlPanelTest, AfterStopWhilePausedTheGreyedButtonReadsPause) {
  spit(config(), R"({"api_key": "KEY"})");
  ControlPanel& p = open();
  click(p.start_button().path);
  bot_->wait_posted();
  click(p.pause_button().path);
  EXPECT_EQ(cget(p.pause_button().path, "-text"), "Resume");
  click(p.stop_button().path);
  EXPECT_FALSE(p.pause_button().enabled);
  EXPECT_EQ(cget(p.pause_button().path, "-text"), "Pause");
  bot_->finish();
  panel_->drain();
  EXPECT_EQ(cget(p.state_label(), "-text"), "Stopped");
  EXPECT_EQ(cget(p.pause_button().path, "-text"), "Pause");
}

// config.json turns unreadable after the panel showed its key as saved: the
// start is refused for the file, by its reason, and nothing claims a key is
// missing.
TEST_F(ControlPanelTest, AStartOnAnUnreadableConfigSaysWhyAndClaimsNoMissingKey) {
  spit(config(), R"({"api_key": "KEY"})");
  ControlPanel& p = open();
  EXPECT_EQ(cget(p.key_note(), "-text"), "API key saved.");
  spit(config(), R"({"api_key": "KEY", broken)");
  const std::optional<std::string> reason = app_settings::unreadable_reason();
  ASSERT_TRUE(reason.has_value());
  click(p.start_button().path);
  panel_->drain();
  EXPECT_EQ(bot_->starts, 0);
  EXPECT_TRUE(logged(gui::unreadable_start_text(config(), *reason))) << log_texts().back();
  EXPECT_FALSE(logged("Enter your GW2 API key first (and press Save)."));
  EXPECT_EQ(log_texts().back().find("broken"), std::string::npos) << "the file is never quoted";
  EXPECT_EQ(cget(p.key_note(), "-text"), gui::unreadable_key_text(*reason));
  EXPECT_EQ(cget(p.key_note(), "-fg"), p.palette().red);
  EXPECT_EQ(slurp(config()), R"({"api_key": "KEY", broken)");
}

TEST_F(ControlPanelTest, StartRefusedWithoutASavedKey) {
  for (const char* file : {"", R"({"api_key": "   "})", R"({"api_key": null})"}) {
    if (*file) spit(config(), file);
    ControlPanel& p = open();
    click(p.start_button().path);
    panel_->drain();
    EXPECT_EQ(bot_->starts, 0) << file;
    EXPECT_EQ(log_texts().back(), "Enter your GW2 API key first (and press Save).") << file;
    panel_.reset();
  }
}

TEST_F(ControlPanelTest, TheStartKeyStartsOnlyWhileTheWindowIsShownAndIdle) {
  spit(config(), R"({"api_key": "KEY"})");
  watcher_->enable_start_key(true);
  press_start_key();  // before the window: forgotten
  open();
  EXPECT_TRUE(watcher_->start_key_live());
  panel_->drain();
  EXPECT_EQ(bot_->starts, 0);

  press_start_key();
  panel_->drain();
  EXPECT_EQ(bot_->starts, 1);
  bot_->wait_posted();
  press_start_key();  // while running: dropped
  panel_->drain();
  EXPECT_EQ(bot_->starts, 1);
  EXPECT_FALSE(watcher_->start_requested());
  bot_->finish();
  panel_->drain();

  panel_.reset();
  EXPECT_FALSE(watcher_->start_key_live());
}

// A session started while the settings window is open would run on settings
// that the window may save over a moment later.
TEST_F(ControlPanelTest, NoStartWhileTheSettingsWindowIsOpen) {
  spit(config(), R"({"api_key": "KEY", "advanced_settings": true})");
  int opened = 0;
  options_.open_settings = [&](tk::Interp&, const std::string&) {
    ++opened;
    press_start_key();
    panel_->drain();
    panel_->do_start();
    return std::string("closed");
  };
  ControlPanel& p = open();
  click(p.open_adv_link());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(bot_->starts, 0);
  panel_->drain();
  EXPECT_TRUE(logged("Close the advanced settings window before starting the bot."));
  click(p.start_button().path);
  EXPECT_EQ(bot_->starts, 1);
}

TEST_F(ControlPanelTest, ClosingTheWindowDuringASessionStopsItFirst) {
  spit(config(), R"({"api_key": "KEY"})");
  ControlPanel& p = open();
  click(p.start_button().path);
  bot_->wait_posted();
  const std::string close = q({"wm", "protocol", p.root(), "WM_DELETE_WINDOW"});
  tk_->call({close});
  EXPECT_TRUE(p.state().closing);
  EXPECT_TRUE(control_->is_stopping());
  press_start_key();
  panel_->drain();
  EXPECT_TRUE(tk_->exists(p.root()));
  EXPECT_EQ(log_texts().back(), "Stopping at the next safe point...");
  EXPECT_TRUE(logged("Window closed: stopping the bot, then closing."));
  bot_->finish();
  panel_->drain();
  EXPECT_FALSE(tk_->exists(p.root()));
  EXPECT_EQ(bot_->starts, 1);
  EXPECT_FALSE(control_->holding());
}

// Another program destroys the window (no close request) while a session
// runs: the panel stops the session as a close does before run() returns.
TEST_F(ControlPanelTest, AWindowDestroyedFromOutsideStopsTheSessionFirst) {
  spit(config(), R"({"api_key": "KEY"})");
  // The bot's thread and the panel's both post, and a post already under way
  // may still reach the listener after it is removed: the lines are kept
  // locked, in a list the listener shares.
  struct Posted {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  const auto posted = std::make_shared<Posted>();
  const auto id = feed_->add_status_listener([posted](const StatusItem& item) {
                          std::lock_guard lock(posted->mu);
                          posted->lines.push_back(item.text);
                        }).id;
  ControlPanel& p = open();
  click(p.start_button().path);
  bot_->wait_posted();
  // The bot ends once it is told to stop, as a session does.
  std::thread ender([this] {
    while (!control_->is_stopping()) std::this_thread::yield();
    bot_->finish();
  });
  tk_->after(0, [&] { tk_->try_call({"destroy", p.root()}); });
  p.run();
  const bool was_running = bot_->running();
  if (!control_->is_stopping()) control_->request_stop("test");
  ender.join();
  feed_->remove_status_listener(id);
  EXPECT_FALSE(was_running) << "run() returned with the session still running";
  EXPECT_EQ(control_->stop_source(), WINDOW_CLOSED_STOP);
  {
    std::lock_guard lock(posted->mu);
    EXPECT_NE(std::find(posted->lines.begin(), posted->lines.end(), "Window closed: stopping the bot, then closing."),
              posted->lines.end());
  }
  EXPECT_TRUE(p.state().closing);
}

// A stop signal closes the panel as its close box does: at once, with one
// line, when no session runs; once the session (told by the signal itself)
// has ended when one does.
TEST_F(ControlPanelTest, AStopSignalClosesThePanel) {
  spit(config(), R"({"api_key": "KEY"})");
  std::vector<std::string> printed;
  options_.print = [&printed](std::string_view line) { printed.emplace_back(line); };
  options_.signal_line = [] { return std::string("--- Closing: SIGTERM ---"); };
  for (const bool session : {false, true}) {
    SCOPED_TRACE(session ? "during a session" : "idle");
    printed.clear();
    control_->reset_run();
    ControlPanel& p = open();
    if (session) {
      click(p.start_button().path);
      bot_->wait_posted();
    }
    control_->interrupt(SIGTERM);
    panel_->drain();
    EXPECT_TRUE(p.state().closing);
    if (session) {
      panel_->drain();
      EXPECT_TRUE(tk_->exists(p.root()));
      EXPECT_TRUE(logged("Stop signal: stopping the bot, then closing."));
      press_start_key();
      bot_->finish();
      panel_->drain();
      EXPECT_EQ(bot_->starts, 1);
      EXPECT_TRUE(printed.empty());
    } else {
      EXPECT_EQ(printed, std::vector<std::string>{"--- Closing: SIGTERM ---"});
    }
    EXPECT_FALSE(tk_->exists(p.root()));
    panel_.reset();
  }
}

TEST_F(ControlPanelTest, ClosingWhileIdleClosesAtOnce) {
  ControlPanel& p = open();
  p.on_close();
  EXPECT_FALSE(tk_->exists(p.root()));
}

// The settings window waits inside the event loop; the panel may be closed
// meanwhile, and what follows the wait must not reach for its widgets.
TEST_F(ControlPanelTest, ClosingWhileTheSettingsWindowIsOpenTouchesNoDestroyedWidget) {
  spit(config(), R"({"advanced_settings": true})");
  ControlPanel& p = open();
  bool seen_settings = false;
  in_settings_window(p, [&](const std::string& window) {
    seen_settings = !window.empty();
    p.on_close();
  });
  EXPECT_TRUE(seen_settings);
  EXPECT_FALSE(tk_->exists(p.root()));
}

// The feed calls a listener outside its lock: a post under way when the
// panel goes still reaches the panel's listener, which must find its queue.
TEST_F(ControlPanelTest, AStatusInFlightWhenThePanelGoesFindsItsQueue) {
  feed_->add_status_listener([this](const StatusItem& item) {
    if (item.text == "close now") panel_.reset();
  });
  open();
  feed_->status("close now");
  EXPECT_EQ(panel_, nullptr);
  feed_->status("after the panel");
}

// ------------------------------------------------------------ hotkey editor

TEST_F(ControlPanelTest, TheHotkeyEditorTakesKeySymbols) {
  ControlPanel& p = open();
  click(p.change_keys_link());
  const ControlPanel::KeyDialog d = p.key_dialog();
  ASSERT_TRUE(tk_->exists(d.win));
  EXPECT_EQ(q({"wm", "title", d.win}), "Hotkeys");
  key(d.win, "F9");  // no Set clicked: ignored
  EXPECT_EQ(cget(d.key_labels[0], "-text"), "F8");

  struct Press {
    int row;
    std::string keysym;
    std::string shown;
    std::string msg;
  };
  const Press presses[] = {
      {.row = 0, .keysym = "k", .shown = "F8", .msg = "'k' cannot be used (the bot types or presses it itself)."},
      {.row = 0,
       .keysym = "Escape",
       .shown = "F8",
       .msg = "'Escape' cannot be used (the bot types or presses it itself)."},
      {.row = 1, .keysym = "Insert", .shown = "Insert", .msg = ""},
      {.row = 2, .keysym = "Insert", .shown = "Insert", .msg = ""},
  };
  for (const Press& k : presses) {
    click(d.set_buttons[k.row]);
    EXPECT_EQ(cget(d.key_labels[k.row], "-text"), "press a key...");
    key(d.win, k.keysym);
    EXPECT_EQ(cget(d.key_labels[k.row], "-text"), k.shown) << k.keysym;
    EXPECT_EQ(cget(d.msg, "-text"), k.msg) << k.keysym;
  }
  ASSERT_TRUE(tk_->exists(d.win)) << "Escape closes nothing";
  click(d.save);
  EXPECT_EQ(cget(d.msg, "-text"), "Start, Pause and Stop need three different keys.");
  EXPECT_EQ(control_->hotkeys(), HotkeyMap{});
  EXPECT_FALSE(fs::exists(config()));

  click(d.set_buttons[2]);
  key(d.win, "Prior");
  click(d.save);
  EXPECT_FALSE(tk_->exists(d.win));
  const HotkeyMap want{"F8", "Insert", "Page Up"};
  EXPECT_EQ(control_->hotkeys(), want);
  EXPECT_EQ(read_json_file(config())["hotkeys"], want.to_json());
  EXPECT_EQ(cget(p.hotkey_label(), "-text"), gui::hotkey_line(want));
  panel_->drain();
  EXPECT_EQ(log_texts().back(), "Hotkeys: Start F8, Pause Insert, Stop Page Up.");

  // Cancel drops what the dialog took.
  click(p.change_keys_link());
  const ControlPanel::KeyDialog again = p.key_dialog();
  click(again.set_buttons[0]);
  key(again.win, "F9");
  click(again.cancel);
  EXPECT_FALSE(tk_->exists(again.win));
  EXPECT_EQ(control_->hotkeys(), want);
}

// ------------------------------------------------------------ settings rows

TEST_F(ControlPanelTest, KeyAndLinkRows) {
  spit(config(), R"({"gold_reserve": 30, "gw2bltc_lists": ["https://gw2bltc.com/en/tp/search?a=1", "https://gw2bltc.com/de/tp/search"]})");
  ControlPanel& p = open();
  const gui::Palette& T = p.palette();
  EXPECT_EQ(cget(p.key_note(), "-fg"), T.warn);
  EXPECT_EQ(cget(p.key_entry(), "-show"), "\xE2\x80\xA2");
  EXPECT_EQ(cget(p.link_entry(), "-textvariable").empty(), false);
  EXPECT_EQ(q({p.link_entry(), "get"}), "https://gw2bltc.com/en/tp/search?a=1");

  type(p.key_entry(), " AB-12 ");
  q({"event", "generate", p.key_entry(), "<KeyPress>", "-keysym", "Return"});
  tk_->update();
  EXPECT_EQ(read_json_file(config())["api_key"], "AB-12");
  EXPECT_EQ(q({p.key_entry(), "get"}), "AB-12");
  EXPECT_EQ(cget(p.key_note(), "-text"), "API key saved.");
  EXPECT_EQ(read_json_file(config())["gold_reserve"], 30);

  const std::string refused = "That is not a gw2bltc.com search link (gw2bltc.com/en/tp/search?...); not saved.";
  struct Case {
    std::string typed;
    std::optional<Json> stored;  // nullopt: refused, config.json as it was
    std::string note;
    std::string status;
  };
  const std::vector<Case> cases = {
      // The row edits the first link; the second one stays.
      {.typed = "HTTPS://WWW.GW2BLTC.COM/en/tp/search?sell-min=1",
       .stored = Json::array({"HTTPS://WWW.GW2BLTC.COM/en/tp/search?sell-min=1", "https://gw2bltc.com/de/tp/search"}),
       .note = "Items from gw2tp, plus the items on this gw2bltc search. 1 more link(s) are kept and used too (see the "
               "advanced settings).",
       .status = "gw2bltc link saved; used from the next Start."},
      {.typed = "https://gw2bltc.com/en/tp/search/more", .stored = std::nullopt, .note = refused, .status = ""},
      {.typed = "[exit 1] $env(HOME) {", .stored = std::nullopt, .note = refused, .status = ""},
      {.typed = "  ",
       .stored = Json::array({"https://gw2bltc.com/de/tp/search"}),
       .note = "",
       .status = "gw2bltc link removed; the other link(s) are used from the next Start."},
  };
  for (const auto& c : cases) {
    const std::string before = slurp(config());
    set_entry(p.link_entry(), c.typed);
    click(p.link_save());
    panel_->drain();
    if (c.stored) {
      EXPECT_EQ(read_json_file(config())["gw2bltc_lists"], *c.stored) << c.typed;
      EXPECT_EQ(log_texts().back(), c.status);
    } else {
      EXPECT_EQ(slurp(config()), before) << c.typed;
      EXPECT_EQ(q({p.link_entry(), "get"}), c.typed) << "the typed text stays, exactly";
      EXPECT_EQ(cget(p.link_note(), "-fg"), T.red);
    }
    if (!c.note.empty()) {
      EXPECT_EQ(cget(p.link_note(), "-text"), c.note) << c.typed;
    }
  }
  // The other link stays, and shows.
  EXPECT_EQ(q({p.link_entry(), "get"}), "https://gw2bltc.com/de/tp/search");
  EXPECT_EQ(cget(p.link_note(), "-fg"), T.ok);
}

TEST_F(ControlPanelTest, BasicGridChecksThenSaves) {
  spit(config(), R"({"gold_reserve": 30, "api_key": "K"})");
  ControlPanel& p = open();
  const gui::Palette& T = p.palette();
  const auto& e = p.basic_entries();
  EXPECT_EQ(q({e[0], "get"}), "30");
  EXPECT_EQ(q({e[1], "get"}), "0");
  EXPECT_EQ(cget(p.basic_note(), "-text"), "Used from the next Start.");

  const std::string before = slurp(config());
  for (const std::array<std::string, 4>& typed : {std::array<std::string, 4>{"inf", "0", "", ""},
                                                   std::array<std::string, 4>{"5", "-1", "", ""},
                                                   std::array<std::string, 4>{"5", "1", "", "[F6]"}}) {
    for (size_t i = 0; i < 4; ++i) set_entry(e[i], typed[i]);
    click(p.basics_save());
    EXPECT_EQ(slurp(config()), before) << typed[0];
    EXPECT_EQ(cget(p.basic_note(), "-fg"), T.red);
    EXPECT_EQ(q({e[0], "get"}), typed[0]) << "what was typed stays, to be corrected";
  }
  EXPECT_EQ(cget(p.basic_note(), "-text"),
            "'[F6]' cannot be the Interact key (not a key the bot can press, or one of its hotkeys); not saved.");

  for (size_t i = 0; i < 4; ++i) set_entry(e[i], std::array<std::string, 4>{"5.0", "2.5", " Hero ", "F"}[i]);
  click(p.basics_save());
  const Json saved = read_json_file(config());
  EXPECT_EQ(saved.dump(), R"({"gold_reserve":5,"api_key":"K","max_runtime_hours":2.5,"character_name":"Hero","interact_key":"f"})");
  EXPECT_EQ(cget(p.basic_note(), "-text"), "Saved; used from the next Start.");
  EXPECT_EQ(cget(p.basic_note(), "-fg"), T.ok);
  EXPECT_EQ(q({e[0], "get"}), "5");
  panel_->drain();
  EXPECT_EQ(log_texts().back(), "Settings saved: used from the next Start.");
}

TEST_F(ControlPanelTest, AConfigThatCannotBeReadIsLeftAndNamed) {
  spit(config(), "{\"api_key\": \"K\", broken");
  ControlPanel& p = open();
  const gui::Palette& T = p.palette();
  set_entry(p.key_entry(), "NEW");
  set_entry(p.link_entry(), "");
  set_entry(p.basic_entries()[0], "60");
  struct Case {
    std::string save, note;
  };
  const Case cases[] = {
      {.save = p.key_save(), .note = p.key_note()},
      {.save = p.link_save(), .note = p.link_note()},
      {.save = p.basics_save(), .note = p.basic_note()},
  };
  for (const Case& c : cases) {
    click(c.save);
    EXPECT_EQ(slurp(config()), "{\"api_key\": \"K\", broken");
    EXPECT_EQ(cget(c.note, "-text").rfind("Not saved: config.json could not be read (", 0), 0u) << cget(c.note, "-text");
    EXPECT_EQ(cget(c.note, "-fg"), T.red);
  }
  // New hotkeys act at once; the dialog says they were not kept.
  click(p.change_keys_link());
  const ControlPanel::KeyDialog d = p.key_dialog();
  click(d.set_buttons[0]);
  key(d.win, "F9");
  const double width = num({"winfo", "reqwidth", d.win});
  click(d.save);
  EXPECT_TRUE(tk_->exists(d.win));
  EXPECT_EQ(control_->hotkeys().start, "F9");
  EXPECT_EQ(cget(d.msg, "-text").rfind("In use, but not saved: config.json could not be read (", 0), 0u);
  // The message wraps in the dialog as it opened.
  EXPECT_EQ(num({"winfo", "reqwidth", d.win}), width);
  expect_labels_whole(d.win);
  EXPECT_EQ(slurp(config()), "{\"api_key\": \"K\", broken");
}

// The rows say what config.json holds now, whenever it changes while the
// panel is open: mended, written by another program, removed, broken again.
// Start agrees with the key row at once. What the user typed and has not
// saved stays as typed.
TEST_F(ControlPanelTest, EveryRowFollowsConfigJsonAsItChanges) {
  spit(config(), R"({"api_key": "K", broken)");
  ControlPanel& p = open();
  const gui::Palette& T = p.palette();
  ASSERT_EQ(cget(p.key_note(), "-fg"), T.red);
  const std::string link = "https://gw2bltc.com/en/tp/search?a=1";
  const std::string no_key =
      "Paste your GW2 API key (account, inventories, characters, tradingpost, wallet) and press Save.";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: removed
    bool by_start = false;            // seen by a Start at once, before any drain
    std::string key_note, key_colour, key, link, reserve;
  };
  const Case cases[] = {
      {.name = "mended",
       .file = R"({"api_key": "KEY", "gold_reserve": 30})",
       .key_note = "API key saved.",
       .key_colour = T.ok,
       .key = "KEY",
       .link = "",
       .reserve = "30"},
      {.name = "written by another program",
       .file = R"({"api_key": "OTHER", "gold_reserve": 35, "gw2bltc_lists": [")" + link + R"("]})",
       .key_note = "API key saved.",
       .key_colour = T.ok,
       .key = "OTHER",
       .link = link,
       .reserve = "35"},
      {.name = "removed",
       .file = std::nullopt,
       .by_start = true,
       .key_note = no_key,
       .key_colour = T.warn,
       .key = "",
       .link = "",
       .reserve = gui::basic_display(Json::object(), "gold_reserve")},
      {.name = "broken again",
       .file = R"({"api_key": "KEY", "gold_reserve": 30, broken)",
       .key_note = gui::unreadable_key_text(""),
       .key_colour = T.red,
       .key = "",
       .link = "",
       .reserve = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) {
      spit(config(), *c.file);
    } else {
      fs::remove(config());
    }
    if (c.by_start) {
      // The key row says what Start found, before the drain shows its line.
      click(p.start_button().path);
      EXPECT_EQ(cget(p.key_note(), "-text"), c.key_note);
      panel_->drain();
      EXPECT_EQ(log_texts().back(), "Enter your GW2 API key first (and press Save).");
    } else {
      panel_->drain();
    }
    if (c.key_colour == T.red) {
      EXPECT_EQ(cget(p.key_note(), "-text").rfind("config.json could not be read (", 0), 0u);
      continue;
    }
    EXPECT_EQ(cget(p.key_note(), "-text"), c.key_note);
    EXPECT_EQ(cget(p.key_note(), "-fg"), c.key_colour);
    EXPECT_EQ(q({p.key_entry(), "get"}), c.key);
    EXPECT_EQ(q({p.link_entry(), "get"}), c.link);
    EXPECT_EQ(q({p.basic_entries()[0], "get"}), c.reserve);
  }
  EXPECT_EQ(bot_->starts, 0);

  // A name typed and not saved stays while another program changes the file.
  spit(config(), R"({"api_key": "KEY", "character_name": "Stored"})");
  panel_->drain();
  set_entry(p.basic_entries()[2], "Typed");
  spit(config(), R"({"api_key": "KEY2", "character_name": "Stored again"})");
  panel_->drain();
  EXPECT_EQ(q({p.key_entry(), "get"}), "KEY2");
  EXPECT_EQ(q({p.basic_entries()[2], "get"}), "Typed");
}

// Closing the panel closes the settings window opened over it: its edits
// that are not saved are asked about first, as its own Close asks, and
// Cancel keeps both windows and the edit.
TEST_F(ControlPanelTest, ClosingThePanelAsksFirstWhenTheSettingsWindowHoldsUnsavedEdits) {
  spit(config(), R"({"advanced_settings": true, "gold_reserve": 30})");
  ControlPanel& p = open();
  const auto close_panel = [&] { tk_->call({q({"wm", "protocol", p.root(), "WM_DELETE_WINDOW"})}); };
  bool kept = false;
  in_settings_window(p, [&](const std::string& settings) {
    ASSERT_FALSE(settings.empty());
    // The first input of the first page: the gold reserve.
    std::string entry;
    std::vector<std::string> todo{settings};
    while (entry.empty() && !todo.empty()) {
      const std::string at = todo.front();
      todo.erase(todo.begin());
      if (q({"winfo", "class", at}) == "Entry") entry = at;
      const auto children = items({"winfo", "children", at});
      todo.insert(todo.begin(), children.begin(), children.end());
    }
    ASSERT_FALSE(entry.empty());
    set_entry(entry, "45");
    tk_->update();
    dialogs_->answers = {false};
    close_panel();
    kept = tk_->exists(settings) && tk_->exists(p.root()) && q({entry, "get"}) == "45";
    dialogs_->answers = {true};
    close_panel();
  });
  EXPECT_TRUE(kept);
  EXPECT_EQ(dialogs_->asked, std::vector<std::string>(
                                 2, "Unsaved changes: Close without saving? The changes you made in this window are lost."));
  EXPECT_FALSE(tk_->exists(p.root()));
  EXPECT_EQ(read_json_file(config())["gold_reserve"], 30);
}

TEST_F(ControlPanelTest, TheAdvancedSwitchAsksThenParksOrRestores) {
  spit(config(), R"({"api_key": "K", "max_reprices_per_pass": 3})");
  spit(dir_ / "config.defaults.json", R"({"max_reprices_per_pass": 10})");
  ControlPanel& p = open();
  const gui::Palette& T = p.palette();
  auto knob = [&] { return q({p.toggle(), "coords", items({p.toggle(), "find", "all"}).back()}); };
  EXPECT_EQ(knob(), "3.0 3.0 21.0 21.0");
  EXPECT_EQ(cget(p.open_adv_link(), "-cursor"), "arrow");
  EXPECT_EQ(cget(p.adv_note(), "-text"), "Off: the bot uses its default settings (recommended).");

  const std::string before = slurp(config());
  dialogs_->answers = {false};
  click(p.toggle());
  EXPECT_EQ(slurp(config()), before);
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0], "Advanced settings: " + std::string(settings::ADVANCED_WARNING) +
                                    "\n\nTurn advanced settings on?");
  EXPECT_TRUE(dialogs_->warned[0]);

  dialogs_->answers = {true};
  click(p.toggle());
  EXPECT_EQ(read_json_file(config())["advanced_settings"], true);
  EXPECT_EQ(knob(), "21.0 3.0 39.0 21.0");
  EXPECT_EQ(cget(p.adv_note(), "-fg"), T.warn);
  EXPECT_EQ(cget(p.open_adv_link(), "-fg"), T.accent);

  dialogs_->answers = {true};
  click(p.toggle());
  EXPECT_EQ(read_json_file(config())["max_reprices_per_pass"], 10);
  EXPECT_EQ(read_json_file(dir_ / "config.advanced.json")["max_reprices_per_pass"], 3);
  EXPECT_EQ(read_json_file(config())["api_key"], "K");

  dialogs_->answers = {true, true};
  click(p.toggle());  // on again: the parked values come back
  EXPECT_EQ(read_json_file(config())["max_reprices_per_pass"], 3);
  fs::remove(dir_ / "config.defaults.json");
  click(p.toggle());
  ASSERT_EQ(dialogs_->errors.size(), 1u);
  EXPECT_EQ(dialogs_->errors[0].rfind("Advanced settings: Not changed: the default settings could not be read (", 0),
            0u);
  EXPECT_EQ(knob(), "21.0 3.0 39.0 21.0");

  panel_->drain();
  const auto texts = log_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Advanced settings on: your own settings are used from the next Start."),
            2);

  // While a session runs the switch only says why it does nothing.
  click(p.start_button().path);
  bot_->wait_posted();
  const size_t asked = dialogs_->asked.size();
  click(p.toggle());
  panel_->drain();
  EXPECT_EQ(dialogs_->asked.size(), asked);
  EXPECT_TRUE(logged("Stop the bot before changing Advanced settings."));
  EXPECT_EQ(cget(p.open_adv_link(), "-fg"), T.faint);
}

// ------------------------------------------------------------ a long ledger

// The ledger is read beside the window: while a read is under way the window
// answers, its timers run and its drain shows the activity; the figures show
// once the read is done.
TEST_F(ControlPanelTest, ALongLedgerReadHoldsUpNeitherTheWindowNorItsTimers) {
  HeldLedgerRead held;
  options_.read_ledger = held.reader(format_utc_time(clock_->now() + 60, "%Y-%m-%dT%H:%M:%SZ"));
  ControlPanel& p = open();
  held.wait_until_reading();
  ASSERT_FALSE(held.on_window_thread()) << "the ledger was read on the window's thread";

  bool ticked = false;
  tk_->after(0, [&] { ticked = true; });
  tk_->update();
  EXPECT_TRUE(ticked);
  EXPECT_EQ(q({"winfo", "ismapped", p.root()}), "1");
  feed_->status("Still answering");
  panel_->drain();
  EXPECT_TRUE(logged("Still answering"));
  auto shown = [&] {
    std::vector<std::string> labels;
    for (const auto& w : items({"winfo", "children", p.profit_rows()})) labels.push_back(cget(w, "-text"));
    return labels;
  };
  EXPECT_EQ(shown(), std::vector<std::string>{"Reading the trade ledger..."});

  held.let_go();
  p.settle_profit();
  const std::vector<std::string> labels = shown();
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels[0], "All time");
  EXPECT_EQ(labels[1], "+0g 2s 0c");
  EXPECT_EQ(cget(p.earned_label(), "-text"), "Earned this session: +0g 2s 0c");
}

// The settings window opened over the panel while that long read runs: it
// opens and answers at once, says the figures are being read, and shows
// them when the panel's read brings them. It reads nothing itself.
TEST_F(ControlPanelTest, TheSettingsWindowOpensAndAnswersWhileALongLedgerIsRead) {
  HeldLedgerRead held;
  options_.read_ledger = held.reader(format_utc_time(clock_->now() - 60, "%Y-%m-%dT%H:%M:%SZ"));
  spit(config(), R"({"advanced_settings": true})");
  ControlPanel& p = open();
  held.wait_until_reading();
  // Every label text under a widget, depth first.
  std::function<void(const std::string&, std::vector<std::string>&)> texts_under =
      [&](const std::string& w, std::vector<std::string>& out) {
        if (q({"winfo", "class", w}) == "Label") out.push_back(cget(w, "-text"));
        for (const auto& child : items({"winfo", "children", w})) texts_under(child, out);
      };
  const auto shows = [&](const std::string& w, const std::string& text) {
    std::vector<std::string> texts;
    texts_under(w, texts);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };

  bool opened = false;
  bool answered = false;
  bool reading_shown = false;
  bool figures_shown = false;
  in_settings_window(p, [&](const std::string& settings) {
    opened = !settings.empty();
    if (!opened) return;
    reading_shown = shows(settings, "Reading the trade ledger...") && !shows(settings, "All time");
    tk_->after(0, [&] { answered = true; });
    tk_->update();
    held.let_go();
    p.settle_profit();
    tk_->update();
    figures_shown = shows(settings, "All time") && shows(settings, "+0g 2s 0c") &&
                    !shows(settings, "Reading the trade ledger...");
    q({"destroy", settings});
  });
  EXPECT_TRUE(opened);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(reading_shown);
  EXPECT_TRUE(figures_shown);
  EXPECT_FALSE(held.on_window_thread()) << "the ledger was read on the window's thread";
  // Opened again, the window starts from the panel's figures.
  bool kept = false;
  in_settings_window(p, [&](const std::string& settings) {
    if (settings.empty()) return;
    kept = shows(settings, "All time");
    q({"destroy", settings});
  });
  EXPECT_TRUE(kept);
  EXPECT_FALSE(held.on_window_thread());
}

// ------------------------------------------------------------ the basics keep what is stored

// A value the settings window saved is what the panel shows afterwards, and
// the panel's next Save writes only the field the user changed.
TEST_F(ControlPanelTest, AReserveSavedInTheSettingsWindowSurvivesThePanelsNextSave) {
  spit(config(), R"({"api_key": "K", "advanced_settings": true, "gold_reserve": 0, "max_runtime_hours": 0,
                     "gw2bltc_lists": ["https://gw2bltc.com/en/tp/search?a=1"]})");
  options_.open_settings = [&](tk::Interp&, const std::string&) {
    Json cfg = read_json_file(config());
    cfg["gold_reserve"] = 100;
    cfg["character_name"] = "Hero";
    cfg["gw2bltc_lists"] = Json::array({"https://gw2bltc.com/en/tp/search?b=2"});
    write_json_file(config(), cfg, JsonStyle::indent2_utf8());
    return std::string("saved");
  };
  ControlPanel& p = open();
  const auto& e = p.basic_entries();
  click(p.open_adv_link());
  EXPECT_EQ(q({e[0], "get"}), "100");
  EXPECT_EQ(q({e[2], "get"}), "Hero");
  EXPECT_EQ(q({p.link_entry(), "get"}), "https://gw2bltc.com/en/tp/search?b=2");

  // Changed behind the panel's back (by hand): an untouched field keeps it.
  Json cfg = read_json_file(config());
  cfg["character_name"] = "Other";
  write_json_file(config(), cfg, JsonStyle::indent2_utf8());
  set_entry(e[1], "8");
  click(p.basics_save());
  const Json saved = read_json_file(config());
  EXPECT_EQ(saved["gold_reserve"], 100);
  EXPECT_EQ(saved["max_runtime_hours"], 8);
  EXPECT_EQ(saved["character_name"], "Other");
  EXPECT_FALSE(saved.contains("interact_key"));
}

TEST_F(ControlPanelTest, ReturnInABasicFieldSaves) {
  spit(config(), R"({"api_key": "K", "gold_reserve": 500})");
  ControlPanel& p = open();
  const auto& e = p.basic_entries();
  set_entry(e[0], "777");
  q({"focus", "-force", e[0]});
  q({"event", "generate", e[0], "<Return>"});
  tk_->update();
  EXPECT_EQ(read_json_file(config())["gold_reserve"], 777);
  EXPECT_EQ(cget(p.basic_note(), "-text"), "Saved; used from the next Start.");
}

// The session reads config.json; a field that shows another value would be
// shown all session while the stored one is kept.
TEST_F(ControlPanelTest, StartIsRefusedWhileABasicFieldShowsAnUnsavedValue) {
  spit(config(), R"({"api_key": "K", "gold_reserve": 500})");
  ControlPanel& p = open();
  const auto& e = p.basic_entries();
  set_entry(e[0], "777");
  click(p.start_button().path);
  panel_->drain();
  EXPECT_EQ(bot_->starts, 0);
  EXPECT_EQ(log_texts().back(),
            "Not started: Gold reserve (g) shows a value that is not saved. Press Save (or Return) to use it, or put "
            "back the stored value.");
  // Put back as stored (spaces aside), the start goes ahead.
  set_entry(e[0], " 500 ");
  click(p.start_button().path);
  EXPECT_EQ(bot_->starts, 1);
}

TEST_F(ControlPanelTest, ARefusedNumberKeepsWhatWasTypedAndABlankReserveIsRefused) {
  spit(config(), R"({"api_key": "K", "gold_reserve": 30})");
  ControlPanel& p = open();
  const gui::Palette& T = p.palette();
  const auto& e = p.basic_entries();
  const std::string before = slurp(config());
  const struct {
    std::array<std::string, 4> typed;
    std::string note;
  } cases[] = {
      {.typed = {"40", "abc", "Hero", "g"}, .note = "Gold reserve and run time must be numbers (0 or more); not saved."},
      {.typed = {"", "2", "Hero", "g"}, .note = "Gold reserve needs a number (0 or more); not saved."},
      {.typed = {"  ", "2", "", ""}, .note = "Gold reserve needs a number (0 or more); not saved."},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < 4; ++i) set_entry(e[i], c.typed[i]);
    click(p.basics_save());
    EXPECT_EQ(slurp(config()), before);
    EXPECT_EQ(cget(p.basic_note(), "-text"), c.note);
    EXPECT_EQ(cget(p.basic_note(), "-fg"), T.red);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(q({e[i], "get"}), c.typed[i]) << "field " << i;
  }
}

TEST_F(ControlPanelTest, ANewUserSeesTheReserveTheBotKeeps) {
  spit(config(), R"({"api_key": "K"})");
  ControlPanel& p = open();
  EXPECT_EQ(q({p.basic_entries()[0], "get"}), "50");
  // Saving another field does not write the shown default.
  set_entry(p.basic_entries()[2], "Hero");
  click(p.basics_save());
  EXPECT_FALSE(read_json_file(config()).contains("gold_reserve"));
}

TEST_F(ControlPanelTest, TheLinkRowKeepsTheOtherLinks) {
  spit(config(), R"({"api_key": "K", "gw2bltc_lists": ["https://gw2bltc.com/en/tp/search?a=1",
                                                      "https://gw2bltc.com/en/tp/search?b=2"]})");
  ControlPanel& p = open();
  EXPECT_EQ(q({p.link_entry(), "get"}), "https://gw2bltc.com/en/tp/search?a=1");
  EXPECT_NE(cget(p.link_note(), "-text").find("1 more link(s) are kept"), std::string::npos);
  set_entry(p.link_entry(), "https://gw2bltc.com/en/tp/search?c=3");
  click(p.link_save());
  EXPECT_EQ(read_json_file(config())["gw2bltc_lists"],
            Json::array({"https://gw2bltc.com/en/tp/search?c=3", "https://gw2bltc.com/en/tp/search?b=2"}));
  set_entry(p.link_entry(), "");
  click(p.link_save());
  EXPECT_EQ(read_json_file(config())["gw2bltc_lists"], Json::array({"https://gw2bltc.com/en/tp/search?b=2"}));
  EXPECT_EQ(q({p.link_entry(), "get"}), "https://gw2bltc.com/en/tp/search?b=2");
}

// Values written by hand while the defaults were in use are kept when the
// switch brings the parked ones back, and the log names what changed.
TEST_F(ControlPanelTest, SwitchingOnKeepsValuesWrittenByHandAndSaysWhatChanged) {
  spit(dir_ / "config.defaults.json", R"({"order_budget_gold": 4, "profit": {"min_roi": 0.6}, "max_reprices_per_pass": 10})");
  spit(dir_ / "config.advanced.json", R"({"order_budget_gold": 6, "profit": {"min_roi": 0.3}, "max_reprices_per_pass": 3})");
  spit(config(), R"({"api_key": "K", "advanced_settings": false, "order_budget_gold": 2, "profit": {"min_roi": 0.9},
                     "max_reprices_per_pass": 10})");
  const std::string before = slurp(config());
  ControlPanel& p = open();
  dialogs_->answers = {true};
  click(p.toggle());
  panel_->drain();
  const Json cfg = read_json_file(config());
  EXPECT_EQ(cfg["order_budget_gold"], 2);
  EXPECT_EQ(cfg["profit"]["min_roi"], 0.9);
  EXPECT_EQ(cfg["max_reprices_per_pass"], 3);
  EXPECT_EQ(slurp(dir_ / "config.json.prev"), before);
  EXPECT_EQ(log_texts().back(),
            "Kept as written in config.json: order_budget_gold, profit.min_roi. Changed: max_reprices_per_pass; the "
            "previous file is kept as config.json.prev.");
}


// ------------------------------------------------------------ the screen

// On a screen too low for every settings row the rows scroll; the note a
// Save writes under its row is brought on view, wherever the rows were
// scrolled to.
TEST_F(ControlPanelTest, ANoteOnThisScreenIsOnViewAfterItsSave) {
  spit(config(), R"({"api_key": "KEY", broken)");
  ControlPanel& p = open();
  const auto min = items({"wm", "minsize", p.root()});
  ASSERT_EQ(min.size(), 2u);
  q({"wm", "geometry", p.root(), min[0] + "x" + min[1]});
  tk_->update();
  tk_->update();
  // A change to save: the grid saves only what differs from the file.
  set_entry(p.basic_entries()[0], "60");
  struct Case {
    std::string save, note;
    double scrolled;  // the rows' view before the Save, as a fraction
  };
  const Case cases[] = {
      {.save = p.key_save(), .note = p.key_note(), .scrolled = 1.0},
      {.save = p.link_save(), .note = p.link_note(), .scrolled = 1.0},
      {.save = p.basics_save(), .note = p.basic_note(), .scrolled = 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    q({p.upper_view(), "yview", "moveto", c.scrolled});
    tk_->update();
    click(c.save);
    tk_->update();
    EXPECT_EQ(cget(c.note, "-text").rfind("Not saved: config.json could not be read (", 0), 0u);
    EXPECT_TRUE(in_view(c.note, p.upper_view()));
  }
  expect_labels_whole(p.root());
  screenshot("panel_note", q({"wm", "frame", p.root()}));
}

// The panel on this test program's screen (1920 x 1080, and 1366 x 768 in
// the run named small_screen): inside the screen, the state line, the
// buttons and the activity box on view, and every text and button whole,
// at the size it opens at and at its minimum size.
TEST_F(ControlPanelTest, FitsOnThisScreenWithEveryTextWhole) {
  spit(config(), R"({"api_key": "KEY", broken)");
  // The longest hotkey line.
  ASSERT_FALSE(control_->set_hotkeys(Json{{"start", "Scroll Lock"}, {"pause", "Page Down"}, {"stop", "Insert"}}));
  ControlPanel& p = open();
  // The longest note: a save refused for the file.
  set_entry(p.basic_entries()[0], "60");
  click(p.basics_save());
  ASSERT_EQ(cget(p.basic_note(), "-text").rfind("Not saved: config.json could not be read (", 0), 0u);
  const int sh = static_cast<int>(num({"winfo", "screenheight", p.root()}));
  const auto min = items({"wm", "minsize", p.root()});
  ASSERT_EQ(min.size(), 2u);
  EXPECT_LE(std::stoi(min[1]), sh - gui::TITLE_BAR_ALLOWANCE);
  for (const bool smallest : {false, true}) {
    SCOPED_TRACE(smallest ? "at the minimum size" : "as opened");
    if (smallest) q({"wm", "geometry", p.root(), min[0] + "x" + min[1]});
    tk_->update();
    tk_->update();
    const Box window = expect_on_screen(p.root());
    const int y = window.y, h = window.height;
    for (const std::string& part : {p.state_label(), p.start_button().path, p.pause_button().path,
                                    p.stop_button().path, p.hotkey_label(), p.log()}) {
      EXPECT_TRUE(num({"winfo", "ismapped", part})) << part;
      const int top = static_cast<int>(num({"winfo", "rooty", part}));
      EXPECT_GE(top, y) << part;
      EXPECT_LE(top + static_cast<int>(num({"winfo", "height", part})), y + h) << part;
    }
    // Some lines of activity on view.
    EXPECT_GE(num({"winfo", "height", p.log()}), 60);
    expect_labels_whole(p.root());
    // The settings rows the view cannot hold scroll: the bar shows.
    const bool cut = num({"winfo", "height", p.upper_view()}) < num({"winfo", "reqheight", p.upper_rows()});
    EXPECT_EQ(q({"winfo", "manager", p.upper_bar()}) == "pack", cut);
  }
}
}  // namespace
}  // namespace coinwick::test
