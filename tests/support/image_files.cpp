#include "support/image_files.h"

#include <webp/encode.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "common/image_codec.h"

namespace coinwick::test {

namespace {

std::optional<std::vector<std::uint8_t>> encode_webp(const cv::Mat& bgr) {
  if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
  std::uint8_t* out = nullptr;
  const std::size_t size =
      WebPEncodeLosslessBGR(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step[0]), &out);
  if (size == 0 || !out) return std::nullopt;
  std::vector<std::uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

}  // namespace

bool write_image(const std::filesystem::path& path, const cv::Mat& image) {
  std::optional<std::vector<std::uint8_t>> bytes;
  if (path.extension() == ".webp") {
    bytes = encode_webp(image);
  } else if (!image.empty() && image.dims == 2 && image.depth() == CV_8U) {
    bytes = image_codec::encode_png(image.data, image.cols, image.rows, image.channels(), image.step[0]);
  }
  if (!bytes) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace coinwick::test
