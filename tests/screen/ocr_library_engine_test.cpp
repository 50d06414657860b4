// The in-process Tesseract engine against the program, on drawn crops, and
// the choice between the two.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "screen/ocr_library_engine.h"
#include "support/drawn_text.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* DIGITS = "--psm 7 -c tessedit_char_whitelist=0123456789";

struct Crop {
  const char* name;
  DrawnText spec;
  // A table read under this mode, or (none) a text read with `config`.
  std::optional<int> psm{};
  std::string config{};
};

std::vector<Crop> corpus() {
  return {
      {.name = "item name line", .spec = {.lines = {"Glob of Ectoplasm"}, .height = 26}, .psm = 7},
      {.name = "item name text",
       .spec = {.lines = {"Superior Sigil of Force"}, .height = 24, .bold = true},
       .psm = std::nullopt,
       .config = "--psm 7"},
      {.name = "digit field", .spec = {.lines = {"Qty 1250"}, .height = 30, .grey = true}, .config = DIGITS},
      // Read right after the whitelist: letters must come back.
      {.name = "name after whitelist", .spec = {.lines = {"Mithril Ore 250"}, .height = 26}, .psm = 7},
      {.name = "coin strip",
       .spec = {.lines = {"12 g  34 s  56 c"}, .height = 22, .grey = true, .ink = {240, 240, 240},
                .paper = {30, 30, 30}},
       .psm = 7},
      {.name = "list", .spec = {.lines = {"Mithril Ore", "Elder Wood Log", "Vial of Powerful Blood"}}, .psm = 6},
  };
}

TEST(OcrLibraryEngine, ReadsEveryCropExactlyAsTheProgram) {
  auto program = make_program_ocr_engine("tesseract");
  LibraryOcrEngine library;
  for (const Crop& crop : corpus()) {
    SCOPED_TRACE(crop.name);
    const cv::Mat image = draw_text(crop.spec);
    const std::string expected = crop.psm ? program->tsv(image, *crop.psm) : program->text(image, crop.config);
    const std::string got = crop.psm ? library.tsv(image, *crop.psm) : library.text(image, crop.config);
    ASSERT_FALSE(expected.empty());
    // Text, words, boxes and confidences: the whole output, byte for byte.
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(library.loads(), 1);
  EXPECT_EQ(library.version(), program->version());
}

TEST(OcrLibraryEngine, RefusesOptionsItCannotHonour) {
  LibraryOcrEngine library;
  const cv::Mat image = draw_text({.lines = {"12"}});
  for (const char* config : {"--psm", "--psm 99", "--psm x", "-c novalue", "-c no_such_setting=1", "--oem 1", "digits"}) {
    SCOPED_TRACE(config);
    EXPECT_THROW(library.text(image, config), OcrError);
  }
  EXPECT_THROW(library.tsv(image, -1), OcrError);
  EXPECT_THROW(library.tsv(cv::Mat(), 7), OcrError);
  // None of that broke the engine.
  EXPECT_EQ(library.text(image, DIGITS), "12\n");
  EXPECT_EQ(library.loads(), 1);
}

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The library's team of threads, one per processor spinning for work, made
// a read on a busy machine take seconds, up to the time limit.
TEST(OcrLibraryEngine, AReadStartsNoTeamOfThreads) {
  LibraryOcrEngine library;
  const std::size_t before = threads_of_this_process();
  const cv::Mat list = draw_text({.lines = {"Mithril Ore", "Elder Wood Log", "Vial of Powerful Blood"}});
  EXPECT_THAT(library.tsv(list, 6), HasSubstr("Powerful"));
  EXPECT_EQ(library.text(draw_text({.lines = {"1250"}}), DIGITS), "1250\n");
  EXPECT_EQ(threads_of_this_process(), before);
}

// A clock that moves `step` seconds every time it is read.
class SteppingClock : public Clock {
 public:
  double now() const override { return 1'700'000'000.0 + monotonic(); }
  double monotonic() const override { return t_ += step.load(); }
  void sleep(double seconds) override { t_ += seconds; }
  std::atomic<double> step{0.0};

 private:
  mutable std::atomic<double> t_{0.0};
};

TEST(OcrLibraryEngine, ACallPastTheTimeLimitIsReplacedByAFreshEngine) {
  auto clock = std::make_shared<SteppingClock>();
  LibraryOcrEngine library({.data_folder = std::nullopt, .timeout_seconds = 20.0, .clock = clock});
  const cv::Mat image = draw_text({.lines = {"Elder Wood Log"}});
  clock->step = 30.0;
  try {
    library.tsv(image, 7);
    FAIL() << "no time-out";
  } catch (const OcrError& e) {
    EXPECT_THAT(e.what(), HasSubstr("time limit of 20 s"));
  }
  clock->step = 0.0;
  EXPECT_EQ(library.tsv(image, 7), make_program_ocr_engine("tesseract")->tsv(image, 7));
  EXPECT_EQ(library.loads(), 2);
}

// A stop by key, button or signal during a read of a whole window was seen
// only once the read returned, seconds later.
TEST(OcrLibraryEngine, AStopEndsALongReadAtTheNextLineItReads) {
  const cv::Mat page = draw_whole_window_page();
  int asks = 0;
  int stop_from = 0;  // the ask from which a stop is in force; 0: none
  LibraryOcrEngine library({.data_folder = std::nullopt,
                            .timeout_seconds = 20.0,
                            .clock = nullptr,
                            .stop_requested = [&] { return ++asks >= stop_from && stop_from > 0; }});
  // No stop: it is asked between the lines all through the read.
  const std::string whole = library.tsv(page, 3);
  EXPECT_THAT(whole, HasSubstr("Ectoplasm"));
  EXPECT_GE(asks, 26);
  // A stop while the tenth line is read: the read ends there, as a stop.
  asks = 0;
  stop_from = 10;
  try {
    library.tsv(page, 3);
    FAIL() << "the read went on past the stop";
  } catch (const BotStopped& e) {
    EXPECT_STREQ(e.what(), "a stop was requested during a text read");
  }
  EXPECT_EQ(asks, 10);
  // Cut short, not broken: the next read is right, on the same model.
  stop_from = 0;
  EXPECT_EQ(library.text(draw_text({.lines = {"1250"}}), DIGITS), "1250\n");
  EXPECT_EQ(library.loads(), 1);
}

// The program, when the user names it or the library cannot load: a stop
// ends its read at once too.
TEST(OcrProgramEngine, AStopEndsTheProgramsReadAtOnce) {
  const std::filesystem::path dir = fresh_temp_dir("coinwick-slow-engine");
  const std::filesystem::path slow = dir / "tesseract";
  std::ofstream(slow) << "#!/bin/sh\nexec sleep 10\n";
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  int asks = 0;
  const auto engine = make_program_ocr_engine(slow.string(), 20.0, [&] { return ++asks >= 2; });
  EXPECT_THROW(engine->tsv(draw_text({.lines = {"Elder Wood Log"}}), 7), BotStopped);
  EXPECT_EQ(asks, 2);
  std::filesystem::remove_all(dir);
}

TEST(OcrEngineChoice, FollowsTheSettingThenTheLibrary) {
  std::vector<std::string> lines;
  const LinePrinter print = [&lines](std::string_view line) { lines.emplace_back(line); };
  int library_loads = 0;
  const auto good_library = [&library_loads]() -> std::shared_ptr<OcrEngine> {
    ++library_loads;
    return make_library_ocr_engine();
  };
  const auto missing_library = [] {
    return make_library_ocr_engine({.data_folder = "/nonexistent/tessdata"});
  };

  // The user named a program: it runs, and the library is not even loaded.
  OcrChoice named = choose_ocr_engine(std::string("/opt/tess/tesseract"), "tesseract", good_library, print);
  EXPECT_FALSE(named.library);
  EXPECT_EQ(named.engine->describe(), "/opt/tess/tesseract");
  EXPECT_EQ(library_loads, 0);

  // No setting (absent or blank): the library.
  for (const std::optional<std::string>& setting : {std::optional<std::string>(), std::optional<std::string>("")}) {
    OcrChoice chosen = choose_ocr_engine(setting, "tesseract", good_library, print);
    EXPECT_TRUE(chosen.library);
    EXPECT_EQ(chosen.engine->describe(), "the Tesseract library");
    EXPECT_EQ(chosen.engine->version(), "5.3.0");
  }
  EXPECT_TRUE(lines.empty());

  // The library cannot load: the program, with one line saying so.
  OcrChoice fallback = choose_ocr_engine(std::nullopt, "/usr/bin/tesseract", missing_library, print);
  EXPECT_FALSE(fallback.library);
  EXPECT_EQ(fallback.engine->describe(), "/usr/bin/tesseract");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_THAT(lines[0], HasSubstr("/nonexistent/tessdata"));
  EXPECT_THAT(lines[0], HasSubstr("using the program /usr/bin/tesseract"));
}

}  // namespace
}  // namespace coinwick::test
