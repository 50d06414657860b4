// The answer cache gives way to readings that confirm others: while a
// FreshOcrReadings scope is alive on a thread, that thread's readings run
// the engine and leave nothing behind; other threads are served as before.

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "screen/ocr_cache.h"
#include "support/scripted_ocr.h"

namespace coinwick::test {
namespace {

TEST(OcrCacheFresh, AConfirmingReadingRunsTheEngineAndKeepsNothing) {
  auto inner = std::make_shared<ScriptedOcrEngine>();
  inner->on_text = [](const cv::Mat& img, const std::string& config) {
    return fmt::format("{}:{}", cv::sum(img)[0], config);
  };
  inner->on_tsv = [](const cv::Mat& img, int psm) { return fmt::format("{}:{}", cv::sum(img)[0], psm); };
  auto cached = make_caching_ocr_engine(inner);
  const cv::Mat a(8, 8, CV_8UC1, cv::Scalar(1));
  const cv::Mat b(8, 8, CV_8UC1, cv::Scalar(2));

  cached->text(a, "--psm 7");
  EXPECT_EQ(cached->text(a, "--psm 7"), "64:--psm 7");
  EXPECT_EQ(inner->calls.size(), 1u) << "the same image is served";
  {
    FreshOcrReadings fresh;
    EXPECT_EQ(cached->text(a, "--psm 7"), "64:--psm 7");
    EXPECT_EQ(inner->calls.size(), 2u) << "a confirming reading runs the engine";
    { FreshOcrReadings nested; }
    EXPECT_TRUE(FreshOcrReadings::active()) << "scopes nest";
    cached->tsv(b, 6);
    EXPECT_EQ(inner->calls.size(), 3u);
    // Another thread's readings are served as before.
    std::thread other([&] { cached->text(a, "--psm 7"); });
    other.join();
    EXPECT_EQ(inner->calls.size(), 3u);
  }
  EXPECT_FALSE(FreshOcrReadings::active());
  cached->tsv(b, 6);
  EXPECT_EQ(inner->calls.size(), 4u) << "nothing of the confirming reading was kept";
  cached->text(a, "--psm 7");
  EXPECT_EQ(inner->calls.size(), 4u) << "the earlier answer stays";
}

}  // namespace
}  // namespace coinwick::test
