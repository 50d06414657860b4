#include "common/image_codec.h"

#include <webp/encode.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace coinwick::test {
namespace {

using image_codec::Image;
using image_codec::Layout;
using Bytes = std::vector<std::uint8_t>;

// Two pixels in a row: pure blue and pure red, in BGR order.
const Bytes BLUE_RED = {255, 0, 0, 0, 0, 255};

Bytes png_of(const Bytes& pixels, int width, int height, int channels) {
  const auto png = image_codec::encode_png(pixels.data(), width, height, channels,
                                           static_cast<std::size_t>(width * channels));
  EXPECT_TRUE(png.has_value());
  return png.value_or(Bytes{});
}

Bytes webp_of(const Bytes& bgr, int width, int height) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessBGR(bgr.data(), width, height, width * 3, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

TEST(ImageCodec, LayoutsReadAsOpenCvsReaderGaveThem) {
  struct Case {
    const char* what;
    Bytes file;
    Layout layout;
    int channels;
    Bytes pixels;
  };
  const Bytes bgra = {255, 0, 0, 10, 0, 0, 255, 200};
  const Case cases[] = {
      // Colour stays in blue, green, red order both ways.
      {.what = "BGR as BGR", .file = png_of(BLUE_RED, 2, 1, 3), .layout = Layout::Bgr, .channels = 3,
       .pixels = BLUE_RED},
      // Grey by libpng's luminance with weights 0.299 red and 0.587 green.
      {.what = "BGR as grey", .file = png_of(BLUE_RED, 2, 1, 3), .layout = Layout::Gray, .channels = 1,
       .pixels = {29, 76}},
      {.what = "grey as BGR", .file = png_of({7, 250}, 2, 1, 1), .layout = Layout::Bgr, .channels = 3,
       .pixels = {7, 7, 7, 250, 250, 250}},
      {.what = "BGRA as BGR", .file = png_of(bgra, 2, 1, 4), .layout = Layout::Bgr, .channels = 3,
       .pixels = BLUE_RED},
      {.what = "BGRA unchanged", .file = png_of(bgra, 2, 1, 4), .layout = Layout::Unchanged, .channels = 4,
       .pixels = bgra},
      {.what = "grey unchanged", .file = png_of({7, 250}, 2, 1, 1), .layout = Layout::Unchanged, .channels = 1,
       .pixels = {7, 250}},
      {.what = "WebP as BGR", .file = webp_of(BLUE_RED, 2, 1), .layout = Layout::Bgr, .channels = 3,
       .pixels = BLUE_RED},
      // OpenCV's own conversion for WebP, as its reader made it.
      {.what = "WebP as grey", .file = webp_of(BLUE_RED, 2, 1), .layout = Layout::Gray, .channels = 1,
       .pixels = {29, 76}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Image> image = image_codec::decode(c.file, c.layout);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 1);
    EXPECT_EQ(image->channels, c.channels);
    EXPECT_EQ(image->depth_bits, 8);
    EXPECT_EQ(image->pixels, c.pixels);
  }
}

TEST(ImageCodec, RowsWithPaddingAreWrittenWithoutIt) {
  // A view into a wider picture: 2 pixels of 3 per row, 2 rows.
  const Bytes wide = {1, 2, 3, 9, 4, 5, 6, 9};
  const auto png = image_codec::encode_png(wide.data(), 3, 2, 1, 4);
  ASSERT_TRUE(png.has_value());
  const std::optional<Image> image = image_codec::decode(*png, Layout::Gray);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->pixels, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(ImageCodec, WhatIsNoPictureGivesNothing) {
  Bytes truncated = png_of(BLUE_RED, 2, 1, 3);
  truncated.resize(truncated.size() - 20);
  Bytes corrupt = png_of(BLUE_RED, 2, 1, 3);
  corrupt[corrupt.size() / 2] ^= 0xff;
  for (const Bytes& bytes : {Bytes{}, Bytes{'G', 'I', 'F', '8', '9', 'a'}, truncated, corrupt,
                             Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}}) {
    EXPECT_FALSE(image_codec::decode(bytes, Layout::Bgr).has_value()) << bytes.size() << " bytes";
  }
  EXPECT_FALSE(image_codec::encode_png(BLUE_RED.data(), 2, 1, 2, 4).has_value()) << "two channels";
  EXPECT_FALSE(image_codec::encode_png(BLUE_RED.data(), 2, 1, 3, 5).has_value()) << "stride under a row";
}

}  // namespace
}  // namespace coinwick::test
