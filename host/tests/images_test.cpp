// Encoded images from pages: the declared size is read from the header and refused before any
// decoding when it is too large; only PNG and ICO are decoded, to straight RGBA rows.
#include "shell/facilities/images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

using namespace lexora;

namespace {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// The signature and IHDR chunk of a PNG (nothing after: enough for the header).
std::string png_head(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         std::string("\x08\x06\0\0\0", 5) + be32(0);
}

// A real PNG of w × h pixels, all `rgba`.
std::string png(int w, int h, guint32 rgba) {
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pix, rgba);
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pix, &buf, &size, "png", nullptr, nullptr);
  g_object_unref(pix);
  std::string out(buf, size);
  g_free(buf);
  return out;
}

// An ICO holding one picture (a bitmap or a PNG) at the end of its directory.
std::string ico(const std::string& picture, std::uint8_t dir_w = 16, std::uint8_t dir_h = 16,
                std::uint32_t offset = 22) {
  return le16(0) + le16(1) + le16(1) +
         std::string{static_cast<char>(dir_w), static_cast<char>(dir_h), 0, 0} + le16(1) +
         le16(32) + le32(static_cast<std::uint32_t>(picture.size())) + le32(offset) + picture;
}

// A 32-bit bitmap picture as ICO holds it: header, bottom-up BGRA rows, and the AND mask.
std::string ico_bitmap(std::int32_t w, std::int32_t h, std::size_t pixel_bytes) {
  return le32(40) + le32(static_cast<std::uint32_t>(w)) + le32(static_cast<std::uint32_t>(h * 2)) +
         le16(1) + le16(32) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) +
         std::string(pixel_bytes, '\x7f');
}

}  // namespace

TEST(ImageHeader, DeclaredSizesAreReadAndBounded) {
  struct Case {
    const char* name;
    std::string bytes;
    bool parses;
    std::uint32_t w, h;
    bool allowed;
  };
  const Case cases[] = {
      {"small png", png_head(3, 2), true, 3, 2, true},
      {"png at the side limit", png_head(16384, 1), true, 16384, 1, true},
      {"png one past the side limit", png_head(16385, 1), true, 16385, 1, false},
      {"png of 64 MiB of pixels", png_head(4096, 4096), true, 4096, 4096, true},
      {"png just above 64 MiB", png_head(4096, 4097), true, 4096, 4097, false},
      {"png of 1 GiB in a 33-byte file", png_head(16384, 16384), true, 16384, 16384, false},
      {"png of 2^32 - 1 per side", png_head(0xFFFFFFFF, 0xFFFFFFFF), true, 0xFFFFFFFF, 0xFFFFFFFF,
       false},
      {"png of zero width", png_head(0, 5), true, 0, 5, false},
      {"png cut short", png_head(3, 2).substr(0, 20), false, 0, 0, false},
      {"png without IHDR first",
       std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "tEXt" + be32(3) + be32(2), false, 0, 0,
       false},
      {"ico with a 16 × 16 bitmap", ico(ico_bitmap(16, 16, 16 * 16 * 4 + 64)), true, 16, 16, true},
      {"ico whose bitmap is larger than its directory says", ico(ico_bitmap(100000, 100000, 64)),
       true, 100000, 100000, false},
      {"ico holding a huge png", ico(png_head(20000, 20000)), true, 20000, 20000, false},
      {"ico entry outside the file", ico(ico_bitmap(16, 16, 64), 16, 16, 4000), false, 0, 0, false},
      {"ico entry with a negative width", ico(ico_bitmap(-16, 16, 64)), false, 0, 0, false},
      {"ico without entries", le16(0) + le16(1) + le16(0), false, 0, 0, false},
      {"gif", std::string("GIF89a\x01\0\x01\0", 10), false, 0, 0, false},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg' width='99999' height='99999'/>", false, 0, 0,
       false},
      {"empty", "", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto header = read_image_header(c.bytes);
    ASSERT_EQ(header.has_value(), c.parses) << c.name;
    if (!header) continue;
    EXPECT_EQ(header->width, c.w) << c.name;
    EXPECT_EQ(header->height, c.h) << c.name;
    EXPECT_EQ(image_size_allowed(header->width, header->height), c.allowed) << c.name;
    if (!c.allowed) {
      try {
        decode_image(c.bytes);
        ADD_FAILURE() << c.name << " was decoded";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos)
            << c.name << ": " << e.what();
      }
    }
  }
}

TEST(ImageDecode, PngAndIcoBecomeStraightRgbaRows) {
  // An odd width, so that the decoder's rows are padded and the copy must skip the padding.
  auto image = decode_image(png(3, 2, 0x11223344));
  ASSERT_EQ(image->width, 3);
  ASSERT_EQ(image->height, 2);
  ASSERT_EQ(image->rgba.size(), 24u);
  for (std::size_t i = 0; i < 24; i += 4)
    EXPECT_EQ(image->rgba.substr(i, 4), "\x11\x22\x33\x44") << i;

  auto icon = decode_image(ico(ico_bitmap(2, 2, 2 * 2 * 4 + 8), 2, 2));
  EXPECT_EQ(icon->width, 2);
  EXPECT_EQ(icon->height, 2);
  EXPECT_EQ(icon->rgba.size(), 16u);

  for (const std::string& bad :
       {std::string("\x89PNG\r\n\x1a\n", 8), png_head(4, 4) + "garbage", std::string(10, 'x')}) {
    EXPECT_THROW(decode_image(bad), std::invalid_argument);
  }
  EXPECT_THROW(decode_image(std::string(kMaxEncodedImageBytes + 1, '\0')), std::invalid_argument);
}
