// Where a page's download lands: the user's download folder, a file name that cannot escape
// it or hide, and a final name that never replaces an existing file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora {

// Longest file name we hand out, in bytes: room under the usual 255-byte limit for the
// " (n)" of a repeated name and the temporary name's prefix and suffix.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// The suggested name made safe: path separators become "_", control and format characters
// (bidirectional overrides, zero-width ones) and invalid UTF-8 go, leading dots and surrounding
// blanks go, the length is capped at a character boundary keeping the extension. An empty result
// becomes "download".
std::string safe_download_name(std::string_view suggested);

// The n-th candidate for a name: "a.txt", "a (2).txt", "a (3).txt", … (n starts at 1).
std::string numbered_name(const std::string& name, int n);

// The user's download folder: the XDG download directory when one is configured, else
// ~/Downloads.
std::filesystem::path download_folder();

// Moves a finished temporary file to the first free candidate of `name` in `dir`, never
// replacing a file that is there (also one that appears meanwhile). Returns the final path,
// or nothing with `error` set.
// The files the host has saved for pages this run (canonical paths): the ones "show in folder"
// may reveal wherever the download folder was then.
void remember_saved_download(const std::filesystem::path& path);
std::vector<std::filesystem::path> saved_downloads();

std::optional<std::filesystem::path> move_to_free_name(const std::filesystem::path& temp, const std::filesystem::path& dir,
                                                       const std::string& name, std::string& error);

}  // namespace lexora
