#include "lib/install_layout.h"

namespace lexora {

namespace fs = std::filesystem;

InstallLayout InstallLayout::detect(const fs::path& executable) {
  InstallLayout out;
  std::error_code ec;
  out.executable = fs::weakly_canonical(executable, ec);
  if (ec) out.executable = executable;
  out.launcher = out.executable;
  const auto dir = out.executable.parent_path();

  if (dir.filename() == "lexora" && dir.parent_path().filename() == "lib" &&
      dir.parent_path().parent_path().filename() == "usr") {
    out.kind = InstallKind::System;
    const auto bin = dir.parent_path().parent_path() / "bin" / "lexora";
    if (fs::exists(bin, ec)) out.launcher = bin;
    return out;
  }

  const auto root = dir.parent_path();
  const auto current = root / "current";
  if (!root.empty() && fs::is_symlink(fs::symlink_status(current, ec))) {
    const auto target = fs::read_symlink(current, ec);
    // Only a link to a sibling version folder makes a bundle (it may name a newer version
    // than the running one once an update switched it).
    if (!ec && target.parent_path().empty() && fs::is_directory(root / target, ec)) {
      out.kind = InstallKind::Bundle;
      out.root = root;
      out.version_dir = dir.filename().string();
      // ~/.local/lib/lexora -> ~/.local/bin/lexora
      const auto bin = root.parent_path().parent_path() / "bin" / "lexora";
      out.launcher = fs::exists(bin, ec) ? bin : current / "lexora";
    }
  }
  return out;
}

}  // namespace lexora
