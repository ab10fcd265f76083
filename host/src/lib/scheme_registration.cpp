/*
 * Registers a URL scheme handler for the current user. register_url_scheme first decides from
 * XdgDirs whether to write, keep or remove the user's desktop entry, whose text comes from
 * desktop_entry_text. It then reads mimeapps.list through its symbolic links, checks it with
 * parses_as_mimeapps and rewrites it with with_default_handler. Both writes go through
 * write_atomically, which writes a temporary file and renames it over the target.
 * windows_scheme_registry only lists the registry values for the same scheme and writes nothing.
 */
#include "scheme_registration.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace lexora {

// Builds four values under Software\Classes\<scheme>: a description, the empty "URL Protocol"
// value that marks the key as a URL protocol, the icon taken as resource 0 of the executable, and
// the open command. For exe C:\a.exe the command is "C:\a.exe" "%1", so the link arrives as one
// quoted argument.
std::vector<RegistryValue> windows_scheme_registry(std::string_view exe_path, std::string_view identifier,
                                                   std::string_view scheme) {
  std::string key = "Software\\Classes\\" + std::string(scheme);
  std::string exe(exe_path);
  return {
      {key, "", "URL:" + std::string(identifier) + " protocol"},
      {key, "URL Protocol", ""},
      {key + "\\DefaultIcon", "", exe + ",0"},
      {key + "\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
  };
}

namespace {

// Exec quoting of the desktop-entry format: inside double quotes, `"`, `` ` ``, `$` and `\` take
// a backslash; then the string-value escape doubles every backslash; `%` is doubled for the
// field-code rule.
std::string quote_exec_arg(const std::string& arg) {
  // The first pass escapes inside the quotes and the second applies the string-value escape, so
  // for a$b the text "a\$b" becomes "a\\$b"; for 50% the result is "50%%".
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// Readers see either the old file or the complete new one. The temporary file sits in the same
// directory, so the rename stays on one filesystem.
void write_atomically(const std::filesystem::path& file, const std::string& text, mode_t mode = 0644) {
  auto tmp = file;
  tmp += ".tmp-" + std::to_string(::getpid());
  // O_NOFOLLOW makes the open fail if a symbolic link sits at the temporary name. The file starts
  // at 0600 and receives `mode` only through fchmod.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
  ::fchmod(fd, mode);
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    // An interrupted write is retried with the same offset.
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin without progress. Either
    // way the partial temporary file is removed.
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(e));
    }
    off += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the new name never points at contents that are not
  // yet on disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot replace " + file.string() + ": " + std::strerror(e));
  }
}

// The file a chain of symbolic links ends at (the path itself when it is no link), so that a
// replacement lands on the target and the links (a dotfiles manager's) stay.
std::filesystem::path follow_links(std::filesystem::path path) {
  // Each hop replaces `path` with the link's target. After 40 hops it gives up with an error
  // rather than looping on a cycle. If a link's status or target cannot be read, the path reached
  // so far is returned.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    auto target = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    // A relative target counts from the link's own directory, so ../x seen from /a/b/l gives
    // /a/b/../x.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throw std::runtime_error("too many levels of symbolic links at " + path.string());
}

// Splits text at `sep`; a trailing separator gives no empty last piece.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Consecutive separators give empty pieces: "a;;b" gives a, "", b. Empty text gives no pieces at
  // all.
  while (pos < text.size()) {
    auto end = text.find(sep, pos);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The file's bytes; empty when it does not exist; nothing when it exists but cannot be read.
std::optional<std::string> read_existing(const std::filesystem::path& file, std::string& why) {
  std::string out;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    // A missing file reads as empty text, so the caller builds a new file from nothing. Any other
    // open error fills `why` instead.
    if (errno == ENOENT) return out;
    why = std::strerror(errno);
    return std::nullopt;
  }
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // A read error partway through also gives no text, so the caller never works from a truncated
  // file.
  const bool failed = std::ferror(f) != 0;
  if (failed) why = std::strerror(errno);
  std::fclose(f);
  if (failed) return std::nullopt;
  return out;
}

// Strips spaces, tabs and carriage returns (the latter for CRLF files) from both ends; a line
// holding only these becomes empty.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// Written into Handler entries; register_url_scheme looks for it to recognise an entry it may
// replace or remove.
constexpr std::string_view kHandlerMark = "X-Lexora-Handler=true";

std::string desktop_entry_text(const std::filesystem::path& exe, std::string_view name,
                               std::string_view scheme, EntryKind kind, std::string_view icon) {
  const std::string path = exe.string();
  // Every key of a desktop entry is one line, so a line break in the path would end Exec early and
  // start another key.
  if (path.find_first_of("\n\r") != std::string::npos) {
    throw std::invalid_argument("the executable path holds a line break: " + path);
  }
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << name << "\n";
  if (kind == EntryKind::Menu) {
    // The same fields as the packaged entry; the window's class is the capitalised program name.
    out << "GenericName=Live transcription\n"
        << "Comment=Live AI transcription and translation\n"
        << "Icon=" << icon << "\n"
        << "Categories=Office;\n"
        << "Keywords=transcription;translation;speech;\n"
        << "StartupNotify=true\n"
        << "StartupWMClass=" << name << "\n";
  }
  // %u is the field code that receives the opened link.
  out << "Exec=" << quote_exec_arg(path) << " %u\n"
      << "Terminal=false\n";
  // NoDisplay keeps the handler out of application menus while it still opens links.
  if (kind == EntryKind::Handler) out << "NoDisplay=true\n" << kHandlerMark << "\n";
  out << "MimeType=x-scheme-handler/" << scheme << ";\n";
  return out.str();
}

bool parses_as_mimeapps(std::string_view text) {
  // Text holding a NUL byte or invalid UTF-8 is rejected before any line is examined.
  if (text.find('\0') != std::string_view::npos || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return false;
  }
  for (const auto& line : split(text, '\n')) {
    auto t = trim(line);
    if (t.empty() || t.front() == '#') continue;
    // A line starting with '[' counts as a header only if it also ends with ']'.
    if (t.front() == '[') {
      if (t.back() != ']') return false;
      continue;
    }
    // Any other non-comment line must hold '='; a bare word such as foo rejects the whole file.
    if (t.find('=') == std::string::npos) return false;
  }
  return true;
}

std::string with_default_handler(std::string_view mimeapps, std::string_view mime, std::string_view desktop_id) {
  // Sections in order with their lines; our key is replaced in two of them.
  struct Section {
    std::string header;
    std::vector<std::string> lines;
  };
  // The unnamed first section holds the lines that come before any header. Every line keeps its
  // original text, spacing included, unless it is replaced.
  std::vector<Section> sections{{"", {}}};
  for (const auto& line : split(mimeapps, '\n')) {
    auto t = trim(line);
    // Headers are stored trimmed, so "  [Added Associations] " is matched as [Added Associations].
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') sections.push_back({t, {}});
    else sections.back().lines.push_back(line);
  }
  // Lines without '=' have an empty key, so they never match `mime`.
  auto key_of = [](const std::string& line) {
    auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : trim(std::string_view(line).substr(0, eq));
  };
  // Sets the key in the named section; when the section is missing, it is appended at the end of
  // the file.
  auto set_in = [&](const std::string& header, const std::string& value, bool prepend_to_list) {
    Section* s = nullptr;
    // When a header occurs more than once, the last such section is the one changed.
    for (auto& sec : sections) {
      if (sec.header == header) s = &sec;
    }
    if (!s) {
      sections.push_back({header, {}});
      s = &sections.back();
    }
    // Only the first line with the key is rewritten. Any later duplicates are kept as they are.
    for (auto& line : s->lines) {
      if (key_of(line) != mime) continue;
      std::string v = value;
      // With old value other.desktop;x.desktop; and desktop_id x.desktop, the new value is
      // x.desktop;other.desktop;, with ours first and no duplicate.
      if (prepend_to_list) {
        // Keep other associations after ours.
        auto old = trim(std::string_view(line).substr(line.find('=') + 1));
        for (const auto& item : split(old, ';')) {
          if (!item.empty() && item != desktop_id) v += item + ";";
        }
      }
      line = std::string(mime) + "=" + v;
      return;
    }
    // Insert before trailing blank lines so that sections stay separated.
    auto pos = s->lines.end();
    while (pos != s->lines.begin() && trim(*(pos - 1)).empty()) --pos;
    // With no line for the key, it is added after the section's last non-blank line, so the blank
    // line before the next header stays where it was.
    s->lines.insert(pos, std::string(mime) + "=" + value);
  };
  set_in("[Default Applications]", std::string(desktop_id), false);
  set_in("[Added Associations]", std::string(desktop_id) + ";", true);

  // Every line gets a "\n". Because split drops the empty piece after a final newline, a file that
  // ends in a newline keeps exactly one.
  std::string out;
  for (const auto& sec : sections) {
    if (!sec.header.empty()) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += sec.header + "\n";
    }
    for (const auto& line : sec.lines) out += line + "\n";
  }
  return out;
}

// Non-absolute values are ignored, following the XDG base-directory rule. When HOME is unset, the
// fallbacks count from "/".
XdgDirs XdgDirs::from_environment() {
  auto env_dir = [](const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v && *v == '/') return std::filesystem::path(v);
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / fallback;
  };
  std::vector<std::filesystem::path> data_dirs;
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // When XDG_DATA_DIRS is unset or empty, the two standard directories are used. Relative entries
  // in the list are dropped.
  for (const auto& d : split(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':')) {
    if (!d.empty() && d.front() == '/') data_dirs.emplace_back(d);
  }
  return {env_dir("XDG_DATA_HOME", ".local/share"), env_dir("XDG_CONFIG_HOME", ".config"),
          std::move(data_dirs)};
}

void register_url_scheme(const XdgDirs& dirs, const std::filesystem::path& launcher,
                         std::string_view identifier, std::string_view name,
                         std::string_view scheme, EntryKind kind) {
  // The same id names the entry in the user's data home and in every system data directory.
  const std::string desktop_id = std::string(identifier) + ".desktop";
  std::error_code ec;
  auto apps = dirs.data_home / "applications";
  const auto entry = apps / desktop_id;
  // Becomes true if any data directory ships the entry; an error while checking a directory counts
  // as not shipping it.
  bool packaged = false;
  for (const auto& d : dirs.data_dirs)
    packaged = packaged || std::filesystem::exists(d / "applications" / desktop_id, ec);
  std::string unread;
  // symlink_status makes a dangling link at the entry path count as an existing entry.
  const bool entry_exists = std::filesystem::exists(std::filesystem::symlink_status(entry, ec));
  const auto entry_text =
      entry_exists ? read_existing(entry, unread) : std::optional<std::string>(std::string());
  // Ours: marked, or the unmarked hidden entry earlier versions wrote.
  const bool ours_hidden =
      entry_text && (entry_text->find(kHandlerMark) != std::string::npos ||
                     (entry_text->find("\nNoDisplay=true\n") != std::string::npos &&
                      entry_text->find("\nIcon=") == std::string::npos));
  // Menu entries are always rewritten. A Handler is written only when no package ships the entry
  // and the path is either free or holds our own hidden entry. A foreign entry is left alone, and
  // so is the path when a package ships the entry and ours is absent.
  if (kind == EntryKind::Menu || (!entry_exists && !packaged) || (ours_hidden && !packaged)) {
    std::filesystem::create_directories(apps, ec);
    if (ec) throw std::runtime_error("cannot create " + apps.string() + ": " + ec.message());
    // The rename replaces the entry path itself, so a link there is replaced rather than followed;
    // the identifier doubles as the icon name.
    write_atomically(entry, desktop_entry_text(launcher, name, scheme, kind, identifier));
  } else if (ours_hidden && packaged) {
    // Ours would shadow the package's own entry (the user's folder comes first).
    std::filesystem::remove(entry, ec);
  }

  std::filesystem::create_directories(dirs.config_home, ec);
  if (ec) throw std::runtime_error("cannot create " + dirs.config_home.string() + ": " + ec.message());
  // The user's own file: one we cannot read or make sense of is left as it is, since a
  // rewrite would keep only our lines.
  auto list = follow_links(dirs.config_home / "mimeapps.list");
  std::string why;
  // A missing list reads as empty, so a new file is written with only our two sections.
  auto existing = read_existing(list, why);
  if (!existing) {
    std::cerr << "not setting the " << scheme << " handler: cannot read " << list.string() << " (" << why
              << "); left unchanged" << std::endl;
    return;
  }
  if (!parses_as_mimeapps(*existing)) {
    std::cerr << "not setting the " << scheme << " handler: " << list.string()
              << " does not parse as a mimeapps list; left unchanged" << std::endl;
    return;
  }
  struct stat st{};
  // The list keeps its permission bits; a new file gets 0644.
  const mode_t mode = ::stat(list.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  write_atomically(list, with_default_handler(*existing, "x-scheme-handler/" + std::string(scheme), desktop_id), mode);
}

}  // namespace lexora
