#include <memory>

#include <gtest/gtest.h>

#include "tk_fixture.h"

namespace coinwick::test {
namespace {

using tk::Value;

bool command_exists(tk::Interp& tk, const std::string& name) {
  return !tk({"info", "commands", name}).text().empty();
}

TEST_F(TkTest, TextTravelsAsWordsNeverAsCode) {
  const std::string nasty = "[exit] $x {";
  const std::string l = tk_->child_path(".", "label");
  q({"label", l, "-text", nasty});
  EXPECT_EQ(q({l, "cget", "-text"}), nasty);
  std::vector<std::string> got;
  std::string cmd = tk_->command(l, [&](const std::vector<Value>& a) {
    for (const auto& v : a) got.push_back(v.text());
  });
  tk_->call({cmd, nasty, "\\", "}"});
  EXPECT_EQ(got, (std::vector<std::string>{nasty, "\\", "}"}));
  tk::Var v = tk_->variable(l, Value(nasty));
  EXPECT_EQ(v.text(), nasty);
  EXPECT_EQ(Value::list({nasty, 7}).items()[0].text(), nasty);
  EXPECT_THROW(tk_->call({"no_such_command"}), tk::TkError);
}

TEST_F(TkTest, CallbacksGoWithTheirWidget) {
  const std::string top = tk_->child_path(".", "top");
  q({"toplevel", top});
  const std::string child = tk_->child_path(top, "frame");
  q({"frame", child});
  auto alive = std::make_shared<int>(1);
  std::string cmd = tk_->command(child, [alive](const std::vector<Value>&) {});
  tk::Var var = tk_->variable(top, Value("x"));
  int writes = 0;
  var.on_write([&writes] { ++writes; });
  EXPECT_TRUE(command_exists(*tk_, cmd));
  EXPECT_EQ(alive.use_count(), 2);
  q({"destroy", top});
  EXPECT_FALSE(command_exists(*tk_, cmd));
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_EQ(q({"info", "exists", var.name()}), "0");
  EXPECT_EQ(writes, 0);
  // The same path can be used again, with callbacks of its own.
  q({"toplevel", top});
  std::string again = tk_->command(top, [](const std::vector<Value>&) {});
  q({"destroy", top});
  EXPECT_FALSE(command_exists(*tk_, again));
}

TEST_F(TkTest, ACallbackMayDestroyItsOwnWindow) {
  const std::string top = tk_->child_path(".", "top");
  q({"toplevel", top});
  const std::string l = top + ".l";
  q({"label", l, "-text", "close"});
  q({"pack", l});
  tk_->update();
  bool ran = false;
  tk_->bind(l, "<Button-1>", [&](const tk::Event&) {
    q({"destroy", top});
    ran = true;  // the handler still runs to its end
  });
  q({"event", "generate", l, "<Button-1>"});
  tk_->update();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(tk_->exists(top));
}

TEST_F(TkTest, QueuedTimersOfAClosedWindowNeverRun) {
  const std::string top = tk_->child_path(".", "top");
  q({"toplevel", top});
  int ran = 0;
  tk_->after(0, [&] { ran += 1; }, top);
  tk_->after_idle([&] { ran += 10; }, top);
  tk_->after_idle([&] { ran += 100; });
  q({"destroy", top});
  tk_->update();
  EXPECT_EQ(ran, 100);
  // A timer on a live owner runs once.
  q({"toplevel", top});
  tk_->after(0, [&] { ran += 1000; }, top);
  tk_->update();
  tk_->update();
  EXPECT_EQ(ran, 1100);
}

TEST_F(TkTest, WriteTracesFireOnEveryWrite) {
  tk::Var v = tk_->variable("", Value(false));
  int writes = 0;
  v.on_write([&] { ++writes; });
  v.set(Value(false));
  v.set(Value(true));
  EXPECT_EQ(writes, 2);
  EXPECT_TRUE(v.truth());
  v.set(Value("not a boolean"));
  EXPECT_FALSE(v.truth());
}

TEST_F(TkTest, BindAllIsPutBackWhenItsOwnerGoes) {
  const std::string top = tk_->child_path(".", "top");
  q({"toplevel", top});
  int before = 0, ours = 0;
  const std::string keeper = tk_->child_path(make_parent(), "keeper");
  q({"frame", keeper, "-width", 10, "-height", 10});
  q({"pack", keeper});  // events reach shown windows only
  tk_->update();
  tk_->bind_all("<<Poke>>", [&](const tk::Event&) { ++before; }, keeper);
  tk_->bind_all("<<Poke>>", [&](const tk::Event&) { ++ours; }, top);
  q({"event", "generate", keeper, "<<Poke>>"});
  q({"destroy", top});
  q({"event", "generate", keeper, "<<Poke>>"});
  EXPECT_EQ(ours, 1);
  EXPECT_EQ(before, 1);
}

TEST_F(TkTest, PhotoImagesFromRgbaGoWithTheirOwner) {
  const std::string top = tk_->child_path(".", "top");
  q({"toplevel", top});
  std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 128};
  std::string img = tk_->photo(top, 2, 1, px);
  EXPECT_EQ(q({"image", "width", img}), "2");
  EXPECT_EQ(q({img, "get", 0, 0}), "255 0 0");
  tk_->set_attribute(top, "k", "v");
  EXPECT_EQ(tk_->attribute(top, "k"), std::optional<std::string>("v"));
  q({"destroy", top});
  EXPECT_EQ(q({"image", "names"}).find(img), std::string::npos);
  EXPECT_EQ(tk_->attribute(top, "k"), std::nullopt);
  EXPECT_THROW(tk_->photo("", 2, 2, px), tk::TkError);
}

TEST_F(TkTest, ErrorsInCallbacksAreReportedNotFatal) {
  const std::string f = tk_->child_path(make_parent(), "f");
  q({"frame", f, "-width", 10, "-height", 10});
  q({"pack", f});
  tk_->update();
  tk_->bind(f, "<<Boom>>", [](const tk::Event&) { throw std::runtime_error("boom"); });
  q({"event", "generate", f, "<<Boom>>", "-when", "tail"});
  tk_->update();
  auto errors = tk_->take_background_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "boom");
}

class BridgeDialogs : public tk::Dialogs {
 public:
  void info(const std::string&, const std::string&, const std::string& m) override { shown.push_back(m); }
  void error(const std::string&, const std::string&, const std::string& m) override { shown.push_back(m); }
  bool ask_yes_no(const std::string&, const std::string&, const std::string& m) override {
    shown.push_back(m);
    return true;
  }
  std::vector<std::string> shown;
};

TEST_F(TkTest, DialogsAreInjected) {
  auto dialogs = std::make_shared<BridgeDialogs>();
  tk_->set_dialogs(dialogs);
  EXPECT_TRUE(tk_->dialogs().ask_yes_no(".", "Quit?", "Stop the bot?"));
  EXPECT_EQ(dialogs->shown, (std::vector<std::string>{"Stop the bot?"}));
}

}  // namespace
}  // namespace coinwick::test
