#pragma once
// Image files as OpenCV matrices: PNG and WebP read (8-bit grey or BGR, as
// OpenCV's own reader gives them), PNG written. Colour pictures are BGR on
// both sides, as the writer has always been given them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "common/image_codec.h"

namespace coinwick::image_files {

// The decoded image (CV_8UC1 for Gray, CV_8UC3 for Bgr, as stored for
// Unchanged), or an empty matrix for bytes that are no PNG or WebP.
cv::Mat decode(std::span<const std::uint8_t> bytes, image_codec::Layout layout);

// decode() of a file's bytes; an empty matrix when it is missing or unreadable.
cv::Mat read(const std::filesystem::path& path, image_codec::Layout layout);

// The PNG of an 8-bit grey, BGR or BGRA matrix; nullopt for another kind.
std::optional<std::vector<std::uint8_t>> encode_png(const cv::Mat& image);

// Writes encode_png(image) to `path`; false when it cannot.
bool write_png(const std::filesystem::path& path, const cv::Mat& image);

}  // namespace coinwick::image_files
