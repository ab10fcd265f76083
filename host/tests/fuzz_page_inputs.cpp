// What a granted page hands the host as data: command messages and encoded images.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "shell/facilities/images.h"
#include "shell/window/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)lexora::parse_bridge_message(bytes);
  const auto header = lexora::read_image_header(bytes);
  try {
    auto image = lexora::decode_image(bytes);
    // Whatever decodes was declared, allowed, and is exactly its rows.
    if (!header || !lexora::image_size_allowed(header->width, header->height)) __builtin_trap();
    if (image->rgba.size() !=
        static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4)
      __builtin_trap();
    if (!lexora::image_size_allowed(static_cast<std::uint64_t>(image->width),
                                    static_cast<std::uint64_t>(image->height)))
      __builtin_trap();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
