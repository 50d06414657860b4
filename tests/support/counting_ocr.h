#pragma once
// An OCR engine that counts the runs of the engine behind it: the measure
// of how often a screen reading asks for OCR.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "screen/ocr_engine.h"

namespace coinwick::test {

class CountingEngine : public OcrEngine {
 public:
  explicit CountingEngine(std::shared_ptr<OcrEngine> inner) : inner_(std::move(inner)) {}
  std::string tsv(const cv::Mat& image, int psm) override {
    ++runs;
    return inner_->tsv(image, psm);
  }
  std::string text(const cv::Mat& image, const std::string& config) override {
    ++runs;
    return inner_->text(image, config);
  }
  std::optional<std::string> version() override { return inner_->version(); }
  std::string describe() const override { return inner_->describe(); }
  std::atomic<int> runs{0};

 private:
  std::shared_ptr<OcrEngine> inner_;
};

}  // namespace coinwick::test
