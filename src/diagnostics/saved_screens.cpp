#include "diagnostics/saved_screens.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json_io.h"
#include "diagnostics/stdout_capture.h"
#include "platform/sim/sim_desktop.h"
#include "screen/image_files.h"
#include "screen/input_layer.h"

namespace coinwick::test_screens {

namespace {

std::optional<std::filesystem::path>& dir_setting() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}

// One simulated desktop for every harness controller of the process: the
// readers never reach the real screen, and an input that a reader might send
// lands on nothing. Its input layer stays attached for the process's life.
struct Harness {
  std::shared_ptr<SkippingClock> clock = std::make_shared<SkippingClock>();
  std::shared_ptr<platform::sim::SimDesktop> desktop = std::make_shared<platform::sim::SimDesktop>();
  platform::Platform platform = platform::sim::make_platform(desktop);
  std::shared_ptr<InputLayer> layer;

  Harness() {
    layer = std::make_shared<InputLayer>(platform, clock, std::make_shared<ClockRunControl>(clock));
    InputLayer::attach(layer);
  }
};

Harness& harness() {
  static Harness* h = new Harness();
  return *h;
}

Json point(const std::optional<ScreenPoint>& p) {
  if (!p) return nullptr;
  return Json::array({p->x, p->y});
}

template <class T>
Json maybe(const std::optional<T>& v) {
  if (!v) return nullptr;
  return Json(*v);
}

Json coin_parts(const std::optional<CoinParts>& parts) {
  if (!parts) return nullptr;
  return Json::array({parts->gold, parts->silver, parts->copper});
}

Json slider_label(const UIController::QuantityLabel& label) {
  switch (label.kind) {
    case UIController::QuantityLabel::Kind::absent: return "absent";
    case UIController::QuantityLabel::Kind::count: return Json::array({label.value.count, label.value.maximum});
    case UIController::QuantityLabel::Kind::unreadable: break;
  }
  return nullptr;
}

// The files of `dir` whose names begin with `prefix` and end with `suffix`,
// in name order. Names that begin with a full stop are hidden files, never
// saved screens.
std::vector<std::filesystem::path> matching(const std::filesystem::path& dir, const std::string& prefix,
                                            const std::string& suffix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < prefix.size() + suffix.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void display_into(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "None"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "True" : "False"; return;
    case Json::value_t::string: {
      out += '\'';
      for (char c : v.get_ref<const std::string&>()) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
      }
      out += '\'';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : v) {
        if (!first) out += ", ";
        first = false;
        display_into(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ", ";
        first = false;
        display_into(out, Json(k));
        out += ": ";
        display_into(out, e);
      }
      out += '}';
      return;
    }
    default: out += dump_json(v); return;
  }
}

// Readings compare by value: members in any order, numbers by value.
bool same(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

const Json& member_or_null(const Json* record, const std::string& key) {
  static const Json null_value = nullptr;
  if (!record || !record->is_object()) return null_value;
  auto it = record->find(key);
  return it == record->end() ? null_value : *it;
}

}  // namespace

// ---- paths ----

std::filesystem::path ROOT() { return app_paths::project_root(); }

std::filesystem::path DIR() {
  const auto& dir = dir_setting();
  return dir ? *dir : ROOT() / "data" / "test_screens";
}

void set_DIR(const std::filesystem::path& folder) { dir_setting() = folder; }

std::filesystem::path EXPECTED() { return DIR() / "expected.json"; }

// ---- FakeState ----

Json FakeState::get(const std::string& key, const Json& default_value) const {
  auto it = values_.find(key);
  return it == values_.end() ? default_value : it->second;
}

void FakeState::set(const std::string& key, Json value) { values_[key] = std::move(value); }

// ---- SkippingClock ----

double SkippingClock::now() const {
  std::lock_guard lock(mu_);
  return SystemClock::instance()->now() + skipped_;
}

double SkippingClock::monotonic() const {
  std::lock_guard lock(mu_);
  return SystemClock::instance()->monotonic() + skipped_;
}

void SkippingClock::sleep(double seconds) {
  if (!(seconds > 0)) return;
  std::lock_guard lock(mu_);
  skipped_ += seconds;
}

// ---- the harness controller ----

namespace {

UIController::Options harness_options(UiStateStore* state) {
  UIController::Options options;
  options.state = state;
  options.bind_window = false;
  options.require_window = false;
  return options;
}

}  // namespace

SavedScreenController::SavedScreenController(const RgbImage& rgb, platform::Platform platform,
                                             std::shared_ptr<Clock> clock, std::unique_ptr<FakeState> state)
    : UIController(std::move(platform), std::move(clock), harness_options(state.get())),
      rgb_(rgb),
      fake_state_(std::move(state)) {}

SavedScreenController::~SavedScreenController() = default;

std::optional<ScreenCapture> SavedScreenController::capture(std::optional<ScreenRegion> region, const std::string&) {
  const int width = rgb_.cols;
  const int height = rgb_.rows;
  ScreenRegion r{0, 0, width, height};
  if (region && !(region->width == 0 && region->height == 0 && region->left == 0 && region->top == 0)) r = *region;
  // The right and bottom edges come from the region's own corner, before
  // the corner is clamped.
  const int x0 = std::max(0, r.left);
  const int y0 = std::max(0, r.top);
  const int x1 = std::min(width, r.left + r.width);
  const int y1 = std::min(height, r.top + r.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return ScreenCapture{ScreenRegion{x0, y0, x1 - x0, y1 - y0}, rgb_(cv::Rect(x0, y0, x1 - x0, y1 - y0)).clone()};
}

std::filesystem::path SavedScreenController::_gold_glyph_path() { return DIR() / "gold_glyphs"; }

std::filesystem::path SavedScreenController::_price_glyph_dir() { return DIR() / "price_glyphs"; }

void SavedScreenController::_learn_price_glyphs(const std::vector<cv::Mat>&, std::int64_t) {}

int SavedScreenController::learn_gold_glyphs() { return 0; }

std::optional<std::string> SavedScreenController::_save_diag(const std::string&, const RgbImage&, int) {
  return std::nullopt;
}

std::unique_ptr<SavedScreenController> controller(const RgbImage& rgb) {
  if (rgb.dims < 2 || rgb.empty()) throw std::invalid_argument("a saved screen needs an image of two dimensions");
  Harness& h = harness();
  return std::make_unique<SavedScreenController>(rgb, h.platform, h.clock, std::make_unique<FakeState>());
}

RgbImage load(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = read_file(path);
  cv::Mat bgr;
  if (bytes && !bytes->empty()) {
    bgr = image_files::decode({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()},
                              image_codec::Layout::Bgr);
  }
  if (bgr.empty()) throw IoError("cannot decode the image " + path.string());
  RgbImage rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// ---- readings ----

Json read_full_screen(const RgbImage& rgb) {
  auto ui = controller(rgb);
  Json record = Json::object();
  const UIController::TradingPostState tp = ui->_tp_state();
  record["trading_post"] = Json::array({tp.open, tp.tabs_drawn});
  record["home_slot"] = point(ui->tab_slot("home.png"));
  record["active_tab"] = maybe(ui->detect_active_tab());
  record["searchbox"] = point(ui->locate_searchbox());
  record["delivery_ready"] = ui->delivery_ready().value_or(false);
  record["delivery_count"] = maybe(ui->read_delivery_item_count());
  const UIController::DialogState buy = ui->dialog_state();
  record["buy_dialog"] = maybe(buy);
  record["sell_dialog"] = maybe(ui->sell_dialog_state());
  record["gold"] = maybe(ui->read_screen_gold());
  if (buy && !buy->empty()) {
    record["max_price"] = coin_parts(ui->read_max_price());
    record["quantity"] = maybe(ui->_read_quantity_field());
  }
  return record;
}

Json read_sell_crop(const RgbImage& rgb) {
  auto ui = controller(rgb);
  ui->set_dialog_anchor(SELL_ANCHOR);
  Json record = Json::object();
  record["max_price"] = coin_parts(ui->read_max_price());
  record["quantity"] = maybe(ui->_read_quantity_field());
  record["slider_label"] = slider_label(ui->read_quantity_label(2));
  return record;
}

Json read_stuck_panel(const RgbImage& rgb) {
  auto ui = controller(rgb);
  ui->set_home_tab(STUCK_HOME);
  Json record = Json::object();
  record["loading_ring"] = ui->loading_ring_visible();
  return record;
}

Json read_gold_strip(const RgbImage& rgb) {
  auto ui = controller(rgb);
  const UIController::CoinStripReading reading = ui->_parse_coin_strip(rgb);
  Json record = Json::object();
  record["copper"] = maybe(reading.copper);
  if (reading.copper) {
    record["detail"] = Json::array({reading.parts[0], reading.parts[1], reading.parts[2]});
  } else {
    record["detail"] = reading.reason;
  }
  return record;
}

Json run_all() {
  const std::filesystem::path dir = DIR();
  using Reader = Json (*)(const RgbImage&);
  std::vector<std::pair<std::filesystem::path, Reader>> jobs;
  for (const auto& [prefix, suffix, reader] : std::vector<std::tuple<std::string, std::string, Reader>>{
           {"screen_", ".webp", &read_full_screen},
           {"sell_", ".png", &read_sell_crop},
           {"gold_", ".png", &read_gold_strip},
           {"stuck_", ".png", &read_stuck_panel}}) {
    for (auto& path : matching(dir, prefix, suffix)) jobs.emplace_back(std::move(path), reader);
  }
  Json results = Json::object();
  for (const auto& [path, reader] : jobs) {
    const std::string name = path.filename().string();
    const auto start = std::chrono::steady_clock::now();
    const RgbImage rgb = load(path);
    results[name] = reader(rgb);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << fmt::format("  read {} ({:.1f}s)", name, seconds) << '\n' << std::flush;
  }
  return results;
}

// ---- the check command ----

std::string display(const Json& value) {
  std::string out;
  display_into(out, value);
  return out;
}

std::string expected_text(const Json& readings) {
  return dump_json(readings, JsonStyle{1, true, true, false, false});
}

int main(const std::vector<std::string>& args, std::ostream& out) {
  const bool record = std::find(args.begin(), args.end(), "--record") != args.end();
  out << "Reading the saved screens (the readers' own log lines are hidden)..." << '\n' << std::flush;
  std::string captured;
  Json got;
  {
    StdoutCapture capture;
    got = run_all();
    captured = capture.text();
  }
  std::string block;
  std::istringstream lines(captured);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  read ", 0) == 0) block += line + '\n';
  }
  out << block << '\n' << std::flush;

  const std::filesystem::path expected_path = EXPECTED();
  std::error_code ec;
  if (record || !std::filesystem::exists(expected_path, ec)) {
    // A missing saved-screen folder reads as an empty one: the first run
    // records no screens into a new folder rather than failing. (A folder
    // that cannot be made fails in the write, which names the cause.)
    std::filesystem::create_directories(expected_path.parent_path(), ec);
    // Through a temporary file and a rename: a failed write leaves the
    // recorded expectations as they were.
    atomic_write(expected_path, expected_text(got));
    out << "Recorded " << got.size() << " screen(s) to " << expected_path.string() << "." << '\n' << std::flush;
    return 0;
  }

  const Json expected = read_json_file(expected_path);
  if (!expected.is_object()) throw ParseError(expected_path.string() + " does not hold a JSON object");
  std::vector<std::string> names;
  for (const auto& [name, _] : expected.items()) names.push_back(name);
  for (const auto& [name, _] : got.items()) names.push_back(name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  int changed = 0;
  long long as_expected = 0;
  for (const std::string& name : names) {
    const Json* want = expected.contains(name) ? &expected[name] : nullptr;
    const Json* have = got.contains(name) ? &got[name] : nullptr;
    if (want && have && same(*want, *have)) {
      ++as_expected;
      continue;
    }
    ++changed;
    out << "CHANGED " << name << ":" << '\n';
    std::vector<std::string> keys;
    for (const Json* side : {want, have}) {
      if (!side || !side->is_object()) continue;
      for (const auto& [key, _] : side->items()) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::string& key : keys) {
      const Json& a = member_or_null(want, key);
      const Json& b = member_or_null(have, key);
      if (same(a, b)) continue;
      out << "    " << key << ": expected " << display(a) << ", got " << display(b) << '\n';
    }
  }
  // Counted over the screens read: an entry whose screen is gone is
  // reported as changed, but it is no screen read (the count never goes
  // below 0).
  const auto read = static_cast<long long>(got.size());
  out << as_expected << "/" << read << " screens read as expected." << '\n' << std::flush;
  return changed > 0 ? 1 : 0;
}

}  // namespace coinwick::test_screens
