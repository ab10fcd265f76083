/*
 * Connects a web view to the host's commands through two channels. Script messages carry a JSON
 * command and the page's key. on_message checks the key and runs a host command or a "plugin:"
 * facility, synchronously, on a worker or through FileCommands, then answers with a JSON string.
 * HTTP-bridge transfers instead arrive as POSTs on a custom URI scheme. handle_ipc checks the
 * origin and key, parses the X-Lexora-Meta description and reads the body asynchronously into a
 * TransferJob. The fetch then runs on a lane, and the answer is a framed binary response. Each
 * load gets a fresh key: prepare_load installs a script carrying a pending key, and commit_load
 * makes that key active.
 */
#include "shell/window/bridge.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "files/part_body.h"
#include "lexora/profile.h"
#include "shell/content/pages.h"
#include "shell/content/scope.h"
#include "shell/window/bridge_message.h"

namespace lexora {

namespace {

// The name the injected script posts to. attach also uses it as the signal detail.
constexpr const char* kHandlerName = "lexora";

// What a stated request body size reserves before any of it has arrived.
constexpr std::size_t kUpfrontBodyBytes = 4u << 20;

// Produces 24 random bytes as 48 lowercase hex characters. When /dev/urandom cannot be read in
// full, the GRand bytes are used alone.
std::string random_key() {
  guint8 bytes[24];
  for (auto& b : bytes) b = static_cast<guint8>(g_random_int_range(0, 256));
  // GRand is not a CSPRNG; mix in the kernel's randomness when it is there.
  if (FILE* f = std::fopen("/dev/urandom", "rb")) {
    guint8 extra[sizeof bytes];
    if (std::fread(extra, 1, sizeof extra, f) == sizeof extra) {
      for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] ^= extra[i];
    }
    std::fclose(f);
  }
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Searching resumes after the inserted text, so a replacement containing `from` is not replaced
// again and the loop ends.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Replies to a script message with {"ok": value} or {"err": text}; binary results (pixels) as
// {"bytes": base64} rather than a JSON list of numbers (a typed array does not survive the trip
// back to the web process).
void reply_with(WebKitScriptMessageReply* reply, JSCContext* ctx, const CommandResult& result) {
  // Only a successful binary value takes the base64 path. Errors and other values go through the
  // JSON branch below.
  if (result.is_ok() && result.value().is_binary()) {
    const auto& bytes = result.value().get_binary();
    gchar* b64 = g_base64_encode(bytes.data(), bytes.size());
    const std::string text = nlohmann::json{{"bytes", b64}}.dump();
    g_free(b64);
    JSCValue* v = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return;
  }
  nlohmann::json body = result.is_ok() ? nlohmann::json{{"ok", result.value()}}
                                       : nlohmann::json{{"err", result.error_text()}};
  // The replace handler substitutes invalid UTF-8 in strings instead of letting dump throw.
  auto text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  JSCValue* v = jsc_value_new_string(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// Holds its own references to the reply and the JS context, so a command that finishes later can
// still answer. Copying is deleted so the references are dropped exactly once. The shared_ptr lets
// the worker and UI closures share one instance.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

// Builds a complete response from an in-memory body. CORS headers are added only when an origin is
// given, which the 403 for a refused origin omits.
void finish_ipc(WebKitURISchemeRequest* request, int status, const std::string& origin,
                std::string body, const char* content_type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  if (!origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                                "X-Lexora-Key, X-Lexora-Meta, Content-Type");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  // Drops the references this function took when creating the response, stream and bytes.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void fail_ipc(WebKitURISchemeRequest* request, int status, const std::string& origin,
              const std::string& text) {
  finish_ipc(request, status, origin, text, "text/plain; charset=utf-8");
}

// Throws a JSON exception on malformed text or a missing url, which handle_ipc maps to 400. It
// throws length_error when the stated size exceeds max_body, which maps to 413. A string rid is
// written into rid_holder[0].
HttpRequest parse_fetch_meta(const std::string& meta_text, std::string rid_holder[1],
                             std::size_t max_body) {
  auto meta = nlohmann::json::parse(meta_text);
  HttpRequest r;
  r.url = meta.at("url").get<std::string>();
  r.method = meta.value("method", std::string("GET"));
  for (const auto& h : meta.value("headers", nlohmann::json::array())) {
    r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
  }
  if (meta.contains("rid") && meta["rid"].is_string())
    rid_holder[0] = meta["rid"].get<std::string>();
  // The page states the body's size so it is read into one buffer of the right size; only a
  // first part is set aside before the bytes really arrive.
  if (meta.contains("size") && meta["size"].is_number_unsigned()) {
    auto size = meta["size"].get<std::size_t>();
    if (size > max_body)
      throw std::length_error("request body too large (limit " + std::to_string(max_body) +
                              " bytes)");
    // A stated 10 MiB body reserves only 4 MiB now; read_body grows the buffer as bytes arrive.
    r.body.reserve(std::min<std::size_t>(size, kUpfrontBodyBytes));
  }
  return r;
}

// [4-byte big-endian length of the JSON head][head][body bytes]
std::string frame_response(const HttpResponse& r) {
  // Repeated names are joined with ", " into one value, because a JSON object holds each name
  // once. For example, two set-cookie lines become "a=1, b=2".
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : r.headers) {
    if (headers.contains(name))
      headers[name] = headers[name].get<std::string>() + ", " + value;
    else
      headers[name] = value;
  }
  nlohmann::json head{
      {"status", r.status}, {"statusText", r.status_text}, {"url", r.url}, {"headers", headers}};
  auto text = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  // The head length goes out as four big-endian bytes, so the reader can split head from body. For
  // example, a 300-byte head gives 00 00 01 2C.
  auto n = static_cast<std::uint32_t>(text.size());
  out += static_cast<char>((n >> 24) & 0xFF);
  out += static_cast<char>((n >> 16) & 0xFF);
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
  out += text;
  out += r.body;
  return out;
}

}  // namespace

// pending_script_hash hashes this same text, so the script and its hash must be built from the
// same key and base.
std::string bridge_script_for(std::string_view key, std::string_view ipc_base) {
  std::string s(kBridgeScript);
  replace_all(s, "@LEXORA_KEY@", key);
  replace_all(s, "@LEXORA_IPC@", ipc_base);
  return s;
}

// Starts with a pending key and an empty active key, so every message and IPC request is refused
// until the first commit_load.
Bridge::Bridge(GtkApp& app, Facilities facilities, HttpBridge http,
               std::vector<std::string> granted_origins, std::string ipc_base)
    : app_(app),
      facilities_(std::move(facilities)),
      http_(std::make_shared<const HttpBridge>(std::move(http))),
      granted_(std::move(granted_origins)),
      ipc_base_(std::move(ipc_base)),
      pending_key_(random_key()),
      file_commands_(std::make_unique<FileCommands>(app, files_)) {}

// Registers the reply-capable handler, connects its signal and installs the script with the
// pending key. It also routes app events into the page. `this` is the signal's user data and is
// captured by the sink, so it must outlive both.
void Bridge::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName,
                                                                         nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::lexora", G_CALLBACK(on_message_cb),
                   this);
  install_script();
  app_.set_event_sink([this](const std::string& name, const nlohmann::json& payload) {
    dispatch_event(name, payload);
  });
}

// Removing every script first leaves only the current key's script in the manager. It is injected
// into the top frame only, which is why sub-frames never hold the key.
void Bridge::install_script() {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
  webkit_user_content_manager_remove_all_scripts(ucm);
  auto source = bridge_script_for(pending_key_, ipc_base_);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// A new key per navigation. The incoming page's script carries it, while the old page keeps
// working with the active key until the commit.
void Bridge::prepare_load() {
  pending_key_ = random_key();
  install_script();
}

// From here only the new key is accepted. Grants use the origin of uri, or an empty origin when
// uri is null or has none.
void Bridge::commit_load(const char* uri) {
  active_key_ = pending_key_;
  active_origin_ = uri ? origin_of(uri).value_or("") : "";
  // What the last page started or built ends with it: its transfers are cancelled, its
  // request ids forgotten, its images, menus and trays closed.
  cancels_.reset();
  // A capture of the computer's sound belongs to the page that started it: the new page does not
  // know of it, and a reload must never leave the computer recorded with no one listening.
  if (const Command* stop = app_.commands().find("stop_system_audio_capture")) stop->run(app_);
  // Lets the facilities drop their own per-page state.
  if (facilities_.page_changed) facilities_.page_changed();
}

// The hash of exactly what install_script injects for the pending key, so it matches only after
// the prepare_load for the same load.
std::string Bridge::pending_script_hash() const {
  return csp_hash(bridge_script_for(pending_key_, ipc_base_));
}

// An empty origin is never granted, even if the list holds an empty entry.
bool Bridge::is_granted(std::string_view origin) const {
  return !origin.empty() && std::ranges::find(granted_, origin) != granted_.end();
}

// Sends an event to the page's __dispatch. The name and the JSON text go in as function arguments,
// not spliced into the source, so their content cannot change the code that runs. Does nothing
// before attach.
void Bridge::dispatch_event(const std::string& name, const nlohmann::json& payload) {
  if (!view_) return;
  auto text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "e", "s", name.c_str());
  g_variant_dict_insert(&dict, "p", "s", text.c_str());
  static constexpr const char* kBody =
      "const api = window.__LEXORA__; if (api) api.__dispatch(e, JSON.parse(p));";
  webkit_web_view_call_async_javascript_function(view_, kBody, -1, g_variant_dict_end(&dict),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Returning TRUE tells WebKit the reply is answered by this handler, now or later.
gboolean Bridge::on_message_cb(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Bridge*>(self)->on_message(value, reply);
  return TRUE;
}

// Checks run in this order: message shape, key, the host's own commands, then "plugin:" facilities
// behind the origin grant. A refusal answers {"err": text} at once.
void Bridge::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(value);
  auto refuse = [&](const std::string& text) {
    reply_with(reply, ctx, CommandResult::error(text));
  };
  if (!jsc_value_is_string(value)) return refuse("malformed bridge message");
  gchar* raw = jsc_value_to_string(value);
  auto parsed = parse_bridge_message(raw ? std::string_view(raw) : std::string_view());
  g_free(raw);
  if (auto* error = std::get_if<std::string>(&parsed)) return refuse(*error);
  auto& msg = std::get<BridgeMessage>(parsed);
  // Sub-frames never get the key; a stale page (before the next commit) keeps its own.
  if (active_key_.empty() || msg.key != active_key_) return refuse("invalid bridge key");
  const std::string cmd = std::move(msg.cmd);
  const nlohmann::json args = std::move(msg.args);

  // Host commands need only the key, not an origin grant.
  if (const Command* c = app_.commands().find(cmd)) {
    if (c->kind == CommandKind::Sync) {
      CommandResult r = c->run(app_);
      return reply_with(reply, ctx, r);
    }
    // The result is posted back to the UI thread, where the reply is answered.
    auto pending = std::make_shared<PendingReply>(reply, ctx);
    run_on_worker([this, c, pending] {
      CommandResult r = c->run(app_);
      post_to_ui([pending, r = std::move(r)] { reply_with(pending->reply, pending->ctx, r); });
    });
    return;
  }

  // Anything other than a host command must be a "plugin:" facility, and the page's origin must be
  // granted.
  const bool facility = cmd.starts_with("plugin:");
  if (!facility) return refuse("unknown command: " + cmd);
  if (!is_granted(active_origin_)) {
    return refuse(cmd + " not allowed on origin " +
                  (active_origin_.empty() ? "(none)" : active_origin_));
  }
  // Answered ok whether or not the rid was given or running.
  if (cmd == "plugin:http|fetch_cancel") {
    std::string rid = args.is_object() && args.contains("rid") && args["rid"].is_string()
                          ? args["rid"].get<std::string>()
                          : "";
    if (!rid.empty()) cancels_.cancel(rid);
    return reply_with(reply, ctx, CommandResult::ok());
  }
  if (cmd.starts_with(kFileCommandPrefix)) {
    // Local files are for the host's own page only, not for the granted web sites.
    if (active_origin_ != profile::kPageOrigin)
      return refuse(cmd + " not allowed on origin " + active_origin_);
    // File commands answer through a callback that may run later, hence the pending reply.
    auto pending = std::make_shared<PendingReply>(reply, ctx);
    return file_commands_->run(
        cmd, args, [pending](CommandResult r) { reply_with(pending->reply, pending->ctx, r); });
  }
  auto it = facilities_.commands.find(cmd);
  if (it == facilities_.commands.end()) return refuse(cmd + " not allowed");
  // Facility commands follow the same sync or worker split as host commands, but run with the
  // message's args.
  if (it->second.kind == CommandKind::Sync) return reply_with(reply, ctx, it->second.run(args));
  auto pending = std::make_shared<PendingReply>(reply, ctx);
  run_on_worker([run = it->second.run, args, pending] {
    CommandResult r = run(args);
    post_to_ui([pending, r = std::move(r)] { reply_with(pending->reply, pending->ctx, r); });
  });
}

// Serves POST /http/fetch on the IPC scheme. It checks the origin, answers preflights, checks the
// key and parses the description. It then enforces the transfer cap and unique request ids, and
// reads the body before starting the transfer. Refusals use 403, 404, 400, 413, 409 or 503.
void Bridge::handle_ipc(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_h = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string origin = origin_h ? origin_h : "";
  const char* method_c = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = method_c ? method_c : "GET";
  // No CORS preflight protects a custom scheme: the origin is checked here, before anything.
  if (!is_granted(origin) || origin != active_origin_) {
    return fail_ipc(request, 403, "",
                    "origin not allowed: " + (origin.empty() ? std::string("(none)") : origin));
  }
  // A preflight is answered after the origin check but before the key check, since a preflight
  // carries no custom headers.
  if (method == "OPTIONS") return finish_ipc(request, 204, origin, "", "text/plain");
  const char* key = soup_message_headers_get_one(headers, "X-Lexora-Key");
  // As in on_message, an empty active key never matches.
  if (!key || active_key_.empty() || key != active_key_)
    return fail_ipc(request, 403, origin, "invalid bridge key");
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (method != "POST" || !path || std::strcmp(path, "/http/fetch") != 0) {
    return fail_ipc(request, 404, origin, "unknown ipc request");
  }
  const char* meta_h = soup_message_headers_get_one(headers, "X-Lexora-Meta");
  // The header is percent-encoded. Each branch of the try below frees the unescaped copy exactly
  // once.
  gchar* meta_c = meta_h ? g_uri_unescape_string(meta_h, nullptr) : nullptr;
  std::string rid;
  HttpRequest http_request;
  nlohmann::json file_part;
  try {
    if (!meta_c) throw std::invalid_argument("missing request description");
    std::string rid_holder[1];
    http_request = parse_fetch_meta(meta_c, rid_holder, http_->limits().max_request_body);
    rid = rid_holder[0];
    // The meta is parsed a second time only for the optional file part; null means a plain body.
    file_part = nlohmann::json::parse(meta_c).value("file", nlohmann::json(nullptr));
    if (!file_part.is_null() && origin != profile::kPageOrigin) {
      throw std::invalid_argument("file parts are for the app's own page");
    }
    g_free(meta_c);
  } catch (const std::length_error& e) {
    g_free(meta_c);
    return fail_ipc(request, 413, origin, e.what());
  } catch (const std::exception& e) {
    g_free(meta_c);
    return fail_ipc(request, 400, origin, std::string("malformed fetch request: ") + e.what());
  }

  // transfers_running_ counts jobs from their creation below until end_transfer, including jobs
  // still reading their body.
  if (transfers_running_ >= kMaxTransfers) {
    return fail_ipc(
        request, 503, origin,
        "too many HTTP-bridge requests at once (limit " + std::to_string(kMaxTransfers) + ")");
  }
  // Without a rid, the flag belongs to this job alone and nothing else can set it. With a rid,
  // cancels_ refuses a second running job under the same id.
  RequestCancels::Flag cancel = std::make_shared<std::atomic<bool>>(false);
  if (!rid.empty()) {
    auto started = cancels_.start(rid);
    if (!started)
      return fail_ipc(request, 409, origin, "a request with id " + rid + " is already running");
    cancel = *started;
  }
  // The job travels as a raw pointer through async reads, lanes and UI posts until end_transfer
  // deletes it. The counter is raised only after every refusal above.
  auto* job = new TransferJob;
  job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  job->origin = origin;
  job->http = std::move(http_request);
  job->rid = rid;
  job->bridge = this;
  job->file_part = std::move(file_part);
  job->cancel = std::move(cancel);
  ++transfers_running_;
  job->source = webkit_uri_scheme_request_get_http_body(request);
  // Without a body stream, the transfer starts at once with an empty body.
  if (!job->source) return start_transfer(job);
  read_body(job);
}

// Reads the body on the main loop without blocking it, straight into the request's buffer
// (the only copy the host makes), then the transfer runs on the transfer pool.
void Bridge::read_body(TransferJob* job) {
  auto& body = job->http.body;
  const std::size_t limit = http_->limits().max_request_body;
  // The buffer never grows past limit+1 bytes, so filling it completely shows the body is over the
  // limit.
  if (job->filled >= limit + 1) {
    return end_transfer(job, 413,
                        "request body too large (limit " + std::to_string(limit) + " bytes)");
  }
  // Grows when less than 64 KiB of space is left. It grows to at least capacity+1, which is the
  // reserved stated size plus one, and to at least double the filled part, but never past limit+1.
  // For example, with 100000 bytes filled it grows to at least 200000.
  if (body.size() - job->filled < 65536) {
    // Room for the stated size plus one byte, so the end is seen without growing again.
    std::size_t want =
        std::max(body.capacity() + 1, job->filled + std::max<std::size_t>(65536, job->filled));
    body.resize(std::min(want, limit + 1));
  }
  // Reads straight into the unused tail of body. Nothing resizes body while the read is pending,
  // because the next resize happens only in the next read_body call.
  g_input_stream_read_async(
      job->source, body.data() + job->filled, body.size() - job->filled, G_PRIORITY_DEFAULT,
      nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* j = static_cast<TransferJob*>(data);
        GError* err = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &err);
        // A read error ends the job with 400. Zero bytes means end of stream, so the buffer is cut
        // to the bytes read and the transfer starts.
        if (n < 0) {
          std::string text = std::string("cannot read the request body: ") +
                             (err ? err->message : "unknown error");
          if (err) g_error_free(err);
          return j->bridge->end_transfer(j, 400, text);
        }
        if (n == 0) {
          j->http.body.resize(j->filled);
          return j->bridge->start_transfer(j);
        }
        j->filled += static_cast<std::size_t>(n);
        j->bridge->read_body(j);
      },
      job);
}

}  // namespace lexora

namespace lexora {

// Drops the references taken in handle_ipc. source is null when the request had no body.
TransferJob::~TransferJob() {
  g_object_unref(request);
  if (source) g_object_unref(source);
}

// The HttpBridge's shared_ptr is copied into the closure so it stays alive while the fetch runs.
// For a file part, the received bytes are the part's head and tail, a body source streams the file
// between them, and the in-memory copy is released.
void Bridge::start_transfer(TransferJob* job) {
  auto http = http_;
  if (!job->file_part.is_null()) {
    // The page sent the part's head and tail; the bytes between them come from the file.
    auto body = part_body_from(*files_, job->file_part, job->http.body);
    if (auto* err = std::get_if<FileError>(&body)) return end_transfer(job, 409, err->message);
    job->http.body.clear();
    job->http.body.shrink_to_fit();
    job->http.source = std::get<std::shared_ptr<BodySource>>(body);
  }
  // File-part uploads and other requests are posted to separate lanes.
  lanes_->post(job->http.source ? Lane::Parts : Lane::Api, [job, http] {
    // The request is moved into fetch. Only job's other fields are used afterwards on the UI
    // thread.
    auto result = http->fetch(std::move(job->http), job->cancel.get());
    post_to_ui([job, result = std::move(result)] {
      // A fetch error becomes 502 with its text. Success becomes 200 with the framed head and
      // body.
      if (const auto* err = std::get_if<std::string>(&result)) {
        job->bridge->end_transfer(job, 502, *err);
      } else {
        job->bridge->end_transfer(job, 200, frame_response(std::get<HttpResponse>(result)));
      }
    });
  });
}

// Takes ownership and deletes the job on return. The counter and the rid are released before the
// answer is sent, so the page may reuse the rid at once. Only status 200 gets the binary content
// type.
void Bridge::end_transfer(TransferJob* job, int status, const std::string& body) {
  std::unique_ptr<TransferJob> owned(job);
  --transfers_running_;
  if (!job->rid.empty()) cancels_.finish(job->rid, job->cancel);
  if (status == 200)
    finish_ipc(job->request, 200, job->origin, body, "application/octet-stream");
  else
    fail_ipc(job->request, status, job->origin, body);
}

}  // namespace lexora
