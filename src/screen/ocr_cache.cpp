#include "screen/ocr_cache.h"

#include <list>
#include <mutex>
#include <string>

namespace coinwick {

namespace {

thread_local int fresh_depth = 0;

class CachingOcrEngine : public OcrEngine {
 public:
  CachingOcrEngine(std::shared_ptr<OcrEngine> inner, OcrCacheLimits limits)
      : inner_(std::move(inner)), limits_(limits) {}

  std::string tsv(const cv::Mat& image, int psm) override {
    return answer(image, "tsv " + std::to_string(psm), [&] { return inner_->tsv(image, psm); });
  }

  std::string text(const cv::Mat& image, const std::string& config) override {
    return answer(image, "text " + config, [&] { return inner_->text(image, config); });
  }

  std::optional<std::string> version() override { return inner_->version(); }
  std::string describe() const override { return inner_->describe(); }

 private:
  struct Entry {
    std::string args;
    int rows = 0;
    int cols = 0;
    int type = 0;
    std::string bytes;
    std::string out;
  };

  static std::string bytes_of(const cv::Mat& image) {
    std::string bytes;
    const std::size_t row_bytes = image.cols * image.elemSize();
    bytes.reserve(row_bytes * image.rows);
    for (int y = 0; y < image.rows; ++y) bytes.append(image.ptr<char>(y), row_bytes);
    return bytes;
  }

  template <class Run>
  std::string answer(const cv::Mat& image, std::string args, Run&& run) {
    if (FreshOcrReadings::active()) return run();
    std::string bytes = bytes_of(image);
    {
      std::lock_guard lock(mu_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->args == args && it->rows == image.rows && it->cols == image.cols && it->type == image.type() &&
            it->bytes == bytes) {
          entries_.splice(entries_.begin(), entries_, it);
          return it->out;
        }
      }
    }
    // A failure throws past here and is not remembered.
    std::string out = run();
    if (bytes.size() > limits_.image_bytes || limits_.entries == 0) return out;
    std::lock_guard lock(mu_);
    held_ += bytes.size();
    entries_.push_front(Entry{std::move(args), image.rows, image.cols, image.type(), std::move(bytes), out});
    while (entries_.size() > limits_.entries || held_ > limits_.image_bytes) {
      held_ -= entries_.back().bytes.size();
      entries_.pop_back();
    }
    return out;
  }

  std::shared_ptr<OcrEngine> inner_;
  OcrCacheLimits limits_;
  std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  std::size_t held_ = 0;
};

}  // namespace

std::shared_ptr<OcrEngine> make_caching_ocr_engine(std::shared_ptr<OcrEngine> inner, OcrCacheLimits limits) {
  return std::make_shared<CachingOcrEngine>(std::move(inner), limits);
}

FreshOcrReadings::FreshOcrReadings() { ++fresh_depth; }
FreshOcrReadings::~FreshOcrReadings() { --fresh_depth; }
bool FreshOcrReadings::active() { return fresh_depth > 0; }

}  // namespace coinwick
