/*
 * Answers the page's file commands and serves granted files to it over a custom URI scheme.
 * FileCommands::run dispatches by the name after the command prefix: "choose" shows a native
 * chooser and grants the picked paths through HostFiles, "md5" hashes a granted file on the
 * hashing_ worker, and the journal_ commands work on the upload journal on the journal_writes_
 * worker. Background work hands its result back through post_to_ui, so every `done` callback runs
 * on the UI thread. Running hashes are kept in running_, keyed by request id and guarded by mu_,
 * so that "cancel" and the destructor can flag them. serve_host_file looks up a token, checks the
 * requesting page's origin and answers with the whole file or a single byte range.
 */
#include "files/file_commands.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "lexora/profile.h"
#include "shell/facilities/facility_args.h"
#include "shell/content/scope.h"

namespace lexora {

namespace {

using json = nlohmann::json;

// The formats the import accepts, in either case (GTK's patterns are case-sensitive).
constexpr const char* kAudioExtensions[] = {"mp3", "m4a", "wav", "flac", "amr", "aac"};

// State carried from choose() to the dialog's response handler; it is heap-allocated there and
// deleted here.
struct ChooserCall {
  GtkFileChooserNative* dialog;
  std::shared_ptr<HostFiles> files;
  std::function<void(CommandResult)> done;
};

// Always calls done: a cancelled dialog yields an empty list. Paths that grant() refuses are
// dropped silently. The dialog reference created in choose() is released only after done has run.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  std::vector<HostFile> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* list = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = list; it; it = it->next) {
      gchar* path = g_file_get_path(G_FILE(it->data));  // local files only
      if (path) {
        if (auto f = call->files->grant(path)) chosen.push_back(std::move(*f));
      }
      g_free(path);
    }
    g_slist_free_full(list, g_object_unref);
  }
  call->done(CommandResult::ok(HostFiles::payload(chosen)));
  g_object_unref(call->dialog);
}

// Ends a scheme request with an empty text/plain body carrying only the status.
void finish_with(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

}  // namespace

// The journal file lives under the user data directory in a folder named after the package.
FileCommands::FileCommands(GtkApp& app, std::shared_ptr<HostFiles> files)
    : app_(app),
      files_(std::move(files)),
      journal_(std::make_shared<UploadJournal>(std::filesystem::path(g_get_user_data_dir()) /
                                                   profile::kPackageName /
                                                   "unfinished-uploads.json",
                                               kUploadKeptFor)) {}

// Only flags each running hash to stop; the workers themselves finish on their own threads.
FileCommands::~FileCommands() {
  std::lock_guard l(mu_);
  for (auto& [rid, cancel] : running_) cancel->store(true);
}

void FileCommands::run(std::string_view cmd, const json& args,
                       std::function<void(CommandResult)> done) {
  // A cmd shorter than the prefix yields an empty name, which matches no branch and ends in "not
  // allowed".
  const std::string_view name = cmd.substr(std::min(cmd.size(), kFileCommandPrefix.size()));
  // Any exception thrown while reading arguments or starting work becomes an error result instead
  // of escaping to the caller.
  try {
    if (name == "choose") return choose(args, std::move(done));
    if (name == "md5") return md5(args, std::move(done));
    if (name == "cancel") {
      const auto rid = arg::text(args, "rid");
      std::lock_guard l(mu_);
      // An unknown or already finished rid is still answered ok, so cancelling twice does no harm.
      if (auto it = running_.find(rid); it != running_.end()) it->second->store(true);
      return done(CommandResult::ok());
    }
    if (name == "release") {
      files_->release(arg::text(args, "token"));
      return done(CommandResult::ok());
    }
    if (name.starts_with("journal_")) {
      // The journal is a file written with fsync: off the UI thread.
      auto journal = journal_;
      auto files = files_;
      // Copies the shared pointers, the arguments and the name, because the string_view and args
      // belong to the caller and the work runs later on another thread.
      auto work = [journal, files, name = std::string(name), args]() -> CommandResult {
        if (name == "journal_put") {
          auto file = files->find(arg::text(args, "token"));
          if (!file) return CommandResult::error("the file is no longer available to this app");
          if (!args.contains("state") || !args["state"].is_object())
            return CommandResult::error("missing argument \"state\"");
          if (auto err = journal->put(*file, arg::text(args, "upload_id"), args["state"]))
            return CommandResult::error(*err);
          return CommandResult::ok();
        }
        if (name == "journal_drop") {
          journal->drop(arg::text(args, "upload_id"));
          return CommandResult::ok();
        }
        if (name == "journal_list") {
          json out = json::array();
          for (auto& o : journal->offers(*files)) {
            // "file" is null when the offer has no file, and "problem" is null when it is empty.
            json file = o.file ? HostFiles::payload({*o.file})[0] : json(nullptr);
            out.push_back({{"upload_id", o.entry.upload_id},
                           {"state", o.entry.state},
                           {"file", file},
                           {"problem", o.problem.empty() ? json(nullptr) : json(o.problem)}});
          }
          return CommandResult::ok(std::move(out));
        }
        return CommandResult::error("plugin:files|" + name + " not allowed");
      };
      // Exceptions from the work are caught on the worker, and only the finished result is moved
      // back to the UI thread for done.
      journal_writes_->post([work = std::move(work), done = std::move(done)]() mutable {
        CommandResult r = [&] {
          try {
            return work();
          } catch (const std::exception& e) {
            return CommandResult::error(e.what());
          }
        }();
        post_to_ui([r = std::move(r), done = std::move(done)] { done(r); });
      });
      return;
    }
    done(CommandResult::error(std::string(cmd) + " not allowed"));
  } catch (const std::exception& e) {
    done(CommandResult::error(e.what()));
  }
}

void FileCommands::choose(const json& args, std::function<void(CommandResult)> done) {
  // When "multiple" is absent, several files may be picked.
  const bool multiple = arg::optional_boolean(args, "multiple").value_or(true);
  GtkWidget* parent = app_.main_window();
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Import audio files", parent ? GTK_WINDOW(parent) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileFilter* audio = gtk_file_filter_new();
  gtk_file_filter_set_name(audio, "Audio (MP3, M4A, WAV, FLAC, AMR, AAC)");
  // Each extension is added in lower and upper case, e.g. "*.mp3" and "*.MP3"; a mixed case such
  // as "*.Mp3" matches neither.
  for (const char* ext : kAudioExtensions) {
    std::string lower = std::string("*.") + ext, upper = lower;
    std::ranges::transform(upper, upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    gtk_file_filter_add_pattern(audio, lower.c_str());
    gtk_file_filter_add_pattern(audio, upper.c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), audio);  // takes the filter
  // Ownership passes to on_chooser_response, which frees the call when the dialog answers.
  auto* call = new ChooserCall{dialog, files_, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void FileCommands::md5(const json& args, std::function<void(CommandResult)> done) {
  const auto token = arg::text(args, "token");
  const auto rid = arg::text(args, "rid");
  auto file = files_->find(token);
  if (!file)
    return done(
        CommandResult::error("the file is no longer available to this app; choose it again"));
  // The flag is registered under rid before the work is posted, so a "cancel" that arrives first
  // still reaches it. Reusing an rid replaces the earlier entry.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard l(mu_);
    running_[rid] = cancel;
  }
  hashing_->post([this, file = *file, rid, cancel, done = std::move(done)]() mutable {
    // Progress goes out when the position has moved at least 16 MiB (16 << 20 bytes) since the
    // last report, and always at the file's end. For a 40 MiB file, that is the first positions at
    // or past 16 and 32 MiB, then 40 MiB.
    std::uint64_t reported = 0;
    constexpr std::uint64_t kEvery = 16u << 20;
    auto result = md5_of(file, cancel.get(), [&](std::uint64_t at) {
      if (at - reported < kEvery && at != file.size) return;
      reported = at;
      app_.emit_to_pages(std::string(kMd5ProgressEvent),
                         json{{"rid", rid}, {"done", at}, {"total", file.size}});
    });
    {
      // Removed once the hash ends, so a later cancel for this rid finds nothing.
      std::lock_guard l(mu_);
      running_.erase(rid);
    }
    post_to_ui([result = std::move(result), done = std::move(done)] {
      if (const auto* hex = std::get_if<std::string>(&result))
        done(CommandResult::ok(*hex));
      else
        done(CommandResult::error(std::get<FileError>(result).message));
    });
  });
}

void serve_host_file(WebKitURISchemeRequest* request, const HostFiles& files,
                     std::string_view token) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  // Only pages whose origin equals profile::kPageOrigin may read granted files; a request without
  // a web view is refused as well.
  if (!page || origin_of(page) != profile::kPageOrigin)
    return finish_with(request, 403, "Forbidden");
  auto file = files.find(token);
  if (!file) return finish_with(request, 404, "Not Found");
  auto opened = OpenedFile::open(*file);
  if (std::holds_alternative<FileError>(opened)) return finish_with(request, 409, "Conflict");

  // One range at most ("bytes=a-b", "bytes=a-" or "bytes=-n"); anything else gets the whole file.
  std::uint64_t start = 0, end = file->size;  // [start, end)
  bool ranged = false;
  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = req_headers ? soup_message_headers_get_one(req_headers, "Range") : nullptr;
  if (range && std::string_view(range).starts_with("bytes=") &&
      std::string_view(range).find(',') == std::string_view::npos) {
    unsigned long long a = 0, b = 0;
    const char* spec = range + 6;
    // For a 5000-byte file, "bytes=0-99999" gives start 0 and end 5000 (b + 1 is clamped),
    // "bytes=100-" gives start 100 and end 5000, and "bytes=-500" gives start 4500 and end 5000.
    if (std::sscanf(spec, "%llu-%llu", &a, &b) == 2 && a <= b) {
      start = a;
      end = std::min<std::uint64_t>(b + 1, file->size);
      ranged = true;
    } else if (std::sscanf(spec, "%llu-", &a) == 1) {
      start = a;
      ranged = true;
    } else if (std::sscanf(spec, "-%llu", &b) == 1) {
      start = file->size - std::min<std::uint64_t>(b, file->size);
      ranged = true;
    }
    // A start at or past the end is refused, except for an empty file, which is answered with zero
    // bytes.
    if (ranged && start >= file->size && file->size > 0)
      return finish_with(request, 416, "Range Not Satisfiable");
  }
  const std::uint64_t length = end > start ? end - start : 0;
  GInputStream* stream = nullptr;
  // Ranges up to 1 MiB (1u << 20 bytes) are copied into memory; longer ones are streamed from the
  // file.
  constexpr std::uint64_t kInMemory = 1u << 20;
  if (length <= kInMemory) {
    // Small ranges (format sniffing, media headers) are read and checked here.
    std::string bytes(length, '\0');
    if (std::get<OpenedFile>(opened).read_exactly(bytes.data(), length, start)) {
      return finish_with(request, 409, "Conflict");
    }
    GBytes* b = g_bytes_new(bytes.data(), bytes.size());
    stream = g_memory_input_stream_new_from_bytes(b);
    g_bytes_unref(b);
  } else {
    // Larger ones stream from disk as the page reads them, never held whole here.
    GFile* gfile = g_file_new_for_path(file->path.c_str());
    GFileInputStream* in = g_file_read(gfile, nullptr, nullptr);
    g_object_unref(gfile);
    if (!in || !g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(start), G_SEEK_SET, nullptr,
                                nullptr)) {
      if (in) g_object_unref(in);
      return finish_with(request, 409, "Conflict");
    }
    end = file->size;  // a long range runs to the end of the file
    stream = G_INPUT_STREAM(in);
  }
  // The body length comes from the final start and end, so it matches the stream handed to the
  // response.
  const std::uint64_t sent = end > start ? end - start : 0;
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(sent));
  webkit_uri_scheme_response_set_status(response, ranged ? 206 : 200,
                                        ranged ? "Partial Content" : "OK");
  const std::string type = file->type.empty() ? "application/octet-stream" : file->type;
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Content-Length", std::to_string(sent).c_str());
  if (ranged) {
    // For "bytes=-500" on a 5000-byte file this reads "bytes 4500-4999/5000".
    const std::string cr = "bytes " + std::to_string(start) + "-" +
                           std::to_string(end > start ? end - 1 : start) + "/" +
                           std::to_string(file->size);
    soup_message_headers_append(headers, "Content-Range", cr.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace lexora
