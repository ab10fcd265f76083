/*
 * Returns LEXORA_VERSION_OVERRIDE when the build defines it, otherwise profile::kVersion.
 */
#include "lib/version.h"

#include "lexora/profile.h"

namespace lexora {

std::string_view running_version() {
#ifdef LEXORA_VERSION_OVERRIDE
  return LEXORA_VERSION_OVERRIDE;
#else
  return profile::kVersion;
#endif
}

}  // namespace lexora
