// What the build compiled into the executable: the page table and the application icon.
#pragma once

#include <span>

#include "shell/content/pages.h"

namespace lexora {

std::span<const PageEntry> embedded_pages();
std::span<const unsigned char> embedded_icon_png();  // 128 × 128 RGBA PNG

}  // namespace lexora
