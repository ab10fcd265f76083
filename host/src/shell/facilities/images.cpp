/*
 * Turns PNG and ICO images that pages hand in into a tightly packed, straight-RGBA Image. The
 * width and height are first read from the headers alone: PNG's IHDR, or each ICO picture's own
 * header. They are checked against the size limits, so an oversized claim never reaches a decoder.
 * A gdk-pixbuf loader chosen by that format then decodes the bytes, and its size-prepared signal
 * checks the size again before the loader allocates. The decoded pixbuf is checked a third time,
 * given an alpha channel if it lacks one, and copied row by row without stride padding.
 */
#include "shell/facilities/images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <stdexcept>

namespace lexora {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Reads four bytes as a big-endian number, PNG's order; le32 and le16 read little-endian, ICO's
// order. Callers check the length before calling.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
         static_cast<unsigned char>(b[at + 3]);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at + 3])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 8) |
         static_cast<unsigned char>(b[at]);
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

// The IHDR chunk comes first in every PNG.
std::optional<ImageHeader> png_header(std::string_view b) {
  // 24 bytes cover the 8-byte signature, the chunk length at 8..11, the chunk type at 12, and the
  // width and height at 16 and 20.
  if (b.size() < 24 || !b.starts_with(kPngSignature) || b.substr(12, 4) != "IHDR")
    return std::nullopt;
  return ImageHeader{"png", be32(b, 16), be32(b, 20)};
}

// An ICO directory lists its pictures, each a PNG or a bitmap (whose height counts the mask too).
std::optional<ImageHeader> ico_header(std::string_view b) {
  // The 6-byte directory header is a zero word, then type 1 or 2, then the picture count; each
  // picture then has a 16-byte entry.
  if (b.size() < 6 || le16(b, 0) != 0 || (le16(b, 2) != 1 && le16(b, 2) != 2)) return std::nullopt;
  const std::size_t count = le16(b, 4);
  if (count == 0 || b.size() < 6 + 16 * count) return std::nullopt;
  ImageHeader out{"ico", 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    // Size and offset are widened to 64 bits, so offset + size cannot wrap around and slip past
    // the bounds check.
    const std::uint64_t size = le32(b, entry + 8), offset = le32(b, entry + 12);
    if (size < 8 || offset + size > b.size()) return std::nullopt;
    const auto picture = b.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    std::uint32_t w = 0, h = 0;
    if (picture.starts_with(kPngSignature)) {
      auto png = png_header(picture);
      if (!png) return std::nullopt;
      w = png->width;
      h = png->height;
    } else {
      // A picture without the PNG signature is read as a bitmap header: its own length (at least
      // 12), then a signed width and height. For example, a 32 × 32 icon declares height 64, which
      // is read as 32.
      if (picture.size() < 12 || le32(picture, 0) < 12) return std::nullopt;
      const auto bw = static_cast<std::int32_t>(le32(picture, 4)),
                 bh = static_cast<std::int32_t>(le32(picture, 8));
      if (bw <= 0 || bh <= 0) return std::nullopt;
      w = static_cast<std::uint32_t>(bw);
      h = static_cast<std::uint32_t>(bh) / 2;
    }
    // The result takes the largest width and the largest height over all pictures, and these may
    // come from different pictures.
    out.width = std::max(out.width, w);
    out.height = std::max(out.height, h);
  }
  return out;
}

// Closes and unrefs the loader on every exit from decode_image, whether by return or by throw;
// refused is set by the size-prepared handler.
struct Loader {
  GdkPixbufLoader* loader;
  bool refused = false;
  ~Loader() {
    gdk_pixbuf_loader_close(loader, nullptr);  // a second close is harmless
    g_object_unref(loader);
  }
};

}  // namespace

std::optional<ImageHeader> read_image_header(std::string_view bytes) {
  if (auto png = png_header(bytes)) return png;
  return ico_header(bytes);
}

bool image_size_allowed(std::uint64_t width, std::uint64_t height) {
  // The product is taken in 64 bits. For example, 4096 × 4096 × 4 is exactly the 64 MiB limit and
  // passes, while 4097 × 4096 fails.
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height * 4 <= kMaxImagePixelBytes;
}

std::shared_ptr<Image> decode_image(std::string_view bytes) {
  if (bytes.size() > kMaxEncodedImageBytes)
    throw std::invalid_argument("the image is too large to decode");
  auto header = read_image_header(bytes);
  if (!header)
    throw std::invalid_argument("cannot decode the image: only PNG and ICO images are read");
  const auto too_large = [](std::uint64_t w, std::uint64_t h) {
    return std::invalid_argument("the image is too large: " + std::to_string(w) + " × " +
                                 std::to_string(h) + " (at most " + std::to_string(kMaxImageSide) +
                                 " per side and " + std::to_string(kMaxImagePixelBytes >> 20) +
                                 " MiB of pixels)");
  };
  if (!image_size_allowed(header->width, header->height))
    throw too_large(header->width, header->height);

  GError* err = nullptr;
  // The format name read from the header picks the loader, so the header check and the decoding
  // agree on the format.
  GdkPixbufLoader* raw = gdk_pixbuf_loader_new_with_type(header->format, &err);
  if (!raw) {
    std::string msg = err ? err->message : "no loader";
    g_clear_error(&err);
    throw std::invalid_argument("cannot decode the image: " + msg);
  }
  Loader l{raw};
  // The loader's own reading of the size, before it allocates: the last word on what is decoded.
  g_signal_connect(raw, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* loader, gint w, gint h, gpointer data) {
                     // Negative sizes become 0, which the check refuses. A refused picture is
                     // shrunk to 1 × 1 so the loader never allocates the declared size, and the
                     // flag makes the result be discarded.
                     if (image_size_allowed(static_cast<std::uint64_t>(std::max(w, 0)),
                                            static_cast<std::uint64_t>(std::max(h, 0))))
                       return;
                     static_cast<Loader*>(data)->refused = true;
                     gdk_pixbuf_loader_set_size(loader, 1, 1);
                   }),
                   &l);
  const bool ok = gdk_pixbuf_loader_write(raw, reinterpret_cast<const guchar*>(bytes.data()),
                                          bytes.size(), &err) &&
                  gdk_pixbuf_loader_close(raw, &err);
  // The pixbuf stays owned by the loader; no reference is taken here, so the Loader's unref frees
  // it.
  GdkPixbuf* pix = ok && !l.refused ? gdk_pixbuf_loader_get_pixbuf(raw) : nullptr;
  if (!pix) {
    std::string msg = l.refused ? "its pictures are larger than declared"
                      : err     ? err->message
                                : "not an image";
    g_clear_error(&err);
    throw std::invalid_argument("cannot decode the image: " + msg);
  }
  const int width = gdk_pixbuf_get_width(pix), height = gdk_pixbuf_get_height(pix);
  // A last check on what was actually decoded, in case it differs from what the headers declared.
  if (!image_size_allowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    throw too_large(width, height);
  // On both branches rgba holds its own reference, which is released after the copy or on the
  // layout error.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pix) ? GDK_PIXBUF(g_object_ref(pix))
                                                  : gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
  if (!rgba || gdk_pixbuf_get_n_channels(rgba) != 4 || gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
    if (rgba) g_object_unref(rgba);
    throw std::invalid_argument("cannot decode the image: unexpected pixel layout");
  }
  auto out = std::make_shared<Image>(width, height, std::string());
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
  // Each row is copied as width × 4 bytes, leaving out any padding in the stride; a width of 3
  // copies 12 bytes from each stride-long row.
  const auto row = static_cast<std::size_t>(width) * 4;
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  out->rgba.reserve(row * static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    out->rgba.append(reinterpret_cast<const char*>(px + y * stride), row);
  }
  g_object_unref(rgba);
  return out;
}

}  // namespace lexora
