#pragma once
// Shared set-up of the input-layer and guard tests: the simulated desktop and
// fake clock of ScreenTest, a run control of their own, and an input layer
// with a seeded generator whose run-control calls are recorded in order
// together with the per-input hook's calls.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/control.h"
#include "app/status_feed.h"
#include "common/errors.h"
#include "screen/input_layer.h"
#include "screen_fixture.h"

namespace coinwick::test {

// Passes every call on to run control and records it: "checkpoint",
// "note:<name>[:<first argument>]", "sleep", "status:<text>". After
// `stop_after` checkpoints and sleeps, asks run control to stop.
class RecordingControl : public InputRunControl {
 public:
  explicit RecordingControl(RunControl& control) : control_(control), inner_(run_control_input(control)) {}

  void checkpoint() override {
    log.push_back("checkpoint");
    count_event();
    inner_->checkpoint();
  }
  void note_input(const std::string& name, const InputArgs& args, const InputKwargs& kwargs) override {
    log.push_back("note:" + name + (args.empty() ? std::string() : ":" + args.front()));
    inner_->note_input(name, args, kwargs);
  }
  void sleep(double seconds) override {
    log.push_back("sleep");
    count_event();
    inner_->sleep(seconds);
  }
  void status(const std::string& text) override {
    log.push_back("status:" + text);
    inner_->status(text);
  }

  std::vector<std::string> log;
  std::optional<int> stop_after;

 private:
  void count_event() {
    if (stop_after && --*stop_after == 0) control_.request_stop("test");
  }
  RunControl& control_;
  std::shared_ptr<InputRunControl> inner_;
};

class InputTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    feed = std::make_unique<StatusFeed>(clock);
    control = std::make_unique<RunControl>(clock, *feed, [this](std::string_view s) { control_lines.emplace_back(s); });
    recorder = std::make_shared<RecordingControl>(*control);
    settings = std::make_shared<InputSettings>();
    rng = std::make_shared<Rng>(1234);
    layer = std::make_shared<InputLayer>(plat, clock, recorder, settings, rng);
    control->set_release_primitives(layer->release_primitives());
    InputLayer::attach(layer);
  }

  void human(bool enabled) {
    HumanInput h = settings->human();
    h.enabled = enabled;
    settings->set_human(h);
  }

  // The recorded calls without the sleeps.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& entry : recorder->log) {
      if (entry != "sleep") out.push_back(entry);
    }
    return out;
  }

  std::unique_ptr<StatusFeed> feed;
  std::unique_ptr<RunControl> control;
  std::vector<std::string> control_lines;
  std::shared_ptr<RecordingControl> recorder;
  std::shared_ptr<InputSettings> settings;
  std::shared_ptr<Rng> rng;
  std::shared_ptr<InputLayer> layer;
};

}  // namespace coinwick::test
