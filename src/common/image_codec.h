#pragma once
// PNG and WebP in memory, through libpng and libwebp. The program reads and
// writes no other image format, and OpenCV's image-file module would bring
// a hundred shared libraries into every process for these two.
//
// Pixels are 8-bit (16-bit only where kept as stored), rows packed, colour in
// blue, green, red order as OpenCV keeps it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace coinwick::image_codec {

enum class Layout {
  Gray,       // one channel, 8 bits; colour turned to grey by luminance
  Bgr,        // three channels, 8 bits; grey repeated, alpha dropped
  Unchanged,  // channels (1, 3 or 4) and depth (8 or 16 bits) as stored
};

struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  int depth_bits = 8;
  std::vector<std::uint8_t> pixels;  // 16-bit samples in the machine's byte order
};

// Decodes a PNG or a WebP file's bytes (told apart by their signature) the
// way OpenCV's reader does for the same layout; nullopt for anything else, a
// damaged file, one larger than an 8K screen (7680 x 4320 pixels, or a side
// over 16384) or one whose data is too short for the size it declares. Those
// are refused before any pixel memory is taken.
std::optional<Image> decode(std::span<const std::uint8_t> bytes, Layout layout);

// A PNG of 8-bit pixels with `channels` 1 (grey), 3 (BGR) or 4 (BGRA);
// `stride` bytes from one row to the next. Nullopt for another shape.
std::optional<std::vector<std::uint8_t>> encode_png(const std::uint8_t* pixels, int width, int height,
                                                    int channels, std::size_t stride);

}  // namespace coinwick::image_codec
