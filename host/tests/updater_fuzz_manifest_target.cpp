// libFuzzer target: update manifest parsing.
#include "updater_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lexora::fuzz::manifest(data, size);
  return 0;
}
