// The page commands over granted files ("plugin:files|…"), for the host's own page only:
//   choose  {multiple?}    -> [{token, name, size, type, lastModified}] from the native file dialog
//   md5     {token, rid}   -> 32 hex digits; "file-md5-progress" {rid, done, total} while it runs
//   cancel  {rid}          -> stops that digest
//   release {token}        -> forgets the grant
//   journal_put {token, upload_id, state} / journal_drop {upload_id}: the unfinished uploads
//   journal_list           -> [{upload_id, state, file: {token, …} or null, problem}] after a
//   restart
// Parts are sent through the HTTP bridge with a file range (see part_body.h), and the page scheme
// serves byte ranges of a granted file under kHostFilePathPrefix (serve_host_file).
//
// Lanes: digests run on their own threads here, and parts on the bridge's upload threads, so the
// bridge's API lane (record list, polling, chat, highlights) never waits behind either.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "files/host_files.h"
#include "files/upload_journal.h"
#include "lib/app.h"
#include "shell/window/gtk_app.h"
#include "shell/content/http_bridge.h"

namespace lexora {

inline constexpr std::string_view kFileCommandPrefix = "plugin:files|";
inline constexpr std::string_view kMd5ProgressEvent = "file-md5-progress";

class FileCommands {
 public:
  // How long the service keeps an unfinished upload: journal entries older than that are dropped.
  static constexpr std::chrono::hours kUploadKeptFor{24 * 7};

  FileCommands(GtkApp& app, std::shared_ptr<HostFiles> files);
  ~FileCommands();  // stops running digests, so quitting does not wait for them
  FileCommands(const FileCommands&) = delete;
  FileCommands& operator=(const FileCommands&) = delete;

  // Runs a command (UI thread); `done` is called once, on the UI thread.
  void run(std::string_view cmd, const nlohmann::json& args,
           std::function<void(CommandResult)> done);

 private:
  void choose(const nlohmann::json& args, std::function<void(CommandResult)> done);
  void md5(const nlohmann::json& args, std::function<void(CommandResult)> done);

  GtkApp& app_;
  std::shared_ptr<HostFiles> files_;
  std::shared_ptr<UploadJournal> journal_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> running_;  // rid -> cancel
  // Declared last, so joined before the members above, which their work uses.
  std::unique_ptr<TransferPool> hashing_ = std::make_unique<TransferPool>(2);
  // One thread, so the journal's writes land in the order the page sent them: a write of an
  // entry that overtook its drop would bring a finished upload back after a restart.
  std::unique_ptr<TransferPool> journal_writes_ = std::make_unique<TransferPool>(1);
};

// Answers a page-scheme request for a granted file: the whole file, or the one byte range its
// Range header asks for (206). Only the host's own page may read, and only while the file is
// still the one granted.
void serve_host_file(WebKitURISchemeRequest* request, const HostFiles& files,
                     std::string_view token);

}  // namespace lexora
