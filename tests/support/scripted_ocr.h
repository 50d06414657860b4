#pragma once
// An OCR engine whose answers the test scripts: each call takes the next
// queued answer of its kind, else asks `on_tsv` / `on_text`, else answers "".
// Every call is logged with the image it was given.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "screen/ocr_engine.h"

namespace coinwick::test {

class ScriptedOcrEngine : public OcrEngine {
 public:
  struct Call {
    std::string kind;    // "tsv" or "text"
    int psm = 0;         // tsv calls
    std::string config;  // text calls
    cv::Mat image;
  };

  // A queued answer; `error` set: the call throws OcrError with it.
  struct Answer {
    std::string out;
    std::optional<std::string> error;
  };

  std::deque<Answer> tsv_answers;
  std::deque<Answer> text_answers;
  std::function<std::string(const cv::Mat&, int psm)> on_tsv;
  std::function<std::string(const cv::Mat&, const std::string& config)> on_text;
  std::optional<std::string> version_answer = std::string("5.3.0");
  std::vector<Call> calls;

  std::string tsv(const cv::Mat& image, int psm) override {
    calls.push_back({"tsv", psm, {}, image.clone()});
    if (!tsv_answers.empty()) return take(tsv_answers);
    return on_tsv ? on_tsv(image, psm) : std::string();
  }

  std::string text(const cv::Mat& image, const std::string& config) override {
    calls.push_back({"text", 0, config, image.clone()});
    if (!text_answers.empty()) return take(text_answers);
    return on_text ? on_text(image, config) : std::string();
  }

  std::optional<std::string> version() override { return version_answer; }
  std::string describe() const override { return "scripted-ocr"; }

 private:
  static std::string take(std::deque<Answer>& queue) {
    Answer answer = std::move(queue.front());
    queue.pop_front();
    if (answer.error) throw OcrError(*answer.error);
    return answer.out;
  }
};

}  // namespace coinwick::test
