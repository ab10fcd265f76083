/*
 * Decides downloads for one web context. handle_downloads attaches a Handler, shared by all
 * downloads of that context, to the download-started signal. on_started refuses anything but a
 * same-origin blob: URL of a granted page, and anything over the quotas, which reset whenever the
 * shown page commits a new load. Each accepted download carries a Job through decide-destination,
 * received-data, failed and finished. The file is written under a hidden temporary name and then
 * moved to a free final name. The page learns each outcome through a download:finished or
 * download:failed event.
 */
#include "shell/content/download_handler.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "shell/content/downloads.h"
#include "shell/content/scope.h"

namespace lexora {

namespace {

namespace fs = std::filesystem;

// Per-context state, freed through the destroy notify given in handle_downloads.
struct Handler {
  App& app;
  std::function<bool(std::string_view)> is_granted;
  DownloadLimits limits;
  int files = 0;                     // saved or being saved by the page load now shown
  std::uint64_t bytes = 0;           // received for them
  WebKitWebView* watched = nullptr;  // the view whose loads reset the quota
};

// What one accepted download carries from signal to signal.
struct Job {
  // Owned by its WebKitDownload through object data and deleted along with it.
  Handler* handler = nullptr;
  std::string url;  // what the page asked to save: the page matches the outcome to its request by it
  std::string suggested;
  std::string name;  // made safe
  fs::path dir;
  // Empty until a destination is chosen, which is why the failure paths test it before unlinking.
  fs::path temp;
  // Set once an outcome is reported, so a later signal for the same download reports nothing more.
  bool failed = false;
};

void emit_failed(App& app, const std::string& url, const std::string& file_name, const std::string& message) {
  app.emit("download:failed", {{"url", url}, {"file_name", file_name}, {"message", message}});
}

std::string random_tag() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  // The size minus one leaves out the terminating NUL, and the upper bound is exclusive, so the
  // indices run from 0 to 35.
  for (int i = 0; i < 10; ++i) s += kChars[g_random_int_range(0, sizeof kChars - 1)];
  return s;
}

// The name a refused download would have had, for the page's message.
std::string last_segment(const std::string& url) {
  auto end = url.find_first_of("?#");
  auto path = url.substr(0, end);
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(slash + 1);
}

Job* job_of(WebKitDownload* d) { return static_cast<Job*>(g_object_get_data(G_OBJECT(d), "lexora-job")); }

// Connected without user data; the Job comes from the download's object data. Returning TRUE makes
// WebKit use the destination set here.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Job* job = job_of(download);
  job->suggested = suggested ? suggested : "";
  job->name = safe_download_name(job->suggested);
  job->dir = download_folder();
  std::error_code ec;
  fs::create_directories(job->dir, ec);
  // `failed` is set before the cancel, so a failed signal that follows reports no second message.
  if (ec) {
    job->failed = true;
    emit_failed(job->handler->app, job->url, job->suggested, "cannot create the download folder " + job->dir.string() + ": " + ec.message());
    webkit_download_cancel(download);
    return TRUE;
  }
  // Written under a hidden temporary name; it gets its real name only once complete.
  job->temp = job->dir / ("." + job->name + "." + random_tag() + ".part");
  gchar* uri = g_filename_to_uri(job->temp.c_str(), nullptr, nullptr);
  // Overwrite is refused, so an existing file at the temporary path is never replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_received_data(WebKitDownload* download, guint64 length, gpointer data) {
  auto* job = static_cast<Job*>(data);
  Handler* h = job->handler;
  // The byte count covers every download of the page load, so the download that pushes the total
  // over the limit is the one cancelled. The message shows the limit shifted by 20: 104857600 >>
  // 20 gives 100 MiB.
  h->bytes += length;
  if (job->failed || h->bytes <= h->limits.max_bytes) return;
  job->failed = true;
  webkit_download_cancel(download);
  if (!job->temp.empty()) ::unlink(job->temp.c_str());
  emit_failed(job->handler->app, job->url, job->suggested,
              "this page's downloads exceed " + std::to_string(h->limits.max_bytes >> 20) + " MiB");
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->failed) return;  // already reported (and cancelled) by us
  job->failed = true;
  if (!job->temp.empty()) ::unlink(job->temp.c_str());
  emit_failed(job->handler->app, job->url, job->suggested, error ? error->message : "the download failed");
}

// Moves the complete temporary file to a free name in the folder. If the move fails, the temporary
// file is deleted and the error goes to the page.
void on_finished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->failed) return;
  std::string error;
  auto final_path = move_to_free_name(job->temp, job->dir, job->name, error);
  if (!final_path) {
    ::unlink(job->temp.c_str());
    return emit_failed(job->handler->app, job->url, job->suggested, error);
  }
  remember_saved_download(*final_path);
  job->handler->app.emit("download:finished", {{"url", job->url}, {"file_name", final_path->filename().string()}, {"path", final_path->string()}});
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* handler = static_cast<Handler*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  // Counters reset on WEBKIT_LOAD_COMMITTED, so the quotas apply to each page load. The signal is
  // connected once per newly seen view.
  if (view && handler->watched != view) {
    handler->watched = view;
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer h) {
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         static_cast<Handler*>(h)->files = 0;
                         static_cast<Handler*>(h)->bytes = 0;
                       }
                     }),
                     handler);
  }
  // A download with no URL or no page is refused as well. The message names the URL's origin, or
  // its first 64 characters when it has none.
  if (!uri || !page || !may_save_download(uri, page, handler->is_granted)) {
    const std::string url = uri ? uri : "";
    webkit_download_cancel(download);
    emit_failed(handler->app, url, last_segment(url), "downloads from " + origin_of(url).value_or(url.substr(0, 64)) + " are not allowed");
    return;
  }
  // The quota is checked before counting, so a refused download uses no slot. An accepted one
  // keeps its slot even if it later fails.
  if (handler->files >= handler->limits.max_files) {
    webkit_download_cancel(download);
    emit_failed(handler->app, uri, last_segment(uri),
                "this page has saved " + std::to_string(handler->limits.max_files) +
                    " files already; reload it to save more");
    return;
  }
  ++handler->files;
  auto* job = new Job{handler, uri, {}, {}, {}, {}, false};
  g_object_set_data_full(G_OBJECT(download), "lexora-job", job, [](gpointer p) { delete static_cast<Job*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), job);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
}

}  // namespace

bool may_save_download(std::string_view url, std::string_view page_url,
                       const std::function<bool(std::string_view origin)>& is_granted) {
  auto page_origin = origin_of(page_url);
  if (!page_origin || !is_granted(*page_origin)) return false;
  auto lower_starts = [&](std::string_view prefix) {
    return url.size() >= prefix.size() && g_ascii_strncasecmp(url.data(), prefix.data(), prefix.size()) == 0;
  };
  if (!lower_starts("blob:")) return false;
  auto blob_origin = origin_of(url.substr(5));
  return blob_origin && *blob_origin == *page_origin;
}

void handle_downloads(WebKitWebContext* context, App& app,
                      std::function<bool(std::string_view origin)> is_granted,
                      DownloadLimits limits) {
  // Lives as long as the signal connection; the destroy notify deletes it when the connection
  // goes.
  auto* handler = new Handler{app,    std::move(is_granted), limits, 0, 0,
                              nullptr};  // lives as long as the context
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_started), handler,
                        [](gpointer p, GClosure*) { delete static_cast<Handler*>(p); }, GConnectFlags{});
}

}  // namespace lexora
