/*
 * Keeps the journal as one JSON array in a single file, read whole and rewritten whole under the
 * mutex on each change. put and drop each read the entries that are young enough, remove any entry
 * with the same upload id, add the new entry when there is one, and write the list back through a
 * temporary file renamed over the journal. offers does the same read and write to discard expired
 * entries. Then, outside the lock, it compares each entry's recorded file identity with the file's
 * identity now, and asks HostFiles for a new grant only when they match.
 */
#include "files/upload_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lexora {

namespace {

using json = nlohmann::json;

// Wall-clock milliseconds since the epoch; both saved_ms and the expiry cut-off in read_locked
// come from it.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The field names must match those from_json reads; the identity is flattened into four top-level
// fields.
json to_json(const JournalEntry& e) {
  return {{"upload_id", e.upload_id},        {"state", e.state},          {"path", e.path.string()},
          {"device", e.identity.device},     {"inode", e.identity.inode}, {"size", e.identity.size},
          {"mtime_ns", e.identity.mtime_ns}, {"saved_ms", e.saved_ms}};
}

// A missing field or a wrong type makes at() or get() throw, so the whole entry is discarded
// instead of being left half-filled.
std::optional<JournalEntry> from_json(const json& j) {
  try {
    JournalEntry e;
    e.upload_id = j.at("upload_id").get<std::string>();
    e.state = j.at("state");
    e.path = j.at("path").get<std::string>();
    e.identity = {j.at("device").get<std::uint64_t>(), j.at("inode").get<std::uint64_t>(),
                  j.at("size").get<std::uint64_t>(), j.at("mtime_ns").get<std::int64_t>()};
    e.saved_ms = j.at("saved_ms").get<std::int64_t>();
    return e;
  } catch (const std::exception&) {
    return std::nullopt;  // an entry we cannot read is one we cannot resume
  }
}

}  // namespace

UploadJournal::UploadJournal(std::filesystem::path file, std::chrono::milliseconds max_age)
    : file_(std::move(file)), max_age_(max_age) {}

// Callers hold mu_. A missing file gives an empty list. So does text that is not a JSON array:
// parse runs with exceptions off, so malformed text becomes a discarded value instead of throwing.
std::vector<JournalEntry> UploadJournal::read_locked() {
  std::vector<JournalEntry> out;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  json all = json::parse(text.str(), nullptr, false);
  if (!all.is_array()) return out;
  // Entries saved more than max_age ago are left out here, so the next write_locked removes them
  // from disk. For example, with a 24-hour max_age an entry saved 25 hours ago is not returned.
  const auto oldest = now_ms() - max_age_.count();
  for (const auto& j : all) {
    if (auto e = from_json(j); e && e->saved_ms >= oldest) out.push_back(std::move(*e));
  }
  return out;
}

// Callers hold mu_. Returns nothing on success or an error text otherwise. A failure to create the
// parent folder is not reported itself; it shows up as the open failing.
std::optional<std::string> UploadJournal::write_locked(const std::vector<JournalEntry>& entries) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  json all = json::array();
  for (const auto& e : entries) all.push_back(to_json(e));
  const std::string text = all.dump();
  // A new file renamed over the old one: a crash mid-write leaves the previous journal whole.
  const auto tmp = file_.string() + ".tmp";
  // O_TRUNC discards a temporary file left by an earlier failed write. O_NOFOLLOW refuses to write
  // through a symbolic link at that name. Mode 0600 makes a newly created file readable and
  // writable by the owner only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::string("cannot write the upload journal: ") + std::strerror(errno);
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so the loop continues from where it stopped, and it
  // retries when a signal interrupts the call.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string err = std::strerror(errno);
      ::close(fd);
      return "cannot write the upload journal: " + err;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (std::rename(tmp.c_str(), file_.c_str()) != 0)
    return std::string("cannot write the upload journal: ") + std::strerror(errno);
  return std::nullopt;
}

// Replaces any entry with the same upload id, so repeated puts for one upload keep a single entry
// stamped with the latest save time.
std::optional<std::string> UploadJournal::put(const HostFile& file, std::string upload_id,
                                              json state) {
  std::lock_guard l(mu_);
  auto entries = read_locked();
  std::erase_if(entries, [&](const JournalEntry& e) { return e.upload_id == upload_id; });
  entries.push_back({std::move(upload_id), std::move(state), file.path, file.identity, now_ms()});
  return write_locked(entries);
}

// Rewrites the journal even when the id is unknown, which also prunes expired entries.
void UploadJournal::drop(std::string_view upload_id) {
  std::lock_guard l(mu_);
  auto entries = read_locked();
  std::erase_if(entries, [&](const JournalEntry& e) { return e.upload_id == upload_id; });
  write_locked(entries);
}

std::vector<UploadJournal::Offer> UploadJournal::offers(HostFiles& files) {
  std::vector<JournalEntry> entries;
  {
    std::lock_guard l(mu_);
    entries = read_locked();
    write_locked(entries);  // the ones too old go for good
  }
  // Sorts the local copy after the lock is released; ordering by saved_ms puts the oldest entry
  // first.
  std::ranges::sort(entries, {}, &JournalEntry::saved_ms);
  std::vector<Offer> out;
  for (auto& e : entries) {
    Offer o{std::move(e), std::nullopt, {}};
    // Each entry has three outcomes. If its file cannot be identified it is "missing"; if the
    // identity differs from the recorded one it is "changed"; otherwise a new grant is taken and
    // its identity is compared once more.
    auto now = identity_of(o.entry.path);
    if (std::holds_alternative<FileError>(now)) {
      o.problem = "missing";
    } else if (std::get<FileIdentity>(now) != o.entry.identity) {
      o.problem = "changed";
    } else if (auto f = files.grant(o.entry.path); f && f->identity == o.entry.identity) {
      o.file = std::move(*f);
    } else {
      // A grant taken for a file that proved changed is released at once, so no token from this
      // call is left unused.
      if (f) files.release(f->token);
      o.problem = "changed";  // changed between the look and the grant
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace lexora
