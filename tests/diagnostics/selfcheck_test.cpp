// The self-check: the report's text, the probe wrapper, the report file and
// the paths it refuses, and each probe against fixtures (a missing engine,
// web servers that answer oddly or not at all, folders of templates).

#include "diagnostics/selfcheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json_io.h"
#include "support/digit_drawing.h"
#include "support/local_server.h"
#include "support/scripted_ocr.h"
#include "support/temp_dir.h"
#include "support/image_files.h"
#include "market/market_history_test_support.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using selfcheck::Json;
using selfcheck::SelfCheck;

TEST(SelfCheckReportTest, SortsKeysAtEveryDepthEscapesAndEndsWithoutLineBreak) {
  Json record = Json::object();
  record["web"] = Json{{"status", 200}, {"has_id", true}};
  record["compat"] = Json{{"scale_ok", Json{{"1.1", false}, {"0.9", false}, {"1.0", true}}}};
  record["imports"] = Json::array({Json::object(), Json::array()});
  record["text"] = "M\xc3\xbc" "de\t\x7f \xf0\x9f\x98\x80";
  const std::string expected =
      "{\n"
      " \"compat\": {\n"
      "  \"scale_ok\": {\n"
      "   \"0.9\": false,\n"
      "   \"1.0\": true,\n"
      "   \"1.1\": false\n"
      "  }\n"
      " },\n"
      " \"imports\": [\n"
      "  {},\n"
      "  []\n"
      " ],\n"
      " \"text\": \"M\\u00fcde\\t\\u007f \\ud83d\\ude00\",\n"
      " \"web\": {\n"
      "  \"has_id\": true,\n"
      "  \"status\": 200\n"
      " }\n"
      "}";
  EXPECT_EQ(selfcheck::report_text(record), expected);
}

TEST(SelfCheckTryTest, EveryFailureBecomesAProbeError) {
  struct Case {
    std::function<Json()> fn;
    Json result;
  };
  const Case cases[] = {
      {.fn = [] { return Json(10); }, .result = 10},
      {.fn = []() -> Json { throw std::runtime_error("boom"); },
       .result = Json{{"error", "runtime_error: boom"}}},
      {.fn = []() -> Json { throw IoError(""); }, .result = Json{{"error", "IoError: "}}},
      {.fn = []() -> Json { throw BotStopped("stop key"); }, .result = Json{{"error", "BotStopped: stop key"}}},
      {.fn = []() -> Json { throw 3; }, .result = Json{{"error", "UnknownError: "}}},
  };
  for (const Case& c : cases) EXPECT_EQ(SelfCheck::_try(c.fn), c.result);
}

TEST(SelfCheckCommandLineTest, TheReportPathIsNeverAnOption) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {.args = {"--selfcheck"}, .path = std::nullopt},
      {.args = {"--selfcheck", ""}, .path = std::nullopt},
      {.args = {"--selfcheck", "--no-gui"}, .path = std::nullopt},
      {.args = {"--selfcheck", "-h"}, .path = std::nullopt},
      {.args = {"--no-gui", "--selfcheck", "out/report.json"}, .path = "out/report.json"},
      {.args = {"--selfcheck", "a.json", "--selfcheck", "b.json"}, .path = "a.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(selfcheck::report_path_argument(c.args), c.path);
}

TEST(SelfCheckRefusedPathTest, TheProgramsOwnFilesAreNeverReplaced) {
  const fs::path root = fresh_temp_dir("cw_refuse");
  fs::create_directories(root / "data" / "logs");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "data", root / "elsewhere" / "link");
  struct Case {
    fs::path path;
    bool refused;
  };
  const Case cases[] = {
      {.path = root / "config.json", .refused = true},
      {.path = root / "config.json.prev", .refused = true},
      {.path = root / "config.defaults.json", .refused = true},
      {.path = root / "coinwick", .refused = true},
      {.path = root / "coinwick.lock", .refused = true},
      {.path = root / "data" / "bot_state.json", .refused = true},
      {.path = root / "data" / "money_tally.log", .refused = true},
      {.path = root / "data" / "logs" / "bot_2026-01-01_000000.log", .refused = true},
      {.path = root / "ml" / "policy_state.json", .refused = true},
      {.path = root / "data" / "home.png", .refused = true},
      {.path = root / "data", .refused = true},
      {.path = root / "elsewhere" / ".." / "config.json", .refused = true},
      {.path = root / "elsewhere" / "link" / "bot_state.json", .refused = true},
      {.path = root / "selfcheck_report.json", .refused = false},
      {.path = root / "elsewhere" / "config.json", .refused = false},
      {.path = root / "database.json", .refused = false},
      {.path = root / "coinwick_report.json", .refused = false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selfcheck::refused_report_path(c.path, root).has_value(), c.refused) << c.path;
  }
  fs::remove_all(root);
}

// A program folder of its own, with the web probe pointed at a local
// server and the components replaced by quick ones.
class SelfCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_temp_dir("cw_selfcheck");
    fs::create_directories(root / "data");
    app_paths::set_project_root(root);
    server.server().Get("/v2/build", [this](const httplib::Request&, httplib::Response& res) {
      if (stall) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.status = status;
      res.set_content(body, type);
    });
  }
  void TearDown() override { fs::remove_all(root); }

  SelfCheck make(double web_timeout = 10.0, std::string tesseract = {}) {
    selfcheck::Options options;
    options.root = root;
    options.base_api = server.url("/v2");
    options.web_timeout_seconds = web_timeout;
    options.tesseract_cmd = std::move(tesseract);
    options.components = {{"app_paths", [] {}}, {"control_panel", [] { throw std::runtime_error("not here"); }}};
    return SelfCheck(options);
  }

  fs::path root;
  int status = 200;
  std::string body = R"({"id": 115267})";
  std::string type = "application/json";
  std::atomic<bool> stall = false;
  // Last, so that it stops (and its handler ends) before the answer it
  // serves is destroyed.
  LocalServer server;
};

TEST_F(SelfCheckTest, WebProbeReportsStatusAndIdOrFails) {
  struct Case {
    int status;
    std::string body;
    std::string type = "application/json";
    std::optional<Json> result;  // none: a probe error
  };
  const Case cases[] = {
      {.status = 200, .body = R"({"id": 115267})", .result = Json{{"status", 200}, {"has_id", true}}},
      {.status = 503, .body = R"({"text": "down"})", .result = Json{{"status", 503}, {"has_id", false}}},
      {.status = 200, .body = R"(["id", "x"])", .result = Json{{"status", 200}, {"has_id", true}}},
      {.status = 200, .body = R"("valid")", .result = Json{{"status", 200}, {"has_id", true}}},
      {.status = 502,
       .body = "<html><body>Bad gateway</body></html>", .type = "text/html", .result = std::nullopt},
      {.status = 200, .body = "42", .result = std::nullopt},
  };
  for (const Case& c : cases) {
    status = c.status;
    body = c.body;
    type = c.type;
    const Json got = SelfCheck::_try([&] { return make()._web(); });
    if (c.result) {
      EXPECT_EQ(got, *c.result) << c.body;
    } else {
      ASSERT_TRUE(got.contains("error")) << c.body;
    }
  }
}

TEST_F(SelfCheckTest, WebProbeSendsTheKeyAndReportsWhetherItIsAccepted) {
  std::mutex mu;
  std::vector<std::string> authorizations;
  server.server().Get("/v2/tokeninfo", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    {
      std::lock_guard lock(mu);
      authorizations.push_back(auth);
    }
    if (auth == "Bearer GOOD-KEY") {
      res.set_content(R"({"id": "GOOD", "permissions": ["account", "tradingpost"]})", "application/json");
    } else {
      res.status = 401;
      res.set_content(R"({"text": "Invalid access token"})", "application/json");
    }
  });
  struct Case {
    std::string key;
    Json expected;
  };
  const Case cases[] = {
      {.key = "GOOD-KEY",
       .expected = {{"status", 200}, {"has_id", true}, {"key_status", 200},
                    {"key_permissions", {"account", "tradingpost"}}}},
      {.key = "REVOKED-KEY",
       .expected = {{"status", 200}, {"has_id", true}, {"key_status", 401}, {"key_permissions", Json::array()}}},
  };
  for (const Case& c : cases) {
    atomic_write(root / "config.json", R"({"api_key": ")" + c.key + R"("})");
    EXPECT_EQ(SelfCheck::_try([&] { return make()._web(); }), c.expected) << c.key;
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(authorizations, (std::vector<std::string>{"Bearer GOOD-KEY", "Bearer REVOKED-KEY"}));
}

TEST_F(SelfCheckTest, WebProbeGivesUpOnAStalledServer) {
  stall = true;
  const Json got = SelfCheck::_try([&] { return make(0.3)._web(); });
  ASSERT_TRUE(got.contains("error")) << got.dump();
}

TEST_F(SelfCheckTest, EngineDatabaseAndParserProbes) {
  const Json ocr = SelfCheck::_try([&] { return make()._tesseract(); });
  ASSERT_FALSE(ocr.contains("error")) << ocr.dump();
  EXPECT_FALSE(ocr["version"].get<std::string>().empty());
  EXPECT_NE(ocr["text"].get<std::string>().find("Trading"), std::string::npos) << ocr.dump();
  EXPECT_FALSE(ocr["data_words"].empty());

  const Json missing = SelfCheck::_try([&] { return make(10.0, (root / "no-tesseract").string())._tesseract(); });
  ASSERT_TRUE(missing.contains("error")) << missing.dump();

  EXPECT_EQ(make()._sqlite(), 10);
  EXPECT_EQ(make()._html(), "Mystic Coin");
}

TEST_F(SelfCheckTest, LedgerAndDashboardProbesReadWithoutWriting) {
  EXPECT_EQ(make()._ledger(), nullptr) << "no money_tally.log";
  atomic_write(root / "data" / "money_tally.log", "");
  EXPECT_EQ(make()._ledger(), (Json{{"sales", 0}, {"stock_items", 0}}));
  EXPECT_EQ(make()._dashboard(), (Json{{"renders", true}}));
  EXPECT_FALSE(fs::exists(root / "data" / "dashboard.html"));
}

TEST_F(SelfCheckTest, TemplatesProbeMeasuresImagesAndCountsGlyphs) {
  const fs::path data = root / "data";
  write_image(data / "home.png", cv::Mat(12, 30, CV_8UC3, cv::Scalar(1, 2, 3)));
  write_image(data / "alpha.png", cv::Mat(5, 7, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
  atomic_write(data / "empty.png", "");
  fs::create_directories(data / "folder.png");
  fs::create_directories(data / "gold_glyphs");
  write_image(data / "gold_glyphs" / "3_a.png", cv::Mat(9, 6, CV_8UC1, cv::Scalar(200)));
  atomic_write(data / "gold_glyphs" / "4_b.png", "broken");
  const Json expected = {{"alpha.png", {5, 7}},
                         {"empty.png", nullptr},
                         {"folder.png", nullptr},
                         {"home.png", {12, 30}},
                         {"gold_glyphs", {{"files", 2}, {"loaded", 1}}},
                         {"price_glyphs", {{"files", 0}, {"loaded", 0}}}};
  EXPECT_EQ(make()._templates(), expected);
}

TEST_F(SelfCheckTest, ScreenProbesWithoutSavedScreens) {
  EXPECT_EQ(make()._screens(), "no data/test_screens here");
  EXPECT_TRUE(SelfCheck::_try([&] { return make()._compat(); }).contains("error"));

  fs::create_directories(root / "data" / "test_screens");
  atomic_write(root / "data" / "test_screens" / "expected.json", "{}");
  EXPECT_EQ(make()._screens(), Json::object());
  EXPECT_EQ(make()._compat(),
            (Json{{"scale_ok", {{"1.0", true}, {"0.97", true}, {"0.9", false}, {"1.1", false}}}}));
}

// A whole game screen composed from the tab templates the test draws, with
// a title above the Home tab; saved as lossless WebP.
void save_full_screen(const fs::path& data, const std::string& name, const std::string& title) {
  cv::RNG rng(7);
  cv::Mat home(28, 36, CV_8UC3), mytrans(28, 36, CV_8UC3), screen(700, 1000, CV_8UC3);
  rng.fill(home, cv::RNG::UNIFORM, 0, 255);
  rng.fill(mytrans, cv::RNG::UNIFORM, 0, 255);
  // A smooth ground: noise everywhere would make every OCR read a slow one.
  for (int x = 0; x < screen.cols; ++x) screen.col(x).setTo(cv::Scalar(12 + x / 40, 14 + x / 50, 18));
  home.copyTo(screen(cv::Rect(420 - 18, 180 - 14, 36, 28)));
  mytrans.copyTo(screen(cv::Rect(720 - 18, 180 - 14, 36, 28)));
  screen(cv::Rect(80, 85, 360, 40)).setTo(cv::Scalar(235, 230, 220));
  dejavu(false)->putText(screen, title, cv::Point(90, 112), 20, cv::Scalar(20, 18, 16), -1, cv::LINE_AA, true);
  const auto bgr = [](const cv::Mat& rgb) {
    cv::Mat out;
    cv::cvtColor(rgb, out, cv::COLOR_RGB2BGR);
    return out;
  };
  write_image(data / "home.png", bgr(home));
  write_image(data / "mytrans.png", bgr(mytrans));
  write_image(data / "test_screens" / name, bgr(screen));
}

TEST_F(SelfCheckTest, ScreenProbesReadSavedScreensAndJudgeTheirTitles) {
  const fs::path data = root / "data";
  fs::create_directories(data / "test_screens");
  // The engine program, one thread per read: the in-process engine's worker
  // threads crawl on a machine busy with other work.
  atomic_write(root / "config.json", R"({"tesseract_cmd": "tesseract"})");
  save_full_screen(data, "screen_mytrans.webp", "Black Lion Trading Company");
  save_full_screen(data, "screen_other_layout.webp", "Handelsgesellschaft Schwarzer");
  const Json screens = make()._screens();
  ASSERT_TRUE(screens.contains("screen_mytrans.webp")) << screens.dump();
  EXPECT_EQ(screens["screen_mytrans.webp"]["home_slot"], Json::array({420, 180})) << screens.dump();
  EXPECT_EQ(screens["screen_mytrans.webp"]["trading_post"], Json::array({true, true})) << screens.dump();

  atomic_write(data / "test_screens" / "expected.json", selfcheck::report_text(screens));
  const Json compat = make()._compat();
  EXPECT_EQ(compat["screen_mytrans.webp"], "english") << compat.dump();
  EXPECT_EQ(compat["screen_other_layout.webp"], "other") << compat.dump();
}

TEST_F(SelfCheckTest, ReportFileHoldsWhatIsPrintedAndAFailureNeverStopsTheRun) {
  const fs::path path = root / "report.json";
  testing::internal::CaptureStdout();
  const Json record = make(10.0, (root / "no-tesseract").string()).main(path.string());
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string file = *read_file(path);
  EXPECT_EQ(printed.substr(printed.size() - file.size() - 1), file + "\n");
  EXPECT_EQ(record["imports"], (Json{{"app_paths", "ok"}, {"control_panel", "runtime_error: not here"}}));
  EXPECT_TRUE(record["tesseract"].contains("error"));
  EXPECT_EQ(record["sqlite"], 10);
  EXPECT_EQ(record["info"]["root"], root.string());
  EXPECT_EQ(record["info"]["compiled"], true);
  const std::string keys = [&] {
    std::string out;
    const Json parsed = parse_json(file);
    for (const auto& [k, _] : parsed.items()) out += k + " ";
    return out;
  }();
  EXPECT_EQ(keys, "compat dashboard html_parser imports info ledger screens sqlite templates tesseract web ");
  EXPECT_FALSE(fs::exists(root / "report.json.tmp"));
}

TEST_F(SelfCheckTest, AnUnwritableOrRefusedReportPathFailsBeforePrinting) {
  struct Case {
    fs::path path;
    bool refused;
  };
  const Case cases[] = {
      {.path = root / "no" / "such" / "folder" / "report.json", .refused = false},
      {.path = root / "data", .refused = true},
      {.path = root / "config.json", .refused = true},
  };
  atomic_write(root / "config.json", "{\"keep\": 1}");
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    bool refused = false;
    bool failed = false;
    try {
      make().main(c.path.string());
    } catch (const selfcheck::RefusedPath&) {
      refused = true;
    } catch (const IoError&) {
      failed = true;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused, c.refused) << c.path;
    EXPECT_EQ(failed, !c.refused) << c.path;
    EXPECT_EQ(printed.find("\"imports\""), std::string::npos) << "nothing printed: " << c.path;
  }
  EXPECT_EQ(*read_file(root / "config.json"), "{\"keep\": 1}");
}

// The program's own component checks, over the fixture's program folder; the
// library engine is a scripted one, so that no check waits for a model load.
SelfCheck program_check(const fs::path& root, std::shared_ptr<ScriptedOcrEngine> library) {
  selfcheck::Options options;
  options.root = root;
  options.load_library = [library] { return library; };
  return SelfCheck(options);
}

TEST_F(SelfCheckTest, ABrokenComponentFailsItsOwnCheckAndMovesNothing) {
  const auto library = std::make_shared<ScriptedOcrEngine>();
  const Json healthy = program_check(root, library)._imports();
  ASSERT_EQ(healthy.size(), selfcheck::MODULES().size());
  for (const auto& [name, result] : healthy.items()) EXPECT_EQ(result, "ok") << name;

  struct Case {
    std::string component;
    fs::path file;
    std::string bytes;
  };
  const Case cases[] = {
      {.component = "gui_style", .file = root / "assets" / "icon.png", .bytes = "not a picture"},
      {.component = "layout_controller", .file = root / "data" / "layout.json", .bytes = R"({"anchor": )"},
      {.component = "layout_controller", .file = root / "data" / "layout.json", .bytes = "[]"},
      {.component = "match_profile", .file = root / "data" / "match_profile.json", .bytes = R"({"scale": )"},
      {.component = "match_profile", .file = root / "data" / "match_profile.json", .bytes = R"({"scale": 0})"},
      // A history store that is not a database would end every session.
      {.component = "market_history",
       .file = root / "data" / "ml" / "market.sqlite",
       .bytes = "this is not a database, only some text in its place"},
      {.component = "ui_controller",
       .file = root / "config.json",
       .bytes = R"({"tesseract_cmd": ")" + (root / "no-tesseract").string() + R"("})"},
  };
  std::string damaged;
  {
    // A store whose hours lie on torn pages opens and answers its counts.
    const fs::path scratch = root / "scratch.sqlite";
    write_damaged_history_store(scratch);
    damaged = read_file(scratch).value();
    fs::remove(scratch);
  }
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({.component = "market_history", .file = root / "data" / "ml" / "market.sqlite", .bytes = damaged});
  for (const Case& c : all) {
    fs::create_directories(c.file.parent_path());
    atomic_write(c.file, c.bytes);
    const Json got = program_check(root, library)._imports();
    for (const auto& [name, result] : got.items()) {
      if (name == c.component) {
        EXPECT_NE(result, "ok") << name << " with " << c.bytes.substr(0, 60);
        if (c.bytes == damaged) {
          EXPECT_THAT(result.dump(), testing::HasSubstr("is damaged: ")) << result;
        }
      } else {
        EXPECT_EQ(result, "ok") << name << " with " << c.file.filename() << " " << c.bytes;
      }
    }
    EXPECT_EQ(read_file(c.file), c.bytes) << "checked in place";
    fs::remove(c.file);
  }
}

TEST_F(SelfCheckTest, TheOcrProbeAsksTheEngineThatReadsTheScreen) {
  // No program named: the library in this process reads the screen.
  const auto library = std::make_shared<ScriptedOcrEngine>();
  library->version_answer = "5.3.0 leptonica";
  library->text_answers.push_back({.out = " Trading Post 12345\n", .error = std::nullopt});
  library->tsv_answers.push_back({.out = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\t"
                                         "height\tconf\ttext\n1\t1\t0\t0\t0\t0\t0\t0\t520\t70\t-1\t\n"
                                         "5\t1\t1\t1\t1\t1\t10\t20\t100\t30\t96\tTrading\n",
                                  .error = std::nullopt});
  EXPECT_EQ(program_check(root, library)._tesseract(), (Json{{"engine", "scripted-ocr"},
                                                             {"version", "5.3.0"},
                                                             {"text", "Trading Post 12345"},
                                                             {"data_words", {"Trading"}}}));

  // A library that loads but cannot read is reported, not passed over.
  library->text_answers.push_back({.out = "", .error = "the model is damaged"});
  const Json broken = SelfCheck::_try([&] { return program_check(root, library)._tesseract(); });
  EXPECT_EQ(broken, (Json{{"error", "OcrError: the model is damaged"}}));

  // A program named in config.json reads instead of the library.
  const std::string missing = (root / "no-tesseract").string();
  atomic_write(root / "config.json", R"({"tesseract_cmd": ")" + missing + R"("})");
  const Json named = SelfCheck::_try([&] { return program_check(root, library)._tesseract(); });
  EXPECT_EQ(named, (Json{{"error", "OcrError: the OCR engine " + missing + " did not answer its version query"}}));
}

}  // namespace

// Outside the anonymous namespace: the test program exports this name, so the
// crash record can name it.
[[gnu::noinline]] selfcheck::Json lose_the_clock() { throw std::runtime_error("the clock went away"); }

namespace {

// A run that fails outside every probe.
class CrashingSelfCheck : public SelfCheck {
 public:
  using SelfCheck::SelfCheck;
  Json run() override { return lose_the_clock(); }
};

TEST_F(SelfCheckTest, TheCrashRecordNamesTheCallsOutermostFirstThenTheFailure) {
  selfcheck::Options options;
  options.root = root;
  testing::internal::CaptureStdout();
  const Json record = CrashingSelfCheck(options).main();
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(record.contains("crashed")) << record.dump();
  EXPECT_EQ(printed, selfcheck::report_text(record) + "\n");
  std::vector<std::string> lines;
  std::istringstream text(record["crashed"].get<std::string>());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u) << record.dump();
  EXPECT_EQ(lines.back(), "runtime_error: the clock went away");
  const auto naming = [&](const std::string& name) {
    return static_cast<size_t>(std::find_if(lines.begin(), lines.end(),
                                            [&](const std::string& l) { return l.find(name) != std::string::npos; }) -
                               lines.begin());
  };
  const size_t caught = naming("coinwick::selfcheck::SelfCheck::main(");
  const size_t thrown = naming("coinwick::test::lose_the_clock");
  EXPECT_LT(caught, thrown) << record.dump();
  EXPECT_LT(thrown, lines.size() - 1) << record.dump();
}

}  // namespace
}  // namespace coinwick::test
