#include "common/image_codec.h"

#include <sys/resource.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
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

// The start of a PNG that declares `width` x `height` 8-bit RGB pixels and is
// cut off a few bytes into its pixel data (56 bytes in all).
Bytes png_header_claiming(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  const auto chunk = [&](const char* type, const Bytes& data, bool whole) {
    put32(static_cast<std::uint32_t>(whole ? data.size() : data.size() + 1000));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    if (whole) put32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  Bytes ihdr;
  for (const std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, not interlaced
  chunk("IHDR", ihdr, true);
  // The zlib stream's first bytes, then the file ends.
  chunk("IDAT", {0x78, 0x01, 0xec, 0xc1, 0x01, 0x0d, 0x00, 0x00, 0x00, 0xc2, 0xa0, 0xf7, 0x4f, 0x6d, 0x0e}, false);
  return out;
}

// The process's highest resident size so far, in KiB.
long peak_kib() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// What is resident now, in KiB.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A broken file costs an error, not the machine's memory: its header alone
// never decides how much is taken.
TEST(ImageCodec, AHeaderClaimingMoreThanTheFileHoldsIsRefusedBeforeAnyPixelMemory) {
  constexpr long LIMIT_KIB = 16 * 1024;
  const struct {
    const char* what;
    std::uint32_t width, height;  // 771 MiB and 46 MiB of pixels as declared
  } cases[] = {
      {.what = "beyond any screen", .width = 16384, .height = 16384},
      {.what = "a screen's size in 56 bytes", .width = 4000, .height = 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = png_header_claiming(c.width, c.height);
    ASSERT_EQ(file.size(), 56u);
    // A whole image taken now would raise the peak: the process has not
    // been that large before.
    const long before = peak_kib();
    ASSERT_LT(before - resident_kib(), 40 * 1024) << "an earlier peak would hide what this read takes";
    for (const Layout layout : {Layout::Bgr, Layout::Gray, Layout::Unchanged}) {
      EXPECT_FALSE(image_codec::decode(file, layout).has_value());
    }
    EXPECT_LT(peak_kib() - before, LIMIT_KIB);
  }
}

// Whole files larger than the largest screen are refused too; a screen's
// size still reads.
TEST(ImageCodec, NothingLargerThanTheLargestScreenIsRead) {
  const struct {
    const char* what;
    int width, height;
    bool read;
  } cases[] = {
      {.what = "a side beyond 16384", .width = 16385, .height = 1, .read = false},
      {.what = "a side of 16384", .width = 16384, .height = 1, .read = true},
      {.what = "more pixels than 8K", .width = 7681, .height = 4320, .read = false},
      {.what = "8K", .width = 7680, .height = 4320, .read = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes grey(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height), 40);
    EXPECT_EQ(image_codec::decode(png_of(grey, c.width, c.height, 1), Layout::Gray).has_value(), c.read);
  }
}

}  // namespace
}  // namespace coinwick::test
