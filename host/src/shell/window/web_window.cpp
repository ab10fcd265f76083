#include "shell/window/web_window.h"

#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "lexora/profile.h"
#include "shell/content/media_guard.h"
#include "shell/content/navigation.h"
#include "shell/content/scope.h"
#include "shell/facilities/facilities.h"
#include "shell/window/tray.h"

namespace lexora {

namespace {

// Hardware acceleration only helps with a GPU behind the display; a virtual X server (Xvfb)
// has no DRI, and compositing there costs CPU for nothing.
bool display_has_gpu() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return true;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int op = 0, ev = 0, err = 0;
  return XQueryExtension(x, "DRI3", &op, &ev, &err) || XQueryExtension(x, "DRI2", &op, &ev, &err);
}

std::string random_nonce() {
  guint8 bytes[16];
  for (auto& b : bytes) b = static_cast<guint8>(g_random_int_range(0, 256));
  gchar* b64 = g_base64_encode(bytes, sizeof bytes);
  std::string out(b64);
  g_free(b64);
  return out;
}

// GTK knows the source widget only of drags this process started: a page's own drag (whose
// text/uri-list the page wrote itself) must not pass for a file from another application.
bool from_another_application(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr;
}

GdkPixbuf* transparent_icon() {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
  gdk_pixbuf_fill(p, 0x00000000);
  return p;
}

}  // namespace

WebWindow::WebWindow(GtkApp& app, Bridge& bridge, PageTable pages, CspSources csp, WindowOptions options)
    : app_(app), bridge_(bridge), pages_(pages), csp_(std::move(csp)), options_(std::move(options)) {
  start_origin_ = origin_of(options_.start_url).value_or("");

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.data_dir.c_str(), "base-cache-directory", options_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The microphone goes by the asking frame's origin, which only the web process knows.
  std::vector<std::string> capture_origins{std::string(profile::kPageOrigin)};
  for (auto o : profile::kGrantedOrigins) capture_origins.emplace_back(o);
  capture_guarded_ = install_media_guard(context_, options_.extension_dir, capture_origins);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  const std::string page_scheme(profile::kPageScheme);
  const std::string ipc_scheme(profile::kIpcScheme);
  for (const auto& scheme : {page_scheme, ipc_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  webkit_web_context_register_uri_scheme(context_, page_scheme.c_str(), on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, ipc_scheme.c_str(), on_ipc_request, this, nullptr);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // Real-time audio must start without a gesture (the live session starts from code).
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                       "website-policies", policies, "is-controlled-by-automation",
                                       options_.automation, nullptr));
  g_object_unref(ucm);
  g_object_unref(policies);
  if (!view_) throw std::runtime_error("cannot create the web view");

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  if (options_.mock_capture) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, FALSE);  // a restored page would hold a stale key
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The inspector shows the console, where pages may have logged credentials: developers only.
  webkit_settings_set_enable_developer_extras(settings, options_.inspector ? TRUE : FALSE);
  if (!display_has_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Painted in software, every frame of a turning spinner is painted, sent and drawn again: a
    // 14 px spinner alone cost about 7 % of a core in the web process and 5 % in the host. In
    // twelve steps a second it costs a third of that; the pages read this value.
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        ":root { --lexora-spin-timing: steps(12); }", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view_), sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  if (options_.automation) {
    // The driver ends a session by closing the view: the process ends with it.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](GtkApp* a) { a->exit(0); }), &app_);
  }
  bridge_.attach(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  // Before the view's own handlers, which still run: the page sees the drag as before.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) throw std::runtime_error("cannot create the main window");
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  GdkGeometry geometry{};
  geometry.min_width = options_.min_width;
  geometry.min_height = options_.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_widget_set_name(window_, "main");
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  connect_quit_shortcut(app_, window_);
  app_.set_main_window(window_);

  webkit_web_view_load_uri(view_, options_.start_url.c_str());
  gtk_widget_show_all(window_);
}

void WebWindow::clear_title_bar_icon() {
  GdkPixbuf* icon = transparent_icon();
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  g_object_unref(icon);
}

bool WebWindow::main_frame_may_show(std::string_view url) const {
  return lexora::main_frame_may_show(
      url, {std::string(profile::kPageOrigin), start_origin_, bridge_.granted_origins(),
            std::string(profile::kDevServerOrigin)});
}

void WebWindow::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WebWindow*>(self)->serve_page(request);
}

void WebWindow::serve_page(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (auto token = host_file_token(path ? path : "")) return serve_host_file(request, bridge_.host_files(), *token);
  const PageEntry* entry = pages_.lookup(path ? path : "/");
  std::shared_ptr<const std::string> body;
  if (entry) body = pages_.body(*entry);
  if (!body) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page not found in this build");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::string type = content_type_for(entry->path, *body);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // WebKit takes the type from the header map once one is set.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (type.starts_with("text/html")) {
    std::vector<std::string> global{bridge_.pending_script_hash()};
    std::vector<std::string> nonces{random_nonce()};
    auto csp = build_csp(csp_, entry->script_hashes, global, nonces);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  // The stream reads the kept bytes in place; it holds a reference until it is done.
  auto* owned = new std::shared_ptr<const std::string>(body);
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void WebWindow::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                      guint, gpointer self_ptr) {
  // The view asks for every type it knows while the drag moves over it; the file list is kept
  // for the drop of the same drag.
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (!from_another_application(context)) return;
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
  const bool uri_list = target && std::string_view(target) == "text/uri-list";
  g_free(target);
  if (!uri_list) return;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  g_set_object(&self->drag_, context);
  self->drag_uris_.assign(bytes ? reinterpret_cast<const char*>(bytes) : "", bytes && length > 0 ? length : 0);
  if (self->drop_pending_ == context) {
    g_clear_object(&self->drop_pending_);
    self->take_drop(self->drag_uris_);
  }
}

gboolean WebWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (!from_another_application(context)) return FALSE;  // the page's own drag: the page's business
  if (self->drag_ == context) {
    g_clear_object(&self->drag_);
    self->take_drop(std::exchange(self->drag_uris_, {}));
  } else {
    g_set_object(&self->drop_pending_, context);  // the file list is still on its way
  }
  return FALSE;  // the view handles the drop as well
}

void WebWindow::take_drop(const std::string& uri_list) {
  // Only our own page is told about dropped files (and only it can read them).
  if (bridge_.committed_origin() != profile::kPageOrigin) return;
  auto files = bridge_.host_files().grant_uri_list(uri_list);
  if (!files.empty()) bridge_.dispatch_event("file-drop", HostFiles::payload(files));
}

void WebWindow::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WebWindow*>(self)->bridge_.handle_ipc(request);
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The main frame stays on our own, the start and the granted origins: a main-frame
    // document from anywhere else is refused when it arrives (sub-frames are not concerned,
    // and only a response tells main frame from sub-frame).
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Responses the view cannot show become downloads and leave the page where it is.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        webkit_response_policy_decision_is_mime_type_supported(response)) {
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!uri || !self->main_frame_may_show(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const bool modifier = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  const bool primary = webkit_navigation_action_get_mouse_button(action) == 1;

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window ever; a link clicked towards a new window goes to the system handler.
    if (clicked && (primary || modifier) && is_openable_link(uri)) open_with_system(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (clicked && modifier && is_openable_link(uri)) {
    open_with_system(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto scheme_end = uri.find(':');
  std::string scheme = scheme_end == std::string::npos ? "" : uri.substr(0, scheme_end);
  if (scheme == "mailto" || scheme == "tel") {
    if (clicked) open_with_system(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->bridge_.prepare_load();
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (uri && !self->main_frame_may_show(uri)) {
        webkit_web_view_load_uri(view, self->options_.start_url.c_str());
        return;
      }
      self->bridge_.commit_load(uri);
      break;
    case WEBKIT_LOAD_FINISHED:
      if (self->options_.report_load) {
        self->options_.report_load = false;
        std::fprintf(stderr, "[lexora] first load finished\n");
        std::fflush(stderr);
      }
      break;
  }
}

gboolean WebWindow::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self_ptr) {
  // WebKitGTK's request does not say which frame asked: the top page must be granted here,
  // and frames of other origins have no capture API (media_guard).
  auto* self = static_cast<WebWindow*>(self_ptr);
  const char* uri = webkit_web_view_get_uri(view);
  auto origin = uri ? origin_of(uri) : std::nullopt;
  const bool granted = origin && self->bridge_.is_granted(*origin);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Audio capture only (the microphone of the live session), and only for granted origins.
    const bool audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                            !webkit_user_media_permission_is_for_video_device(media) &&
                            !webkit_user_media_permission_is_for_display_device(media);
    if (granted && audio_only && self->capture_guarded_) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    if (granted) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean WebWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  // Closing never ends the process: it lives on in the tray (or minimised, without a tray).
  close_main_window(static_cast<WebWindow*>(self)->app_, widget);
  return TRUE;
}

gboolean WebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer self) {
  add_quit_to_context_menu(static_cast<WebWindow*>(self)->app_, menu);
  return FALSE;
}

gboolean WebWindow::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) {
  // The dialog facility is not granted to pages: alert and confirm show nothing (confirm is
  // false). A page that asks before it is left (a reload from the context menu while files upload
  // or a session records) gets the host's own question, never the page's text; a driven session
  // has nobody to answer and always leaves.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gboolean leave = TRUE;
    if (!webkit_web_view_is_controlled_by_automation(view)) {
      GtkWidget* ask = gtk_message_dialog_new(
          GTK_WINDOW(static_cast<WebWindow*>(self)->window_),
          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_WARNING,
          GTK_BUTTONS_NONE, "%s", "Leave this page?");
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(ask), "%s",
                                               "Work in progress on this page (uploads, a recording) will be lost.");
      gtk_dialog_add_buttons(GTK_DIALOG(ask), "Stay", GTK_RESPONSE_CANCEL, "Leave", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
      leave = gtk_dialog_run(GTK_DIALOG(ask)) == GTK_RESPONSE_ACCEPT ? TRUE : FALSE;
      gtk_widget_destroy(ask);
    }
    webkit_script_dialog_confirm_set_confirmed(dialog, leave);
  } else if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  }
  return TRUE;
}

void WebWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(profile::kProductName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* WebWindow::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  // The driver takes over the one main view.
  return static_cast<WebWindow*>(self)->view_;
}

}  // namespace lexora
