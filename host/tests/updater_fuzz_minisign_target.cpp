// libFuzzer target: minisign public key and signature parsing and checking.
#include "updater_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lexora::fuzz::minisign(data, size);
  return 0;
}
