#pragma once
// A bounded memory of OCR engine answers in front of another engine. The
// same image bytes under the same arguments give the same answer from a
// deterministic engine, so an answer given once is reused instead of running
// the engine again: an unchanged list read by several steps costs one run.
// Failures are never remembered.

#include <cstddef>
#include <memory>

#include "screen/ocr_engine.h"

namespace coinwick {

struct OcrCacheLimits {
  std::size_t entries = 32;
  // Total bytes of the remembered images.
  std::size_t image_bytes = 16u << 20;
};

std::shared_ptr<OcrEngine> make_caching_ocr_engine(std::shared_ptr<OcrEngine> inner, OcrCacheLimits limits = {});

// While one is alive on a thread, the caching engines run the engine behind
// them for every reading of that thread and neither use nor keep an answer:
// a reading that confirms another must be the engine's own work on a new
// capture, not the first reading's answer served again. Scopes nest.
class FreshOcrReadings {
 public:
  FreshOcrReadings();
  ~FreshOcrReadings();
  FreshOcrReadings(const FreshOcrReadings&) = delete;
  FreshOcrReadings& operator=(const FreshOcrReadings&) = delete;
  static bool active();
};

}  // namespace coinwick
