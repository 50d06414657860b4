#pragma once
// Pictures that tests put where the program reads them: PNG, or lossless
// WebP for a name ending in ".webp".

#include <filesystem>

#include <opencv2/core/mat.hpp>

namespace coinwick::test {

// Writes an 8-bit grey, BGR or BGRA matrix (BGR only for WebP); false when
// it cannot.
bool write_image(const std::filesystem::path& path, const cv::Mat& image);

}  // namespace coinwick::test
