#include "common/image_codec.h"

#include <png.h>
#include <webp/decode.h>
#include <zlib.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>

namespace coinwick::image_codec {

namespace {

// Larger images are refused before any pixel memory is taken: the program
// reads nothing larger than a screen (templates, glyphs, saved screens), and
// an 8K screen is the largest it supports. A side may be longer, for a
// capture across several screens.
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{7680} * 4320;
constexpr std::uint64_t MAX_SIDE = 16384;
// Deflate, which holds a PNG's pixel rows, packs at most about 1032 bytes
// into one: a file whose remaining bytes could not hold the rows its header
// declares is cut short or forged.
constexpr std::uint64_t MAX_DEFLATE_RATIO = 1032;

bool fits_screen(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_PIXELS;
}

constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof PNG_SIGNATURE && std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

bool is_webp(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

// libpng reports errors by a long jump back to the setjmp of the call in
// progress; nothing is printed. Warnings (odd colour profiles) are dropped.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->bytes.size() - reader->pos) png_error(png, "truncated");
  std::memcpy(out, reader->bytes.data() + reader->pos, length);
  reader->pos += length;
}

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  // No exception may cross libpng's C frames: a failure becomes its error.
  bool failed = false;
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

void no_flush(png_structp) {}

// The decoding steps between setjmp and the end of the image. Everything
// that owns memory lives in the caller, so a long jump out of libpng skips
// no destructor.
bool read_png(png_structp png, png_infop info, MemoryReader& reader, Layout layout, Image& image,
              std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (!fits_screen(width, height)) return false;
  // The rows as stored, before any transformation (a lower bound: filter
  // bytes and interlacing only add to it).
  const std::uint64_t stored_bytes = std::uint64_t{png_get_rowbytes(png, info)} * height;
  const std::uint64_t left = reader.bytes.size() - reader.pos;
  if (stored_bytes > (left + 1) * MAX_DEFLATE_RATIO) return false;

  int channels = 1;
  int depth_bits = 8;
  if (layout == Layout::Bgr) {
    channels = 3;
  } else if (layout == Layout::Unchanged) {
    switch (color_type) {
      case PNG_COLOR_TYPE_RGB:
        channels = 3;
        break;
      case PNG_COLOR_TYPE_PALETTE:
        channels = png_get_valid(png, info, PNG_INFO_tRNS) ? 4 : 3;
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
      case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = 4;
        break;
      default:
        channels = 1;
    }
    if (bit_depth == 16) depth_bits = 16;
  }

  if (depth_bits == 8 && bit_depth == 16) {
    png_set_strip_16(png);
  } else if constexpr (std::endian::native == std::endian::little) {
    png_set_swap(png);
  }
  if (channels < 4) {
    png_set_strip_alpha(png);
  } else {
    png_set_tRNS_to_alpha(png);
  }
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0 && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (channels > 1) {
    if (color_type & PNG_COLOR_MASK_COLOR) {
      png_set_bgr(png);
    } else {
      png_set_gray_to_rgb(png);
    }
  } else {
    // The weights OpenCV's reader has always given libpng, so templates
    // saved in colour read as they did.
    png_set_rgb_to_gray(png, 1, 0.299, 0.587);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const std::size_t row_bytes = std::size_t{width} * static_cast<std::size_t>(channels) * (depth_bits / 8);
  if (png_get_rowbytes(png, info) != row_bytes) return false;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.channels = channels;
  image.depth_bits = depth_bits;
  image.pixels.resize(row_bytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.pixels.data() + row_bytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

std::optional<Image> decode_png(std::span<const std::uint8_t> bytes, Layout layout) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  MemoryReader reader{bytes};
  Image image;
  std::vector<png_bytep> rows;
  bool ok = false;
  try {
    ok = read_png(png, info, reader, layout, image, rows);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return image;
}

// Grey by OpenCV's luminance weights in 16-bit fixed point; OpenCV's own
// conversion can differ from it by one level. Only a WebP read as grey takes
// it, which the program itself never asks for.
void bgr_to_gray(const std::uint8_t* bgr, std::size_t count, std::uint8_t* gray) {
  for (std::size_t i = 0; i < count; ++i, bgr += 3) {
    gray[i] = static_cast<std::uint8_t>((bgr[0] * 7471 + bgr[1] * 38470 + bgr[2] * 19595 + 32768) >> 16);
  }
}

std::optional<Image> decode_webp(std::span<const std::uint8_t> bytes, Layout layout) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0 ||
      !fits_screen(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height))) {
    return std::nullopt;
  }
  Image image;
  image.width = features.width;
  image.height = features.height;
  image.channels = layout == Layout::Unchanged && features.has_alpha ? 4 : 3;
  const std::size_t stride = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
  image.pixels.resize(stride * static_cast<std::size_t>(image.height));
  const bool ok = image.channels == 4
                      ? WebPDecodeBGRAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                                           static_cast<int>(stride)) != nullptr
                      : WebPDecodeBGRInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                                          static_cast<int>(stride)) != nullptr;
  if (!ok) return std::nullopt;
  if (layout == Layout::Gray) {
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    bgr_to_gray(image.pixels.data(), gray.size(), gray.data());
    image.pixels = std::move(gray);
    image.channels = 1;
  }
  return image;
}

bool write_png(png_structp png, png_infop info, std::vector<std::uint8_t>& out, const std::uint8_t* pixels, int width,
               int height, int channels, std::size_t stride, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, write_to_memory, no_flush);
  // Quick to write: the program's pictures are small, and the OCR program
  // reads a fresh one for every call.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_compression_strategy(png, Z_RLE);
  const int color_type = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  rows.resize(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(pixels + stride * static_cast<std::size_t>(y));
  png_write_image(png, rows.data());
  png_write_end(png, info);
  return true;
}

}  // namespace

std::optional<Image> decode(std::span<const std::uint8_t> bytes, Layout layout) {
  if (is_png(bytes)) return decode_png(bytes, layout);
  if (is_webp(bytes)) return decode_webp(bytes, layout);
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> encode_png(const std::uint8_t* pixels, int width, int height, int channels,
                                                    std::size_t stride) {
  if (!pixels || width <= 0 || height <= 0 || (channels != 1 && channels != 3 && channels != 4)) return std::nullopt;
  if (stride < static_cast<std::size_t>(width) * static_cast<std::size_t>(channels)) return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows;
  const bool ok = write_png(png, info, out, pixels, width, height, channels, stride, rows);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace coinwick::image_codec
