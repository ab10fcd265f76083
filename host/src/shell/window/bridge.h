// The IPC bridge between pages and the host: the injected page API with its per-load key,
// commands through the script message handler (with reply), bulk bytes through the ipc
// scheme, events through the web view.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "files/file_commands.h"
#include "files/host_files.h"
#include "files/lanes.h"
#include "shell/content/http_bridge.h"
#include "shell/content/request_cancels.h"
#include "shell/facilities/facilities.h"
#include "shell/window/gtk_app.h"

namespace lexora {

extern const std::string_view kBridgeScript;  // the page API, with placeholders for key and IPC base

// The page API text for one load.
std::string bridge_script_for(std::string_view key, std::string_view ipc_base);

class Bridge;

// One HTTP-bridge request in flight through the ipc scheme.
struct TransferJob {
  WebKitURISchemeRequest* request = nullptr;  // owned reference
  std::string origin;
  HttpRequest http;
  std::string rid;
  RequestCancels::Flag cancel = std::make_shared<std::atomic<bool>>(false);
  Bridge* bridge = nullptr;
  GInputStream* source = nullptr;  // the page's request body, read straight into http.body
  nlohmann::json file_part;        // a held file's range to send inside that body, if any
  std::size_t filled = 0;
  TransferJob() = default;
  ~TransferJob();
  TransferJob(const TransferJob&) = delete;
  TransferJob& operator=(const TransferJob&) = delete;
};

class Bridge {
 public:
  Bridge(GtkApp& app, Facilities facilities, HttpBridge http,
         std::vector<std::string> granted_origins, std::string ipc_base);

  // HTTP-bridge requests one page may have running at once (bodies included, each up to the
  // request body limit); more are refused until some end.
  static constexpr std::size_t kMaxTransfers = 32;

  // Registers the message handler and the first page API on the view's content manager.
  void attach(WebKitWebView* view);
  // A main-frame load started: the next document gets a fresh key.
  void prepare_load();
  // A main-frame load committed: its key and origin become the ones that count.
  void commit_load(const char* uri);

  [[nodiscard]] std::string pending_script_hash() const;  // CSP hash of the next document's page API
  [[nodiscard]] bool is_granted(std::string_view origin) const;
  [[nodiscard]] const std::vector<std::string>& granted_origins() const { return granted_; }
  [[nodiscard]] const std::string& committed_origin() const { return active_origin_; }

  // Delivers an event to the page (UI thread).
  void dispatch_event(const std::string& name, const nlohmann::json& payload);

  // The ipc:// scheme (UI thread).
  void handle_ipc(WebKitURISchemeRequest* request);

  // Files the user handed to the host (dialog, drops), which pages name by token.
  [[nodiscard]] HostFiles& host_files() const { return *files_; }

 private:
  static gboolean on_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void install_script();
  void start_transfer(TransferJob* job);
  void read_body(TransferJob* job);
  void end_transfer(TransferJob* job, int status, const std::string& body);  // UI thread; frees job

  GtkApp& app_;
  Facilities facilities_;
  std::shared_ptr<const HttpBridge> http_;
  std::vector<std::string> granted_;
  std::string ipc_base_;
  WebKitWebView* view_ = nullptr;
  std::string pending_key_;
  std::string active_key_;
  std::string active_origin_;
  RequestCancels cancels_;
  std::size_t transfers_running_ = 0;  // UI thread
  // API calls and file parts in lanes of their own; parts get 4 threads (the page sends at most
  // three per file at a time).
  std::shared_ptr<TransferLanes> lanes_ = std::make_shared<TransferLanes>(8, 4);
  std::shared_ptr<HostFiles> files_ = std::make_shared<HostFiles>();
  std::unique_ptr<FileCommands> file_commands_;
};

}  // namespace lexora
