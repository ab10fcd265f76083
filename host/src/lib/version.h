// The running program's version. One translation unit defines it, so that a build of another
// version is a relink of that unit alone (the update tests make their second version so).
#pragma once

#include <string_view>

namespace lexora {

std::string_view running_version();

}  // namespace lexora
