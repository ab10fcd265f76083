/*
 * Unpacks and installs update bundles on Linux and runs the handshake that confirms a new version
 * started. unpack_bundle checks each tar entry's path, type, permission bits and total size, and
 * makes symbolic links only after every file is written; check_architecture then compares the ELF
 * headers with this build, and switch_current repoints `current` by renaming a fresh link over it.
 * spawn_update_watch starts the previous executable as a watcher, with a pipe's read end on
 * descriptor 3. run_update_watch waits for the exiting version to close that pipe, starts the new
 * version with a second pipe on descriptor 3, and waits for one byte. The new version calls
 * take_update_confirmation early and confirm_started once its window is up; g_confirm_fd carries
 * the descriptor between those two calls.
 */
#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "updater/bundle.h"
#include "updater/update_error.h"

// Passed to posix_spawn for the watcher, and copied (minus any old confirmation variable) for the
// new version.
extern char** environ;

namespace lexora::updater {

namespace fs = std::filesystem;

namespace {

// libarchive has no message for some failures (a truncated stream among them): null, not "".
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// Names the descriptor (always 3 here) on which the new version confirms its start;
// take_update_confirmation reads it and removes it from the environment.
constexpr const char* kConfirmVar = "LEXORA_UPDATE_CONFIRM_FD";
// Counts every header, the top folder included, so an archive of many empty entries is refused
// even while under max_bytes.
constexpr std::size_t kMaxEntries = 20000;

std::string sys_error(const std::string& what, const fs::path& path) {
  // Reads errno when called, so it must be built before any other system call; write_entry builds
  // it before its close.
  return what + " " + path.string() + ": " + std::strerror(errno);
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's path below `top`, checked component by component; empty for the top folder.
std::string relative_entry_path(std::string_view name, std::string_view top) {
  // Example with top "lexora-1.2": "lexora-1.2/bin/" gives "bin", "lexora-1.2" gives "", and
  // "lexora-1.2//bin" or "./lexora-1.2/bin" throw. An empty or "." part is allowed only as the
  // last one.
  const std::string shown(name);
  if (name.starts_with('/'))
    throw UpdateError("the update package holds an absolute path: " + shown);
  std::string rel;
  std::size_t at = 0;
  bool first = true;
  // `<=` visits the empty part after a trailing '/', and `at = end + 1` then passes the size and
  // ends the loop.
  while (at <= name.size()) {
    auto end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    const auto part = name.substr(at, end - at);
    if (part == "..")
      throw UpdateError("the update package holds a path that leaves its folder: " + shown);
    if (first) {
      if (part != top)
        throw UpdateError("the update package holds a path outside " + std::string(top) +
                          "/: " + shown);
      first = false;
    } else if (part.empty() || part == ".") {
      if (end != name.size())
        throw UpdateError("the update package holds an irregular path: " + shown);
    } else {
      if (!rel.empty()) rel += '/';
      rel += part;
    }
    at = end + 1;
  }
  return rel;
}

void write_entry(archive* a, const fs::path& out, mode_t mode, std::uint64_t& total,
                 std::uint64_t max_bytes) {
  // O_EXCL with O_NOFOLLOW fails if anything already exists there, a link or a repeated entry name
  // included, so nothing is overwritten or written through.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw UpdateError(sys_error("cannot create", out));
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  std::string error;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      error = std::string("the update package is damaged: ") + archive_error(a);
      break;
    }
    // `total` is shared across all entries, so the limit applies to the sum. With a 100 MB limit,
    // two 60 MB files throw partway through the second, leaving part of it on disk.
    total += size;
    if (total > max_bytes) {
      error = "the update package unpacks to more than " + std::to_string(max_bytes) + " bytes";
      break;
    }
    const auto* p = static_cast<const char*>(block);
    std::size_t left = size;
    // Writing at the block's reported offset, not appending, keeps data in place when blocks are
    // not contiguous.
    off_t pos = offset;
    // Repeats short writes and retries EINTR; a zero-byte write counts as failure so the loop
    // cannot spin.
    while (left > 0) {
      const ssize_t n = ::pwrite(fd, p, left, pos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = sys_error("cannot write", out);
        break;
      }
      p += n;
      pos += n;
      left -= static_cast<std::size_t>(n);
    }
    if (!error.empty()) break;
  }
  ::close(fd);
  // The descriptor is closed on every path before the error is thrown.
  if (!error.empty()) throw UpdateError(error);
}

void fsync_dir(const fs::path& dir) {
  // Makes the renamed link's directory entry durable; failures are ignored because the rename has
  // already happened.
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Waits until `fd` delivers a byte (true) or ends (false), at most `timeout_ms`; `timed_out`
// tells the two failures apart.
bool wait_for_byte(int fd, int timeout_ms, bool& timed_out) {
  // One deadline for all retries: if a poll is interrupted after 10 s of a 30 s wait, the next
  // poll waits only about 20 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // On a poll timeout the loop recomputes `left`, finds it at or below zero and reports a
    // timeout.
    if (r <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means every writer closed the pipe, which returns false with timed_out still
    // false.
    return n == 1;
  }
}

// The pointers point into `args`, which must outlive the result unchanged; the trailing null ends
// argv and envp.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// A descriptor number above the standard ones and 3, which the spawn actions assign.
int moved_above_3(int fd) {
  // A pipe end numbered 3 or below is moved to 10 or higher. dup2 onto 3 from 3 would keep
  // close-on-exec, and in run_update_watch, where 3 was just closed, the new pipe would probably
  // take it.
  if (fd > 3) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

// -1 when no watcher started this process; set once by take_update_confirmation and reset by
// confirm_started.
int g_confirm_fd = -1;

// Whether a link at `rel` with `target` stays inside the folder however other links of the
// archive resolve: the target may only climb first ("../../x", never "x/../y"), and no
// higher than the link's own depth.
bool link_stays_inside(const std::string& rel, const std::string& target) {
  // "bin/tool" with target "../lib/x" has up 1 and depth 1, so it is kept. "../../x" from there,
  // "a/../b", or a target with a trailing slash (empty last part) are refused.
  if (target.empty() || target.front() == '/') return false;
  std::size_t up = 0;
  bool named = false;
  for (const auto& part : fs::path(target)) {
    if (part == "..") {
      if (named) return false;
      ++up;
    } else if (part.empty() || part == ".") {
      return false;
    } else {
      named = true;
    }
  }
  const fs::path at(rel);
  // The number of folders above the link inside `dest`; `rel` is never empty here because the top
  // entry is skipped earlier.
  const auto depth = static_cast<std::size_t>(std::distance(at.begin(), at.end())) - 1;
  return up <= depth;
}

// Whether every folder between `dest` and `at` is a real folder (no link made earlier).
bool real_parents(const fs::path& dest, const fs::path& at) {
  // Missing parents pass, since create_directories makes them. A parent that exists and is not a
  // folder can only be a link made earlier in the loop; for links `a` and `a/b`, creating `a/b` is
  // refused.
  fs::path p = dest;
  for (const auto& part : at.lexically_relative(dest).parent_path()) {
    p /= part;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

void unpack_bundle(int fd, const fs::path& dest, std::string_view top, std::uint64_t max_bytes) {
  // Reads from the start whatever the descriptor's position; a descriptor that cannot seek throws
  // here.
  if (::lseek(fd, 0, SEEK_SET) != 0)
    throw UpdateError(std::string("cannot read the package: ") + std::strerror(errno));
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) throw UpdateError("libarchive failed to initialise");
  // Only gzip and tar are enabled, so any other format fails at open or at the first header.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), fd, 1 << 16) != ARCHIVE_OK) {
    throw UpdateError(std::string("the update package is not a gzip'd tar archive: ") +
                      archive_error(a.get()));
  }
  struct Link {
    fs::path at;
    std::string target;
  };
  std::vector<Link> links;
  std::uint64_t total = 0;
  std::size_t count = 0;
  bool has_program = false;
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      throw UpdateError(std::string("the update package is damaged: ") +
                        archive_error(a.get()));
    }
    if (++count > kMaxEntries) throw UpdateError("the update package holds too many entries");
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    const std::string rel = relative_entry_path(name, top);
    // Refused whatever type the entry reports.
    if (archive_entry_hardlink(e) != nullptr)
      throw UpdateError("the update package holds a hard link: " + name);
    const auto type = archive_entry_filetype(e);
    // The top folder itself only has to be a folder; `dest` already exists.
    if (rel.empty()) {
      if (type != AE_IFDIR)
        throw UpdateError("the update package's top entry is not a folder: " + name);
      continue;
    }
    const fs::path out = dest / rel;
    std::error_code ec;
    // Mode bits: no set-id, sticky or group/other write bits, whatever the archive says.
    const mode_t perm = static_cast<mode_t>(archive_entry_perm(e)) & 0755;
    switch (type) {
      case AE_IFDIR:
        // Also makes parents for entries that come before their folder; an existing folder is not
        // an error.
        fs::create_directories(out, ec);
        if (ec) throw UpdateError("cannot create " + out.string() + ": " + ec.message());
        ::chmod(out.c_str(), perm | 0700);
        break;
      case AE_IFREG:
        fs::create_directories(out.parent_path(), ec);
        if (ec)
          throw UpdateError("cannot create " + out.parent_path().string() + ": " + ec.message());
        write_entry(a.get(), out, perm | 0600, total, max_bytes);
        // Only a regular file named exactly `lexora` counts; a link with that name does not.
        if (rel == "lexora") has_program = true;
        break;
      case AE_IFLNK: {
        const char* t = archive_entry_symlink(e);
        const std::string target = t ? t : "";
        if (!link_stays_inside(rel, target)) {
          throw UpdateError("the update package holds a link that points outside it: " + name +
                            " -> " + target);
        }
        links.push_back({out, target});
        break;
      }
      // Character and block devices, fifos, sockets and any other type end here.
      default:
        throw UpdateError("the update package holds a device, fifo or socket: " + name);
    }
  }
  // Links last: no file of the archive can have been written through one of them.
  for (const auto& l : links) {
    if (!real_parents(dest, l.at)) {
      throw UpdateError("the update package holds a link inside another link: " +
                        l.at.lexically_relative(dest).string());
    }
    std::error_code ec;
    // An error here is ignored; symlink then fails and throws.
    fs::create_directories(l.at.parent_path(), ec);
    if (::symlink(l.target.c_str(), l.at.c_str()) != 0)
      throw UpdateError(sys_error("cannot create the link", l.at));
  }
  if (!has_program) throw UpdateError("the update package has no " + std::string(top) + "/lexora");
}

unsigned short native_machine() {
#if defined(__x86_64__)
  return EM_X86_64;
#elif defined(__aarch64__)
  return EM_AARCH64;
#else
  return EM_NONE;
#endif
}

void check_architecture(const fs::path& dir) {
  const auto program = dir / "lexora";
  struct stat st {};
  // lstat refuses a link named lexora; the owner's execute bit is required.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    throw UpdateError("the update package's lexora is not an executable file");
  }
  std::error_code ec;
  // The non-throwing iterator stops on an error, which is reported after the loop.
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped; a linked ELF file is checked as the regular file it points to, when that
    // file is inside the folder.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::array<unsigned char, sizeof(Elf64_Ehdr)> h{};
    std::ifstream in(it->path(), std::ios::binary);
    in.read(reinterpret_cast<char*>(h.data()), h.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    // Non-ELF files (scripts, data) are allowed, except the program itself.
    const bool elf = got >= 4 && std::memcmp(h.data(), ELFMAG, SELFMAG) == 0;
    if (!elf) {
      if (it->path() == program)
        throw UpdateError("the update package's lexora is not a program for this system");
      continue;
    }
    const bool wide = sizeof(void*) == 8;
    // e_machine is the two bytes at offset 18, read little-endian to match the required
    // ELFDATA2LSB. A 64-bit build demands ELFCLASS64.
    const unsigned short machine =
        got >= 20 ? static_cast<unsigned short>(h[18] | (h[19] << 8)) : 0;
    if (got < 20 || h[EI_CLASS] != (wide ? ELFCLASS64 : ELFCLASS32) || h[EI_DATA] != ELFDATA2LSB ||
        machine != native_machine()) {
      throw UpdateError("the update package is built for another architecture (" +
                        fs::relative(it->path(), dir).string() + ", machine " +
                        std::to_string(machine) + ")");
    }
  }
  if (ec) throw UpdateError("cannot read " + dir.string() + ": " + ec.message());
}

void switch_current(const fs::path& root, const std::string& version_dir) {
  // The process id keeps concurrent installers apart; the unlink removes a leftover with the same
  // name.
  const auto next = root / (".current-" + std::to_string(::getpid()));
  ::unlink(next.c_str());
  if (::symlink(version_dir.c_str(), next.c_str()) != 0)
    throw UpdateError(sys_error("cannot create", next));
  // rename replaces the `current` link itself in one step, so readers find either the old target
  // or the new one, never no link.
  if (::rename(next.c_str(), (root / "current").c_str()) != 0) {
    ::unlink(next.c_str());
    throw UpdateError(sys_error("cannot switch", root / "current"));
  }
  fsync_dir(root);
}

void prune_versions(const fs::path& root, const std::vector<std::string>& keep) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const auto name = e.path().filename().string();
    // Leftovers of interrupted installs go whatever their type; `current`, other links, plain
    // files and kept names stay.
    const bool leftover = name.starts_with(".unpack-") || name.starts_with(".download-");
    if (name == "current" || (!leftover && (e.is_symlink(ec) || !e.is_directory(ec)))) continue;
    if (!leftover && std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    std::error_code rm;
    fs::remove_all(e.path(), rm);
  }
}

fs::path failed_update_note(const fs::path& root) { return root / ".update-failed"; }

void spawn_update_watch(const fs::path& root, const std::string& previous, const std::string& next,
                        const std::vector<std::string>& flags) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0)
    throw UpdateError(std::string("cannot make a pipe: ") + std::strerror(errno));
  // This process keeps p[1] and never writes to it; the watcher sees end-of-file only when this
  // process has gone.
  p[0] = moved_above_3(p[0]);
  std::vector<std::string> args{(root / previous / "lexora").string(), std::string(kWatchFlag),
                                root.string(), previous, next};
  args.insert(args.end(), flags.begin(), flags.end());
  auto argv = c_args(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made on 3 loses close-on-exec, and p[0] keeps it, so the watcher holds the read end
  // only as descriptor 3.
  posix_spawn_file_actions_adddup2(&actions, p[0], 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The watcher starts its own session and process group, apart from this process's.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(p[0]);
  if (rc != 0) {
    ::close(p[1]);
    throw UpdateError("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  // p[1] stays open (close-on-exec) until this process ends: the watcher reads its end.
}

int run_update_watch(const std::vector<std::string>& args, int timeout_ms) {
  // `args` starts after the flag: root, previous, new, then the host flags.
  if (args.size() < 3) {
    std::cerr << "lexora " << kWatchFlag << ": expected <root> <previous> <new>" << std::endl;
    return 2;
  }
  const fs::path root = args[0];
  const std::string previous = args[1], next = args[2];
  const std::vector<std::string> flags(args.begin() + 3, args.end());

  // The exiting version holds the other end of descriptor 3 until it has gone, and with it
  // its single-instance socket.
  bool timed_out = false;
  // The result is ignored: after 30 s the watcher goes on even if the old version is still
  // running.
  wait_for_byte(3, 30000, timed_out);
  ::close(3);

  int p[2];
  // Fails without any rollback; `current` still points at the new version.
  if (::pipe2(p, O_CLOEXEC) != 0) return 1;
  p[0] = moved_above_3(p[0]);
  p[1] = moved_above_3(p[1]);
  std::vector<std::string> new_args{(root / "current" / "lexora").string()};
  new_args.insert(new_args.end(), flags.begin(), flags.end());
  auto argv = c_args(new_args);
  std::vector<std::string> env_text;
  // Drops any inherited confirmation variable so the child sees exactly one, set to 3.
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kConfirmVar) + "="))
      env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kConfirmVar) + "=3");
  auto envp = c_args(env_text);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(p[1]);

  std::string reason;
  if (rc != 0) {
    reason = "cannot start " + new_args[0] + ": " + std::strerror(rc);
  } else if (wait_for_byte(p[0], timeout_ms, timed_out)) {
    ::close(p[0]);
    return 0;  // the new version is up; it runs on without us
  } else if (timed_out) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    reason = "it did not open its window within " + std::to_string(timeout_ms / 1000) + " s";
  } else {
    int status = 0;
    // The descriptor closes when the process ends; give it a moment to be reaped.
    pid_t done = 0;
    // The pipe can close shortly before the process is reapable; this waits up to 50 × 100 ms = 5
    // s before killing it.
    for (int i = 0; i < 50 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i) ::usleep(100000);
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    // A status that is neither an exit nor a signal reports signal 0.
    reason = WIFEXITED(status) ? "it ended with exit code " + std::to_string(WEXITSTATUS(status))
                               : "it ended by signal " +
                                     std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    reason += " before opening its window";
  }
  if (p[0] >= 0) ::close(p[0]);

  // The same text goes to stderr and into the note the previous version reads.
  const std::string message = "新版本启动失败，已恢复到原版本: version " + next + " " + reason +
                              "; back to version " + previous;
  std::cerr << "[updater] " << message << std::endl;
  try {
    // If the rollback fails, the watcher stops here, writing no note and leaving the new folder.
    switch_current(root, previous);
  } catch (const std::exception& e) {
    std::cerr << "[updater] rollback failed: " << e.what() << std::endl;
    return 1;
  }
  {
    // The block closes the file before execv, which would otherwise skip the stream's flush.
    std::ofstream note(failed_update_note(root), std::ios::trunc);
    note << message;
  }
  std::error_code ec;
  fs::remove_all(root / next, ec);
  std::vector<std::string> back{(root / previous / "lexora").string()};
  back.insert(back.end(), flags.begin(), flags.end());
  auto back_argv = c_args(back);
  ::execv(back_argv[0], back_argv.data());
  std::cerr << "[updater] cannot start " << back[0] << ": " << std::strerror(errno) << std::endl;
  return 1;
}

void take_update_confirmation() {
  const char* v = std::getenv(kConfirmVar);
  if (!v) return;
  char* end = nullptr;
  const long fd = std::strtol(v, &end, 10);
  ::unsetenv(kConfirmVar);
  // Accepts only a whole decimal number from 3 to 1024: "3" passes, while "3x" and "2" are
  // ignored.
  if (end == v || *end != '\0' || fd < 3 || fd > 1024) return;
  // Close-on-exec keeps spawned children from holding the write end, which would hide this
  // process's exit from the watcher.
  if (::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) return;
  g_confirm_fd = static_cast<int>(fd);
}

void confirm_started() {
  if (g_confirm_fd < 0) return;
  const char c = '1';
  // The watcher needs one byte; the write result is ignored, the descriptor is closed anyway, and
  // later calls do nothing.
  [[maybe_unused]] const ssize_t n = ::write(g_confirm_fd, &c, 1);
  ::close(g_confirm_fd);
  g_confirm_fd = -1;
}

}  // namespace lexora::updater
