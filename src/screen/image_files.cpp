#include "screen/image_files.h"

#include <fstream>
#include <iterator>

#include "common/files.h"

namespace coinwick::image_files {

cv::Mat decode(std::span<const std::uint8_t> bytes, image_codec::Layout layout) {
  std::optional<image_codec::Image> image = image_codec::decode(bytes, layout);
  if (!image) return {};
  const int depth = image->depth_bits == 16 ? CV_16U : CV_8U;
  // A view of the decoded pixels, copied once into memory of its own.
  return cv::Mat(image->height, image->width, CV_MAKETYPE(depth, image->channels), image->pixels.data()).clone();
}

cv::Mat read(const std::filesystem::path& path, image_codec::Layout layout) {
  const std::optional<std::string> bytes = read_file(path);
  if (!bytes) return {};
  return image_files::decode({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, layout);
}

std::optional<std::vector<std::uint8_t>> encode_png(const cv::Mat& image) {
  if (image.empty() || image.dims != 2 || image.depth() != CV_8U) return std::nullopt;
  return image_codec::encode_png(image.data, image.cols, image.rows, image.channels(), image.step[0]);
}

bool write_png(const std::filesystem::path& path, const cv::Mat& image) {
  const std::optional<std::vector<std::uint8_t>> png = encode_png(image);
  if (!png) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace coinwick::image_files
