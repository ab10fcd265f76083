// Unfinished uploads of files the host holds, kept in the data folder so that an upload cut off by
// quitting the app can go on after a restart from the parts the server already confirmed. The
// host keeps the file's path and identity beside the page's own state of the upload; the page
// never learns the path, and gets a fresh token only while the file is unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/host_files.h"

namespace lexora {

struct JournalEntry {
  std::string upload_id;
  nlohmann::json state;  // the page's: key, part size, confirmed parts, record key, languages…
  std::filesystem::path path;
  FileIdentity identity;
  std::int64_t saved_ms = 0;
};

class UploadJournal {
 public:
  // `max_age`: how long the service keeps an unfinished upload; older entries are dropped.
  UploadJournal(std::filesystem::path file, std::chrono::milliseconds max_age);

  // Records (or updates) the upload of a granted file; the file's identity is the grant's.
  std::optional<std::string> put(const HostFile& file, std::string upload_id, nlohmann::json state);
  void drop(std::string_view upload_id);

  struct Offer {
    JournalEntry entry;
    std::optional<HostFile> file;  // granted again, when unchanged
    std::string problem;           // why not: "changed" or "missing"
  };
  // Every entry young enough, oldest first, each checked against its file now.
  std::vector<Offer> offers(HostFiles& files);

 private:
  std::vector<JournalEntry> read_locked();
  std::optional<std::string> write_locked(const std::vector<JournalEntry>& entries);

  std::filesystem::path file_;
  std::chrono::milliseconds max_age_;
  std::mutex mu_;
};

}  // namespace lexora
