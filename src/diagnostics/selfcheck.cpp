#include "diagnostics/selfcheck.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <typeinfo>

#include <curl/curl.h>
#include <fmt/format.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>
#include <sqlite3.h>

#include "app/app_paths.h"
#include "app/app_settings.h"
#include "app/control.h"
#include "app/status_feed.h"
#include "bot/compat_check.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json_io.h"
#include "common/text.h"
#include "common/throw_trace.h"
#include "diagnostics/saved_screens.h"
#include "diagnostics/stdout_capture.h"
#include "gui/control_panel.h"
#include "gui/gui_style.h"
#include "gui/settings_schema.h"
#include "learning/flip_model.h"
#include "learning/flip_replay.h"
#include "market/data_controller.h"
#include "market/http_client.h"
#include "market/ledger.h"
#include "market/sqlite_db.h"
#include "platform/platform.h"
#include "report/dashboard.h"
#include "screen/image_files.h"
#include "screen/input_settings.h"
#include "screen/layout_controller.h"
#include "screen/match_profile.h"
#include "screen/ocr_engine.h"
#include "screen/ocr_library_engine.h"
#include "screen/window_controller.h"

namespace coinwick::selfcheck {

const char* const RUNTIME_VERSION_KEY = "runtime";

std::string runtime_version() {
  // The compiler's version names the C++ run time the program was built with.
  return fmt::format("{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
}

namespace {

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // The kind's own name, without its namespaces.
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

Json probe_error(const std::string& text) { return Json{{"error", text}}; }

// The account key config.json holds, or none (no file, no key, a file that
// cannot be read: the settings probe reports that).
std::optional<std::string> configured_api_key(const std::filesystem::path& config) {
  try {
    const std::optional<std::string> bytes = read_file(config);
    if (!bytes) return std::nullopt;
    const Json settings = parse_json(*bytes);
    if (!settings.is_object()) return std::nullopt;
    const auto it = settings.find("api_key");
    if (it == settings.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The OCR engine the screen layer reads with, as the caller configured it.
OcrChoice configured_engine(const Options& options, const std::filesystem::path& root) {
  return screen_ocr_engine(options.tesseract_cmd, root / "config.json", options.load_library);
}

// Opens the market history's database read-only and reads from it, so a
// file that is not a database (or a damaged one) shows here. A missing file
// is fine: a session makes it. Nothing is created, changed or moved.
void read_history_store(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  if (opened != SQLITE_OK) {
    throw SqliteError(fmt::format("{} cannot be opened: {}", path.string(), raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)),
                      opened);
  }
  sqlite3_busy_timeout(db.get(), 5000);
  SqliteStatement query(db.get(), "SELECT COUNT(*) FROM fetched");
  query.step();
  SqliteStatement rows(db.get(), "SELECT COUNT(*) FROM (SELECT 1 FROM hourly LIMIT 1)");
  rows.step();
  // A store damaged past its first pages answers the counts above; SQLite's
  // own check of every page finds it (a session would fail on it later).
  SqliteStatement check(db.get(), "PRAGMA quick_check(5)");
  std::vector<std::string> problems;
  while (check.step()) {
    std::string problem = check.column_text(0);
    if (problem != "ok") problems.push_back(std::move(problem));
  }
  if (!problems.empty()) {
    throw SqliteError(fmt::format("{} is damaged: {}", path.string(), text::join(problems, "; ")), SQLITE_CORRUPT);
  }
}

// Each component's start-up work, and a check that builds one of its kind and
// reads a value back, so that a broken component (a damaged file it reads, an
// engine that does not answer) fails here and not only later in a run. None of
// them changes a file or the process's own run control.
std::vector<std::pair<std::string, std::function<void()>>> program_components(const Options& options) {
  return {
      {"app_paths", [] { check(app_paths::project_root().is_absolute(), "the program folder is not known"); }},
      // The template matcher's library.
      {"auto_calibrate", [] { check(!cv::getVersionString().empty(), "OpenCV gives no version"); }},
      {"bot_controller", [] { check(after_fee(10000) > 0 && after_fee(10000) < 10000, "the trading post's fee rule is wrong"); }},
      {"app_settings",
       [] {
         if (auto reason = app_settings::unreadable_reason()) throw ParseError(*reason);
       }},
      {"compat_check",
       [] {
         check(compat_check::title_language_verdict(std::string("Black Lion Trading Company")) == "english",
               "the title check does not know the English title");
       }},
      {"control",
       [] {
         // A run control of its own: a stop request on the process's one
         // would end the run it serves.
         const std::shared_ptr<Clock> clock = SystemClock::instance();
         StatusFeed feed(clock);
         RunControl control(clock, feed, [](std::string_view) {});
         control.request_stop("self-check");
         check(control.is_stopping() && control.stop_requested_at().has_value(), "a stop request is not kept");
       }},
      {"control_panel",
       [] { check(gui::hotkey_for_keysym("F7").has_value(), "the hotkey editor does not know the key F7"); }},
      {"dashboard",
       [] {
         report::DashboardFigures figures;
         figures.now = SystemClock::instance()->now();
         figures.daily = {{"today", 0}};
         const std::string page = report::render(figures);
         check(page.size() > 1000 && page.ends_with("</html>"), "the page of no sales is not a whole page");
       }},
      {"gui_style",
       [] {
         for (const auto& [key, colour] : gui::theme().colors.entries()) (void)gui::rgb(*colour);
         // The windows' icon: none is allowed, one that cannot be decoded is not.
         if (const auto icon = gui::icon_path(gui::assets_dir()); icon && !gui::icon_image(gui::assets_dir())) {
           throw IoError("the window icon " + icon->string() + " cannot be decoded");
         }
       }},
      {"data_controller", [] { check(curl_version_info(CURLVERSION_NOW) != nullptr, "libcurl gives no version"); }},
      {"flip_model", [] { check(!FEATURES.empty(), "the flip model has no features"); }},
      {"flip_policy",
       [] { check(replay::after_fee(123.7) > 0 && !replay::FEATURE_NAMES.empty(), "the flip replay has no fee rule"); }},
      {"layout_controller",
       [] {
         const Json layout = read_layout(app_paths::data_dir() / "layout.json").value_or(empty_layout());
         check(layout.is_object(), "the layout is not a JSON object");
       }},
      {"ledger", [] { (void)market::read_ledger(app_paths::data_dir()); }},
      {"market_history",
       [] {
         check(sqlite3_libversion_number() > 0, "SQLite gives no version");
         read_history_store(app_paths::data_dir() / "ml" / "market.sqlite");
       }},
      {"match_profile",
       [] {
         const match_profile::Profile profile = match_profile::read(app_paths::data_dir());
         check(std::isfinite(profile.scale) && profile.scale > 0,
               fmt::format("{} gives the scale {}", match_profile::FILENAME, profile.scale));
       }},
      {"settings_gui", [] { check(!settings::all_fields().empty(), "the settings schema is empty"); }},
      {"state_controller", [] { check(StateController::default_state().is_object(), "no default state"); }},
      // Loading the screen layer settles the OCR engine's command; the engine
      // it reads with must answer.
      {"ui_controller",
       [options] {
         (void)tesseract_command();
         const OcrChoice choice = configured_engine(options, app_paths::project_root());
         const std::optional<std::string> version = choice.engine->version();
         check(version && !version->empty(),
               "the OCR engine " + choice.engine->describe() + " does not answer its version query");
       }},
      {"window_controller",
       [] {
         // Binding requires a window system that answers; the game need not run.
         WindowController window(platform::default_platform().windows, [](double) {});
         (void)window.find_window(true);
       }},
  };
}

// The OCR probe's test line.
cv::Mat ocr_test_image() {
  cv::Mat img(70, 520, CV_8UC1, cv::Scalar(255));
  cv::putText(img, "Trading Post 12345", cv::Point(10, 50), cv::FONT_HERSHEY_SIMPLEX, 1.3, cv::Scalar(0), 2);
  return img;
}

std::string trim(const std::string& s) { return std::string(text::trim_ascii(s)); }

// The text column of the engine's per-word table, row order, entries that
// are not blank once trimmed, as given.
std::vector<std::string> tsv_words(const std::string& tsv) {
  std::vector<std::string> words;
  size_t start = 0;
  bool header = true;
  while (start < tsv.size()) {
    size_t end = tsv.find('\n', start);
    if (end == std::string::npos) end = tsv.size();
    std::string line = tsv.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    size_t pos = 0;
    for (int column = 0; column < 11 && pos != std::string::npos; ++column) {
      pos = line.find('\t', pos);
      if (pos != std::string::npos) ++pos;
    }
    if (pos == std::string::npos) continue;
    std::string text = line.substr(pos);
    if (!trim(text).empty()) words.push_back(text);
  }
  return words;
}

double round1(double seconds) { return std::nearbyint(seconds * 10.0) / 10.0; }

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

}  // namespace

const std::vector<std::string>& MODULES() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, _] : program_components(Options{})) out.push_back(name);
    return out;
  }();
  return names;
}

SelfCheck::SelfCheck(Options options) : options_(std::move(options)) {
  root_ = options_.root.empty() ? app_paths::project_root() : options_.root;
  if (options_.components.empty()) options_.components = program_components(options_);
}

std::string SelfCheck::failure_text() {
  try {
    throw;
  } catch (const HttpError& e) {
    return e.kind() + ": " + e.what();
  } catch (const std::exception& e) {
    return type_name(typeid(e)) + ": " + e.what();
  } catch (const SessionSignal& e) {
    return type_name(typeid(e)) + ": " + e.message();
  } catch (...) {
    return "UnknownError: ";
  }
}

Json SelfCheck::_try(const std::function<Json()>& fn) {
  try {
    return fn();
  } catch (...) {
    return probe_error(failure_text());
  }
}

// ---- installation ----

Json SelfCheck::_imports() {
  Json out = Json::object();
  for (const auto& [name, load] : options_.components) {
    try {
      load();
      out[name] = "ok";
    } catch (...) {
      out[name] = failure_text();
    }
  }
  return out;
}

Json SelfCheck::_templates() {
  const std::filesystem::path data = root_ / "data";
  Json out = Json::object();
  std::vector<std::filesystem::path> pngs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || entry.path().extension() != ".png") continue;
    pngs.push_back(entry.path());
  }
  std::sort(pngs.begin(), pngs.end());
  for (const auto& path : pngs) {
    const cv::Mat img = image_files::read(path, image_codec::Layout::Gray);
    out[path.filename().string()] = img.empty() ? Json(nullptr) : Json::array({img.rows, img.cols});
  }
  for (const char* folder : {"gold_glyphs", "price_glyphs"}) {
    int files = 0;
    int loaded = 0;
    std::error_code glyph_ec;
    for (const auto& entry : std::filesystem::directory_iterator(data / folder, glyph_ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.' || entry.path().extension() != ".png") continue;
      ++files;
      if (!image_files::read(entry.path(), image_codec::Layout::Gray).empty()) ++loaded;
    }
    out[folder] = Json{{"files", files}, {"loaded", loaded}};
  }
  return out;
}

// ---- engines and services ----

Json SelfCheck::_tesseract() {
  // The engine that reads the screen: a broken library must show here, not
  // hide behind a working program.
  const OcrChoice choice = configured_engine(options_, root_);
  OcrEngine& engine = *choice.engine;
  const std::string name = engine.describe();
  const std::optional<std::string> answer = engine.version();
  if (!answer) throw OcrError("the OCR engine " + name + " did not answer its version query");
  const std::string version = answer->substr(0, answer->find(' '));
  if (version.empty()) throw OcrError("the OCR engine " + name + " gave an empty version");
  const cv::Mat image = ocr_test_image();
  Json out = Json::object();
  out["engine"] = name;
  out["version"] = version;
  out["text"] = trim(engine.text(image, "--psm 7"));
  out["data_words"] = tsv_words(engine.tsv(image, 7));
  return out;
}

Json SelfCheck::_web() {
  const std::string base = options_.base_api.empty() ? DataControllerServices{}.base_api : options_.base_api;
  HttpClient::Options client_options;
  client_options.connect_timeout_seconds = options_.web_timeout_seconds;
  client_options.stalled_read_seconds = options_.web_timeout_seconds;
  HttpClient client(client_options);
  // The account key goes with the request, as the bot sends it: a key the
  // web API refuses shows here, and so does one that lacks a permission the
  // bot needs.
  const std::optional<std::string> key = configured_api_key(root_ / "config.json");
  HttpRequest build{.url = base + "/build"};
  if (key) build.bearer_token = *key;
  const HttpResponse response = client.get(build);
  const Json body = parse_json(response.body);
  bool has_id = false;
  if (body.is_object()) {
    has_id = body.contains("id");
  } else if (body.is_array()) {
    has_id = std::any_of(body.begin(), body.end(), [](const Json& e) { return e.is_string() && e == "id"; });
  } else if (body.is_string()) {
    has_id = body.get_ref<const std::string&>().find("id") != std::string::npos;
  } else {
    throw ParseError("the build document is neither an object, an array nor a text: " + dump_json(body));
  }
  Json out{{"status", response.status}, {"has_id", has_id}};
  if (key) {
    // The key's own record: 200 with its permissions when the web API knows it.
    HttpRequest token{.url = base + "/tokeninfo"};
    token.bearer_token = *key;
    const HttpResponse answer = client.get(token);
    out["key_status"] = answer.status;
    Json permissions = Json::array();
    if (answer.status == 200) {
      try {
        const Json record = parse_json(answer.body);
        if (record.is_object() && record.contains("permissions") && record["permissions"].is_array()) {
          permissions = record["permissions"];
        }
      } catch (const std::exception&) {
      }
    }
    out["key_permissions"] = permissions;
  }
  return out;
}

Json SelfCheck::_sqlite() {
  SqliteDb db(":memory:", 5.0);
  db.exec("create table t (a)");
  SqliteStatement insert = db.prepare("insert into t values (?)");
  for (int64_t v = 0; v < 5; ++v) {
    insert.bind(1, v).run();
    insert.reset();
  }
  SqliteStatement sum = db.prepare("select sum(a) from t");
  if (!sum.step()) throw SqliteError("the sum gave no row", 0);
  return sum.column_int64(0);
}

Json SelfCheck::_html() {
  static const std::string page = R"(<table><tr><td class="n">Mystic Coin</td></tr></table>)";
  // The lenient mode the item sourcing reads web pages in.
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
      xmlFreeDoc);
  if (!doc) throw ParseError("the HTML parser gave no document");
  std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(xmlXPathNewContext(doc.get()),
                                                                      xmlXPathFreeContext);
  if (!ctx) throw ParseError("no XPath context");
  const auto* query = reinterpret_cast<const xmlChar*>(
      "//td[contains(concat(' ', normalize-space(@class), ' '), ' n ')]");
  std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> found(xmlXPathEvalExpression(query, ctx.get()),
                                                                      xmlXPathFreeObject);
  if (!found || !found->nodesetval || found->nodesetval->nodeNr == 0) {
    throw ParseError("no td element of class n");
  }
  xmlChar* content = xmlNodeGetContent(found->nodesetval->nodeTab[0]);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

Json SelfCheck::_ledger() {
  const std::optional<market::Ledger> ledger = market::read_ledger(root_ / "data");
  if (!ledger) return nullptr;
  return Json{{"sales", ledger->sales.size()}, {"stock_items", ledger->stock.size()}};
}

namespace {

// Code points of a UTF-8 text.
size_t code_points(const std::string& s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Json SelfCheck::_dashboard() {
  const report::DashboardFigures figures = report::collect(root_ / "data");
  const std::string page = report::render(figures);
  return Json{{"renders", code_points(page) > 1000}};
}

// ---- screen readers on saved screens ----

Json SelfCheck::_screens() {
  const std::filesystem::path dir = root_ / "data" / "test_screens";
  test_screens::set_DIR(dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return "no data/test_screens here";
  StdoutCapture hidden;
  return test_screens::run_all();
}

Json SelfCheck::_compat() {
  const std::filesystem::path dir = root_ / "data" / "test_screens";
  const Json expected = read_json_file(dir / "expected.json");
  if (!expected.is_object()) throw ParseError("expected.json does not hold a JSON object");
  RgbImage screen(1, 1, CV_8UC3, cv::Scalar(0, 0, 0));
  // Its capture cuts the title band from whichever screen `screen` holds.
  auto ui = test_screens::controller(screen);
  Json record = Json::object();
  for (const char* name : {"screen_mytrans.webp", "screen_other_layout.webp"}) {
    if (!expected.contains(name)) continue;
    screen = test_screens::load(dir / name);
    const Json& slot = expected[name].is_object() && expected[name].contains("home_slot")
                           ? expected[name]["home_slot"]
                           : Json(nullptr);
    if (!slot.is_array() || slot.size() != 2 || !slot[0].is_number() || !slot[1].is_number()) {
      throw ParseError(std::string("expected.json gives ") + name + " no home_slot of two numbers");
    }
    const int hx = static_cast<int>(slot[0].get<double>());
    const int hy = static_cast<int>(slot[1].get<double>());
    const auto& r = compat_check::TITLE_REGION;
    const std::string text = ui->_read_small_text(ScreenRegion{hx + r[0], hy + r[1], r[2], r[3]});
    const std::optional<std::string> verdict = compat_check::title_language_verdict(text);
    record[name] = verdict ? Json(*verdict) : Json(nullptr);
  }
  Json scales = Json::object();
  for (const auto& [key, scale] : std::vector<std::pair<const char*, double>>{
           {"1.0", 1.0}, {"0.97", 0.97}, {"0.9", 0.9}, {"1.1", 1.1}}) {
    scales[key] = !compat_check::check_ui_scale(scale).has_value();
  }
  record["scale_ok"] = scales;
  return record;
}

// ---- the run and the report ----

Json SelfCheck::run() {
  const auto start = std::chrono::steady_clock::now();
  Json report = Json::object();
  report["imports"] = _try([this] { return _imports(); });
  report["templates"] = _try([this] { return _templates(); });
  report["tesseract"] = _try([this] { return _tesseract(); });
  report["web"] = _try([this] { return _web(); });
  report["sqlite"] = _try([this] { return _sqlite(); });
  report["html_parser"] = _try([this] { return _html(); });
  report["ledger"] = _try([this] { return _ledger(); });
  report["dashboard"] = _try([this] { return _dashboard(); });
  report["screens"] = _try([this] { return _screens(); });
  report["compat"] = _try([this] { return _compat(); });
  Json info = Json::object();
  info["compiled"] = true;
  info["root"] = root_.string();
  info[RUNTIME_VERSION_KEY] = runtime_version();
  info["tesseract_cmd"] = _try([this]() -> Json {
    return options_.tesseract_cmd.empty() ? tesseract_command() : options_.tesseract_cmd;
  });
  info["seconds"] = round1(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  report["info"] = info;
  return report;
}

std::string report_text(const Json& record) { return dump_json(record, JsonStyle{1, true, true, false, false}); }

Json SelfCheck::main(const std::optional<std::string>& out_path) {
  const bool to_file = out_path && !out_path->empty();
  if (to_file) {
    if (auto why = refused_report_path(*out_path, root_)) throw RefusedPath(*why);
  }
  Json record;
  try {
    record = run();
  } catch (...) {
    // The calls of the throw, outermost first, then what failed.
    std::string description;
    for (const std::string& call : calls_at_throw(std::current_exception())) description += "  " + call + "\n";
    record = Json{{"crashed", description + failure_text()}};
  }
  const std::string text = report_text(record);
  // Through a temporary file and a rename: a run that cannot finish the
  // file leaves whatever was at the path before.
  if (to_file) atomic_write(*out_path, text);
  std::cout << text << '\n' << std::flush;
  return record;
}

std::optional<std::string> refused_report_path(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  const std::filesystem::path home = std::filesystem::weakly_canonical(root, ec);
  const auto refuse = [&] {
    return fmt::format(
        "Refusing to write the self-check report to {}: that is one of Coinwick's own files (settings, state, "
        "logs, ledger, models or templates). Give a path outside the program's files, such as "
        "selfcheck_report.json in the program folder.",
        path.string());
  };
  // The folders that hold only the program's own files.
  for (const char* folder : {"data", "ml", "lists", "tesseract"}) {
    if (target == home / folder || inside(target, home / folder)) return refuse();
  }
  if (target.parent_path() == home) {
    const std::string name = target.filename().string();
    // config.json and its siblings (.tmp, .prev, defaults, advanced), the
    // programs themselves and the instance lock.
    if (name.rfind("config.", 0) == 0 || name == "coinwick" || name == "coinwick.lock" ||
        name == "check_saved_screens" || name == "write_config_defaults") {
      return refuse();
    }
  }
  return std::nullopt;
}

std::optional<std::string> report_path_argument(const std::vector<std::string>& args) {
  const auto it = std::find(args.begin(), args.end(), "--selfcheck");
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  const std::string& next = *(it + 1);
  // An option is never a report path: "--selfcheck --no-gui" has none.
  if (next.empty() || next[0] == '-') return std::nullopt;
  return next;
}

int run_from_command_line(const std::vector<std::string>& args) {
  try {
    SelfCheck().main(report_path_argument(args));
    return 0;
  } catch (const RefusedPath& e) {
    std::cerr << e.what() << '\n' << std::flush;
    return 1;
  } catch (...) {
    std::cerr << "The self-check report could not be written (" << SelfCheck::failure_text() << ")." << '\n'
              << std::flush;
    return 1;
  }
}

}  // namespace coinwick::selfcheck
