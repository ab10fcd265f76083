// Images pages hand the host (tray and menu icons): raw RGBA or an encoded PNG or ICO. Sizes
// are checked before anything is allocated: a small file can declare a picture of gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/facilities/resources.h"

namespace lexora {

inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::size_t kMaxImagePixelBytes = 64u << 20;   // decoded RGBA
inline constexpr std::size_t kMaxEncodedImageBytes = 4u << 20;  // PNG or ICO as given (icons)

struct ImageHeader {
  const char* format;  // the image loader's name: "png" or "ico"
  std::uint32_t width;
  std::uint32_t height;  // an ICO's: the largest of its entries
};

// What an encoded image declares, from its header alone; nothing for formats other than PNG and
// ICO and for headers that do not hold together (an ICO entry outside the file, …).
std::optional<ImageHeader> read_image_header(std::string_view bytes);

// Whether a picture of this size may be decoded.
bool image_size_allowed(std::uint64_t width, std::uint64_t height);

// Decodes a PNG or ICO to straight RGBA. Throws std::invalid_argument with the page's message.
std::shared_ptr<Image> decode_image(std::string_view bytes);

}  // namespace lexora
