// Where the running program is installed, which decides how it updates itself and which
// launcher the desktop integration names.
//   System: <prefix>/usr/lib/lexora/lexora from the Debian package (the package manager
//           updates it; <prefix> is empty except in an extracted package).
//   Bundle: <root>/<version>/lexora with <root>/current linking to the version folder (the
//           per-user bundle, <root> = ~/.local/lib/lexora).
//   Other:  a build tree or a copied executable.
#pragma once

#include <filesystem>
#include <string>

namespace lexora {

enum class InstallKind { System, Bundle, Other };

struct InstallLayout {
  InstallKind kind = InstallKind::Other;
  std::filesystem::path executable;  // the running file, symbolic links resolved
  std::filesystem::path root;        // Bundle: the folder holding the versions and `current`
  std::string version_dir;           // Bundle: the version folder the executable is in
  // What desktop entries and restarts should run: /usr/bin/lexora, ~/.local/bin/lexora (or
  // <root>/current/lexora when that link is missing), or the executable itself.
  std::filesystem::path launcher;

  static InstallLayout detect(const std::filesystem::path& executable);
};

}  // namespace lexora
