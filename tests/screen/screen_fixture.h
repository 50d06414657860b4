#pragma once
// Shared set-up of the screen tests: a temporary data folder, a fake clock,
// a simulated desktop, and textured pictures drawn with OpenCV (a flat
// picture would match everywhere, so every screen and template has texture).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/clock.h"
#include "platform/sim/sim_desktop.h"
#include "screen/ui_controller.h"
#include "support/temp_dir.h"
#include "screen/image_files.h"
#include "support/image_files.h"

namespace coinwick::test {

namespace sim = coinwick::platform::sim;

// A smooth random texture (blurred noise plus a gradient), RGB.
inline cv::Mat textured(int width, int height, std::uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat noise(height, width, CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 3.0);
  cv::Mat stretched;
  cv::normalize(smooth, stretched, 0, 200, cv::NORM_MINMAX);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto& px = stretched.at<cv::Vec3b>(y, x);
      px[2] = cv::saturate_cast<uchar>(px[2] + 40.0 * x / std::max(1, width));
    }
  }
  return stretched;
}

// A drawn button: framed, with a label and a few shapes, RGB.
inline cv::Mat button(int width, int height, const std::string& label, std::uint64_t seed) {
  cv::Mat img = textured(width, height, seed);
  cv::rectangle(img, cv::Rect(1, 1, width - 2, height - 2), cv::Scalar(250, 220, 40), 2);
  cv::putText(img, label, cv::Point(6, height * 2 / 3), cv::FONT_HERSHEY_SIMPLEX,
              0.45 * height / 30.0, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  cv::circle(img, cv::Point(width - 10, height / 2), std::max(2, height / 5), cv::Scalar(20, 20, 20), -1);
  return img;
}

// Copies `element` onto `screen` with its top-left at (x, y).
inline void paste(cv::Mat& screen, const cv::Mat& element, int x, int y) {
  element.copyTo(screen(cv::Rect(x, y, element.cols, element.rows)));
}

inline cv::Mat resized(const cv::Mat& img, double scale) {
  cv::Mat out;
  cv::resize(img, out, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
  return out;
}

inline platform::RgbBytes to_bytes(const cv::Mat& rgb) {
  platform::RgbBytes out;
  out.width = rgb.cols;
  out.height = rgb.rows;
  cv::Mat cont = rgb.isContinuous() ? rgb : rgb.clone();
  out.data.assign(cont.data, cont.data + cont.total() * 3);
  return out;
}

// Writes an RGB picture as a template file (files hold BGR).
inline void write_template(const std::filesystem::path& dir, const std::string& name, const cv::Mat& rgb) {
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  ASSERT_TRUE(write_image(dir / name, bgr));
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::fresh_temp_dir("coinwick-screen");
    clock = std::make_shared<FakeClock>();
    desktop = std::make_shared<sim::SimDesktop>(clock);
    plat = sim::make_platform(desktop);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  UIController::Options options(bool bind = true, bool require = false) const {
    UIController::Options o;
    o.templates_dir = dir;
    o.bind_window = bind;
    o.require_window = require;
    // No OCR engine: keeps construction quick and the tests independent of it.
    o.tesseract_cmd = (dir / "no-tesseract").string();
    return o;
  }

  // A game window whose client area shows `rgb`.
  platform::WindowHandle add_game(const platform::Rect& rect, const cv::Mat& rgb,
                                  const std::string& exe = "Gw2-64.exe", std::uint32_t pid = 7000) {
    sim::WindowSpec spec;
    spec.pid = pid;
    spec.executable = exe;
    spec.title = "Guild Wars 2";
    spec.rect = rect;
    spec.image = to_bytes(rgb);
    return desktop->add_window(spec);
  }

  std::filesystem::path dir;
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<sim::SimDesktop> desktop;
  platform::Platform plat;
};

}  // namespace coinwick::test
