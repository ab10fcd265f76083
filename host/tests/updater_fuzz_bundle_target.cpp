// libFuzzer target: unpacking an update bundle (gzip'd tar) into a scratch folder. It either
// unpacks or refuses with UpdateError, and never writes outside the folder.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "updater/bundle.h"
#include "updater/update_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path base = [] {
    std::string tmpl = (fs::temp_directory_path() / "lexora-fuzz-bundle-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  const auto dest = base / "dest";
  fs::create_directories(dest);
  const int fd = ::memfd_create("bundle", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  try {
    lexora::updater::unpack_bundle(fd, dest, "lexora-1.0.0", 1 << 20);
  } catch (const lexora::updater::UpdateError&) {
  }
  ::close(fd);
  // Everything it made is inside dest: the base folder holds nothing else.
  for (const auto& e : fs::directory_iterator(base)) {
    if (e.path() != dest) std::abort();
  }
  fs::remove_all(dest);
  return 0;
}
