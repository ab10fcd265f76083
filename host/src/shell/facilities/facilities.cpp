/*
 * Assembles every page-callable command into one table, grouped by family: application identity,
 * events, main-window reads and actions, the single web view, path arithmetic, page-built images,
 * menus and tray icons, and desktop services. Each handler passes through guarded, so any
 * std::exception thrown by an argument reader becomes an error result. Each also carries a
 * CommandKind, which is Async only for revealing an item in the file manager. Window and view
 * handlers resolve the main window and its child web view afresh on every call through MainWindow.
 * Images, menus and trays live in one shared Resources store that the returned Facilities can
 * clear.
 */
#include "shell/facilities/facilities.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "lexora/profile.h"
#include "lib/version.h"
#include "shell/facilities/facility_args.h"
#include "shell/facilities/images.h"
#include "shell/facilities/menu_tray.h"
#include "shell/facilities/resources.h"
#include "shell/facilities/reveal.h"

namespace lexora {

// The scheme is the text before the first colon, lower-cased in ASCII. "TEL:123" passes, and a
// string without a colon never does.
bool is_openable_link(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = g_ascii_tolower(c);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

CommandResult open_with_system(const std::string& url) {
  if (!is_openable_link(url)) return CommandResult::error("only http, https, mailto and tel links can be opened: " + url);
  GError* err = nullptr;
  // Only http, https, mailto and tel reach the desktop's default handler. A launch failure carries
  // GError's message, or "unknown error" when none was set.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "unknown error";
    g_clear_error(&err);
    return CommandResult::error("cannot open " + url + ": " + msg);
  }
  return CommandResult::ok();
}

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Wraps a handler so that a bad argument becomes the page's rejection.
FacilityCommand guarded(CommandKind kind, std::function<CommandResult(const json&)> fn) {
  // The handler is moved into the closure. A std::exception it throws, such as invalid_argument
  // from an arg:: reader or from base_directory, becomes CommandResult::error with its message.
  return {kind, [fn = std::move(fn)](const json& args) {
            try {
              return fn(args);
            } catch (const std::exception& e) {
              return CommandResult::error(e.what());
            }
          }};
}
// sync and async wrap the handler the same way and differ only in the CommandKind stored beside
// it.
FacilityCommand sync(std::function<CommandResult(const json&)> fn) { return guarded(CommandKind::Sync, std::move(fn)); }
FacilityCommand async(std::function<CommandResult(const json&)> fn) { return guarded(CommandKind::Async, std::move(fn)); }

// ---- application -------------------------------------------------------------------------

// How this executable was delivered: an AppImage announces itself; a build run from its tree
// (or copied by hand) has no bundle.
json bundle_type() {
  // Only a non-empty APPIMAGE variable counts; anything else answers JSON null.
  if (const char* a = std::getenv("APPIMAGE"); a && *a) return "appimage";
  return nullptr;
}

// The shell's framework is the system web view: its version is the one pages can act on.
std::string framework_version() {
  // Joined as "major.minor.micro" from WebKit's runtime version numbers.
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// ---- window and web view -----------------------------------------------------------------

json point(int x, int y) { return {{"x", x}, {"y", y}}; }
// point and size build the {"x","y"} and {"width","height"} objects that every position and size
// answer uses.
json size(int w, int h) { return {{"width", w}, {"height", h}}; }

bool state_flag(GtkWindow* w, GdkWindowState flag) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  // Gives false when the widget has no GdkWindow yet, as before it is realised, instead of reading
  // the state of a null window.
  return gw && (gdk_window_get_state(gw) & flag) != 0;
}

json monitor_json(GdkMonitor* m) {
  // A null monitor gives JSON null, which current_monitor and primary_monitor pass on. The name is
  // the monitor's model or null, and workArea is the usable part of the geometry.
  if (!m) return nullptr;
  GdkRectangle g{}, work{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? json(model) : json(nullptr)},
          {"position", point(g.x, g.y)},
          {"size", size(g.width, g.height)},
          {"workArea", {{"position", point(work.x, work.y)}, {"size", size(work.width, work.height)}}},
          {"scaleFactor", gdk_monitor_get_scale_factor(m)}};
}

GdkMonitor* primary_monitor(GdkDisplay* d) {
  // The result can still be null on a display with no monitors, and monitor_json then answers
  // null.
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  // A display without a designated primary (Xvfb, some X setups): its first monitor.
  return m ? m : gdk_display_get_monitor(d, 0);
}

std::string theme_of(GtkWidget* w) {
  GtkSettings* s = gtk_widget_get_settings(w);
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  // The theme counts as dark when the prefer-dark setting is on or the theme name ends in "-dark",
  // ":dark" or "-Dark". Matching is case-sensitive, so a name ending in "-DARK" reads as light.
  const bool dark = prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark") || theme.ends_with("-Dark");
  return dark ? "dark" : "light";
}

// ---- image resources -----------------------------------------------------------------------

std::shared_ptr<Image> image_from_rgba(const json& args) {
  auto w = arg::integer(args, "width"), h = arg::integer(args, "height");
  // Width and height must be positive and pass image_size_allowed before any pixel bytes are read.
  // rgba must then hold exactly width × height × 4 bytes, so a 2×3 image needs 24.
  if (w <= 0 || h <= 0 || !image_size_allowed(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) {
    throw std::invalid_argument("image size out of range");
  }
  // The byte read is capped at kMaxImagePixelBytes regardless of the stated size.
  auto rgba = arg::bytes(args, "rgba", kMaxImagePixelBytes);
  if (rgba.size() != static_cast<std::size_t>(w * h * 4)) throw std::invalid_argument("rgba holds width × height × 4 bytes");
  return std::make_shared<Image>(static_cast<int>(w), static_cast<int>(h), std::move(rgba));
}

// ---- path --------------------------------------------------------------------------------

fs::path home_dir() { return g_get_home_dir(); }

fs::path special_dir(GUserDirectory d, const char* fallback) {
  const char* v = g_get_user_special_dir(d);
  // Falls back to a folder under the home directory when GLib reports no such user directory or an
  // empty one, so a missing music directory becomes home/"Music".
  return v && *v ? fs::path(v) : home_dir() / fallback;
}

fs::path executable_dir() {
  std::error_code ec;
  // Reads the link to the running executable under /proc. On failure the answer is an empty path.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p.parent_path();
}

// The framework's base directories, by their numbers in its page API.
fs::path base_directory(std::int64_t id) {
  // Ids 1 to 23 map to directories, and some share a target: 4 and 5 are both the user data
  // directory, and 14 and 15 are both its package subfolder. Any other id throws, which guarded
  // reports as an error. app is the package name used as the per-application subfolder.
  const fs::path app(profile::kPackageName);
  switch (id) {
    case 1: return special_dir(G_USER_DIRECTORY_MUSIC, "Music");
    case 2: return g_get_user_cache_dir();
    case 3: return g_get_user_config_dir();
    case 4: return g_get_user_data_dir();
    case 5: return g_get_user_data_dir();
    case 6: return special_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
    case 7: return special_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
    case 8: return special_dir(G_USER_DIRECTORY_PICTURES, "Pictures");
    case 9: return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE, "Public");
    case 10: return special_dir(G_USER_DIRECTORY_VIDEOS, "Videos");
    case 11: return executable_dir();  // resources are compiled into the executable beside nothing else
    case 12: return g_get_tmp_dir();
    case 13: return fs::path(g_get_user_config_dir()) / app;
    case 14: return fs::path(g_get_user_data_dir()) / app;
    case 15: return fs::path(g_get_user_data_dir()) / app;
    case 16: return fs::path(g_get_user_cache_dir()) / app;
    case 17: return fs::path(g_get_user_data_dir()) / app / "logs";
    case 18: return special_dir(G_USER_DIRECTORY_DESKTOP, "Desktop");
    case 19: return home_dir() / ".local" / "bin";
    case 20: return fs::path(g_get_user_data_dir()) / "fonts";
    case 21: return home_dir();
    case 22: return g_get_user_runtime_dir();
    case 23: return special_dir(G_USER_DIRECTORY_TEMPLATES, "Templates");
    default: throw std::invalid_argument("unknown base directory " + std::to_string(id));
  }
}

std::string normalized(const fs::path& p) {
  // For example, "a/b/../c/" normalizes to "a/c/" and then loses its trailing slash to give "a/c".
  // "/" keeps its only slash, and an empty result becomes ".".
  auto n = p.lexically_normal().string();
  if (n.size() > 1 && n.ends_with('/')) n.pop_back();
  return n.empty() ? "." : n;
}

CommandResult path_resolve_directory(const json& args) {
  fs::path base = base_directory(arg::integer(args, "directory"));
  // A "path" that is not text is ignored. An absolute one replaces the base entirely, as
  // std::filesystem's /= does.
  if (args.contains("path") && args["path"].is_string()) base /= args["path"].get<std::string>();
  return CommandResult::ok(normalized(base));
}

CommandResult path_resolve(const json& args) {
  std::error_code ec;
  // Starts from the working directory, or from an empty path if it cannot be read. With parts "a",
  // "/b", "c" the result is "/b/c".
  fs::path p = fs::current_path(ec);
  for (const auto& part : arg::texts(args, "paths")) p /= part;  // an absolute part starts over
  return CommandResult::ok(normalized(p));
}

CommandResult path_join(const json& args) {
  // For example, "a", "/b", "c" join to "a/b/c" because the root of each later part is dropped.
  fs::path p;
  for (const auto& part : arg::texts(args, "paths")) {
    // Joining never starts over at a later absolute part, unlike resolving.
    if (p.empty()) p = part;
    else p /= fs::path(part).relative_path();
  }
  return CommandResult::ok(normalized(p));
}

CommandResult path_dirname(const json& args) {
  const fs::path p(arg::text(args, "path"));
  // The path is normalized first so a trailing slash does not leave an empty last component.
  // "/a/b/" gives "/a", while a bare "file" has no parent and is an error.
  auto parent = fs::path(normalized(p)).parent_path();
  if (parent.empty()) return CommandResult::error("the path has no parent: " + p.string());
  return CommandResult::ok(parent.string());
}

CommandResult path_extname(const json& args) {
  // The dot is dropped from the answer, so "x.tar.gz" gives "gz". A name such as ".profile" has no
  // extension in std::filesystem and is an error.
  auto ext = fs::path(normalized(fs::path(arg::text(args, "path")))).extension().string();
  if (ext.empty()) return CommandResult::error("the path has no extension");
  return CommandResult::ok(ext.substr(1));
}

CommandResult path_basename(const json& args) {
  auto name = fs::path(normalized(fs::path(arg::text(args, "path")))).filename().string();
  if (args.contains("ext") && args["ext"].is_string()) {
    const auto ext = args["ext"].get<std::string>();
    // The suffix is removed only when the name is longer than it. "b.txt" with ".txt" gives "b",
    // but a name that is exactly ".txt" stays as it is.
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
  }
  return CommandResult::ok(name);
}

// The main window and its one web view, looked up at call time (either may not exist yet).
struct MainWindow {
  // Held by reference, so the app must outlive every command that copied this MainWindow.
  GtkApp& app;
  [[nodiscard]] GtkWindow* window() const {
    GtkWidget* w = app.main_window();
    return w ? GTK_WINDOW(w) : nullptr;
  }
  [[nodiscard]] WebKitWebView* view() const {
    GtkWindow* w = window();
    // The view is the window's only child, and only when that child is a WebKitWebView; any other
    // child, or none, gives null.
    GtkWidget* child = w ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
  }
};

FacilityCommand answer(json v) {
  // The value is computed once, when the table is built, and the same JSON is answered on every
  // call whatever the arguments.
  return sync([v = std::move(v)](const json&) { return CommandResult::ok(v); });
}

GdkDisplay* display_of(GtkWindow* w) { return gtk_widget_get_display(GTK_WIDGET(w)); }

FacilityCommand on_window(MainWindow main, std::function<json(GtkWindow*)> fn) {
  return sync([main, fn = std::move(fn)](const json&) {
    GtkWindow* w = main.window();
    // The lookup happens per call, so a window created after the table still works and a missing
    // one yields an error.
    if (!w) return CommandResult::error("the main window does not exist");
    return CommandResult::ok(fn(w));
  });
}

FacilityCommand window_action(MainWindow main, void (*fn)(GtkWindow*)) {
  return on_window(main, [fn](GtkWindow* w) {
    // Each action answers JSON null after running.
    fn(w);
    return json(nullptr);
  });
}

FacilityCommand on_view(MainWindow main, std::function<CommandResult(WebKitWebView*)> fn) {
  return sync([main, fn = std::move(fn)](const json&) {
    WebKitWebView* v = main.view();
    // The view handler builds its own CommandResult, so it can refuse with an error of its own.
    if (!v) return CommandResult::error("the web view does not exist");
    return fn(v);
  });
}

// Application: what this build is; no application-level events to listen to.
FacilityTable application_commands() {
  // Every value here is fixed when the table is built, because answer captures it then.
  return {
      {"plugin:app|version", answer(std::string(running_version()))},
      {"plugin:app|name", answer(std::string(profile::kProductName))},
      {"plugin:app|identifier", answer(std::string(profile::kIdentifier))},
      {"plugin:app|bundle_type", answer(bundle_type())},
      {"plugin:app|framework_version", answer(framework_version())},
      // The desktop raises no application-level events; pages may still register for them.
      {"plugin:app|register_listener", sync([](const json& args) { arg::text(args, "event"); return CommandResult::ok(); })},
      {"plugin:app|remove_listener", sync([](const json& args) { arg::text(args, "event"); return CommandResult::ok(); })},
  };
}

// Events: listening needs the grant; emitting goes back to the pages' listeners.
FacilityTable event_commands(GtkApp& app) {
  // listen only checks that "event" is text and records nothing. unlisten answers null for any
  // arguments.
  return {
      {"plugin:event|listen", sync([](const json& args) { arg::text(args, "event"); return CommandResult::ok(); })},
      {"plugin:event|unlisten", answer(nullptr)},
      {"plugin:event|emit", sync([&app](const json& args) {
         // The payload defaults to null when it is absent.
         app.emit_to_pages(arg::text(args, "event"), args.value("payload", json(nullptr)));
         return CommandResult::ok();
       })},
      {"plugin:event|emit_to", sync([&app](const json& args) {
         // The target is a label or {kind, label}; the one window and its one web view are
         // both labelled "main", and "Any" targets reach them too.
         const json target = args.is_object() ? args.value("target", json(nullptr)) : json(nullptr);
         // A string target is itself the label. An object target supplies "label" and "kind", and
         // missing members read as empty.
         const std::string label = target.is_string() ? target.get<std::string>() : target.is_object() ? target.value("label", "") : "";
         const std::string kind = target.is_object() ? target.value("kind", "") : "";
         // Any other target is an error, including none at all when args is not an object.
         if (!target.is_string() && !target.is_object()) return CommandResult::error("missing argument \"target\"");
         // For example, "main" or {"kind":"Any"} emits to the pages, while "other" succeeds
         // without emitting anything.
         if (label != "main" && kind != "Any") return CommandResult::ok();
         app.emit_to_pages(arg::text(args, "event"), args.value("payload", json(nullptr)));
         return CommandResult::ok();
       })},
  };
}

// Window: the reads, and the operations pages are granted.
FacilityTable window_commands(MainWindow main) {
  // get_all_windows always answers ["main"], the only window.
  return {
      // Window: reads.
      {"plugin:window|get_all_windows", answer(json::array({"main"}))},
      {"plugin:window|title", on_window(main, [](GtkWindow* w) {
         const char* title = gtk_window_get_title(w);
         return json(title ? title : "");
       })},
      {"plugin:window|is_visible", on_window(main, [](GtkWindow* w) { return json(gtk_widget_get_visible(GTK_WIDGET(w)) != 0); })},
      {"plugin:window|is_focused", on_window(main, [](GtkWindow* w) { return json(gtk_window_is_active(w) != 0); })},
      {"plugin:window|is_maximized", on_window(main, [](GtkWindow* w) { return json(gtk_window_is_maximized(w) != 0); })},
      {"plugin:window|is_minimized", on_window(main, [](GtkWindow* w) { return json(state_flag(w, GDK_WINDOW_STATE_ICONIFIED)); })},
      {"plugin:window|is_fullscreen", on_window(main, [](GtkWindow* w) { return json(state_flag(w, GDK_WINDOW_STATE_FULLSCREEN)); })},
      {"plugin:window|is_always_on_top", on_window(main, [](GtkWindow* w) { return json(state_flag(w, GDK_WINDOW_STATE_ABOVE)); })},
      {"plugin:window|is_decorated", on_window(main, [](GtkWindow* w) { return json(gtk_window_get_decorated(w) != 0); })},
      {"plugin:window|is_resizable", on_window(main, [](GtkWindow* w) { return json(gtk_window_get_resizable(w) != 0); })},
      // GTK has no separate maximise switch: a resizable window can be maximised.
      {"plugin:window|is_maximizable", on_window(main, [](GtkWindow* w) { return json(gtk_window_get_resizable(w) != 0); })},
      {"plugin:window|is_minimizable", on_window(main, [](GtkWindow*) { return json(true); })},
      {"plugin:window|is_closable", on_window(main, [](GtkWindow* w) { return json(gtk_window_get_deletable(w) != 0); })},
      {"plugin:window|is_enabled", on_window(main, [](GtkWindow* w) { return json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != 0); })},
      {"plugin:window|inner_size", on_window(main, [](GtkWindow* w) {
         int width = 0, height = 0;
         gtk_window_get_size(w, &width, &height);
         return size(width, height);
       })},
      {"plugin:window|outer_size", on_window(main, [](GtkWindow* w) {
         GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
         GdkRectangle r{};
         // Frame extents include the window manager's decorations. Before the window is realised
         // the answer stays 0×0.
         if (gw) gdk_window_get_frame_extents(gw, &r);
         return size(r.width, r.height);
       })},
      {"plugin:window|inner_position", on_window(main, [](GtkWindow* w) {
         GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
         int x = 0, y = 0;
         // The origin is in root-window coordinates, and it stays 0,0 before the window is
         // realised.
         if (gw) gdk_window_get_origin(gw, &x, &y);
         return point(x, y);
       })},
      {"plugin:window|outer_position", on_window(main, [](GtkWindow* w) {
         int x = 0, y = 0;
         gtk_window_get_position(w, &x, &y);
         return point(x, y);
       })},
      {"plugin:window|scale_factor", on_window(main, [](GtkWindow* w) { return json(gtk_widget_get_scale_factor(GTK_WIDGET(w))); })},
      {"plugin:window|theme", on_window(main, [](GtkWindow* w) { return json(theme_of(GTK_WIDGET(w))); })},
      {"plugin:window|current_monitor", on_window(main, [](GtkWindow* w) {
         GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
         // Answers null when the window is not yet realised.
         return monitor_json(gw ? gdk_display_get_monitor_at_window(display_of(w), gw) : nullptr);
       })},
      {"plugin:window|primary_monitor", on_window(main, [](GtkWindow* w) { return monitor_json(primary_monitor(display_of(w))); })},
      {"plugin:window|available_monitors", on_window(main, [](GtkWindow* w) {
         json all = json::array();
         GdkDisplay* d = display_of(w);
         // Gives one entry per monitor, in GDK's index order.
         for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) all.push_back(monitor_json(gdk_display_get_monitor(d, i)));
         return all;
       })},
      {"plugin:window|monitor_from_point", sync([main](const json& args) {
         // A missing or non-number coordinate becomes NaN, which the next check turns into an
         // error.
         auto x = args.is_object() && args.contains("x") && args["x"].is_number() ? args["x"].get<double>() : std::nan("");
         auto y = args.is_object() && args.contains("y") && args["y"].is_number() ? args["y"].get<double>() : std::nan("");
         if (std::isnan(x) || std::isnan(y)) return CommandResult::error("missing number arguments \"x\" and \"y\"");
         GtkWindow* w = main.window();
         if (!w) return CommandResult::error("the main window does not exist");
         GdkDisplay* d = display_of(w);
         // The point's own monitor only: GDK answers the nearest one for points outside all.
         for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
           GdkRectangle g{};
           gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &g);
           // Rectangles are half-open: on a monitor at x 0 with width 1920, x 1920 falls outside
           // it and into whichever monitor starts there.
           if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) {
             return CommandResult::ok(monitor_json(gdk_display_get_monitor(d, i)));
           }
         }
         // A point outside every monitor answers null.
         return CommandResult::ok(nullptr);
       })},
      {"plugin:window|cursor_position", on_window(main, [](GtkWindow* w) {
         GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         int x = 0, y = 0;
         // Without a pointer device the answer is 0,0.
         if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
         return point(x, y);
       })},

      // Window: the granted operations.
      {"plugin:window|show", window_action(main, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); })},
      {"plugin:window|hide", window_action(main, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); })},
      // The close request does what the title-bar button does (hide, or minimise without a tray).
      {"plugin:window|close", window_action(main, [](GtkWindow* w) { gtk_window_close(w); })},
      {"plugin:window|minimize", window_action(main, [](GtkWindow* w) { gtk_window_iconify(w); })},
      {"plugin:window|unminimize", window_action(main, [](GtkWindow* w) { gtk_window_deiconify(w); })},
      {"plugin:window|toggle_maximize", window_action(main, [](GtkWindow* w) {
         // Chooses the operation from the current state, so two calls return the window to where
         // it was.
         if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
         else gtk_window_maximize(w);
       })},
      {"plugin:window|set_focus", window_action(main, [](GtkWindow* w) { gtk_window_present(w); })},
      {"plugin:window|start_dragging", window_action(main, [](GtkWindow* w) {
         GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         // No pointer means no drag, yet the command still answers success.
         if (!pointer) return;
         int x = 0, y = 0;
         gdk_device_get_position(pointer, nullptr, &x, &y);
         // Starts a move drag with button 1 at the pointer's screen position and the current time.
         gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
       })},

  };
}

// Web view: the one view, labelled "main".
FacilityTable webview_commands(MainWindow main) {
  return {
      {"plugin:webview|get_all_webviews", answer(json::array({{{"label", "main"}, {"windowLabel", "main"}}}))},
      {"plugin:webview|webview_position", on_view(main, [](WebKitWebView* v) {
         GtkAllocation a{};
         // The allocation is relative to the view's parent widget, here the window.
         gtk_widget_get_allocation(GTK_WIDGET(v), &a);
         return CommandResult::ok(point(a.x, a.y));
       })},
      {"plugin:webview|webview_size", on_view(main, [](WebKitWebView* v) {
         GtkAllocation a{};
         gtk_widget_get_allocation(GTK_WIDGET(v), &a);
         return CommandResult::ok(size(a.width, a.height));
       })},
      // Only when the host was started with the inspector switched on.
      {"plugin:webview|internal_toggle_devtools", on_view(main, [](WebKitWebView* v) {
         // Refused unless developer extras are enabled in the view's settings.
         if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v))) {
           return CommandResult::error("the developer tools are off (start the host with --inspector)");
         }
         WebKitWebInspector* inspector = webkit_web_view_get_inspector(v);
         // An open inspector has a web view of its own, so its presence decides between closing
         // and showing.
         if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
         else webkit_web_inspector_show(inspector);
         return CommandResult::ok();
       })},

  };
}

// Path: the page computes paths; nothing here touches the file system.
FacilityTable path_commands() {
  return {
      {"plugin:path|resolve_directory", sync(path_resolve_directory)},
      {"plugin:path|resolve", sync(path_resolve)},
      {"plugin:path|normalize", sync([](const json& args) { return CommandResult::ok(normalized(arg::text(args, "path"))); })},
      {"plugin:path|join", sync(path_join)},
      {"plugin:path|dirname", sync(path_dirname)},
      {"plugin:path|extname", sync(path_extname)},
      {"plugin:path|basename", sync(path_basename)},
      {"plugin:path|is_absolute", sync([](const json& args) { return CommandResult::ok(fs::path(arg::text(args, "path")).is_absolute()); })},

  };
}

// Images, menus and tray icons a page builds, each held under a resource id.
FacilityTable resource_commands(GtkApp& app, const std::shared_ptr<Resources>& resources) {
  // One PageMenus object is shared by every menu and tray command. menu binds one of its member
  // functions into a guarded handler.
  auto menus = std::make_shared<PageMenus>(app, resources);
  auto menu = [menus](CommandResult (PageMenus::*fn)(const json&)) {
    return sync([menus, fn](const json& args) { return ((*menus).*fn)(args); });
  };
  return {
      // Image and resources: images built in memory, read back, closed by id (menus and trays too).
      {"plugin:image|new", sync([resources](const json& args) { return CommandResult::ok(resources->add(image_from_rgba(args))); })},
      {"plugin:image|from_bytes", sync([resources](const json& args) {
         // Encoded input is capped at kMaxEncodedImageBytes before decode_image runs, and the
         // decoded image is added to the shared store.
         return CommandResult::ok(resources->add(decode_image(arg::bytes(args, "bytes", kMaxEncodedImageBytes))));
       })},
      {"plugin:image|size", sync([resources](const json& args) {
         // Both image reads look the image up by "rid" in the shared store.
         auto image = resources->get<Image>(arg::integer(args, "rid"), "an image");
         return CommandResult::ok(size(image->width, image->height));
       })},
      {"plugin:image|rgba", sync([resources](const json& args) {
         auto image = resources->get<Image>(arg::integer(args, "rid"), "an image");
         // As bytes: a list of numbers would be some fifteen times the pixels' size.
         return CommandResult::ok(json::binary(std::vector<std::uint8_t>(image->rgba.begin(), image->rgba.end())));
       })},
      // Menus and tray icons: real GTK menus and indicator icons, held as resources too; a
      // page's menu item raises "menu-event" {"id"} when activated.
      {"plugin:menu|new", menu(&PageMenus::create)},
      {"plugin:menu|append", menu(&PageMenus::append)},
      {"plugin:menu|prepend", menu(&PageMenus::prepend)},
      {"plugin:menu|insert", menu(&PageMenus::insert)},
      {"plugin:menu|remove", menu(&PageMenus::remove)},
      {"plugin:menu|remove_at", menu(&PageMenus::remove_at)},
      {"plugin:menu|items", menu(&PageMenus::items)},
      {"plugin:menu|get", menu(&PageMenus::get)},
      {"plugin:menu|popup", menu(&PageMenus::popup)},
      {"plugin:menu|text", menu(&PageMenus::text)},
      {"plugin:menu|set_text", menu(&PageMenus::set_text)},
      {"plugin:menu|is_enabled", menu(&PageMenus::is_enabled)},
      {"plugin:menu|set_enabled", menu(&PageMenus::set_enabled)},
      {"plugin:menu|is_checked", menu(&PageMenus::is_checked)},
      {"plugin:menu|set_checked", menu(&PageMenus::set_checked)},
      {"plugin:menu|set_accelerator", menu(&PageMenus::set_accelerator)},
      {"plugin:menu|set_icon", menu(&PageMenus::set_icon)},
      {"plugin:tray|new", menu(&PageMenus::tray_new)},
      {"plugin:tray|get_by_id", menu(&PageMenus::tray_get_by_id)},
      {"plugin:tray|remove_by_id", menu(&PageMenus::tray_remove_by_id)},
      {"plugin:tray|set_icon", menu(&PageMenus::tray_set_icon)},
      {"plugin:tray|set_menu", menu(&PageMenus::tray_set_menu)},
      {"plugin:tray|set_tooltip", menu(&PageMenus::tray_set_tooltip)},
      {"plugin:tray|set_title", menu(&PageMenus::tray_set_title)},
      {"plugin:tray|set_visible", menu(&PageMenus::tray_set_visible)},
      {"plugin:tray|set_show_menu_on_left_click", menu(&PageMenus::tray_set_show_menu_on_left_click)},
      {"plugin:resources|close", sync([resources](const json& args) {
         auto rid = arg::integer(args, "rid");
         // An unknown id is an error rather than a silent success.
         if (!resources->close(rid)) return CommandResult::error("no resource with id " + std::to_string(rid));
         return CommandResult::ok();
       })},

  };
}

// Deep link, clipboard and link opening.
FacilityTable desktop_commands(GtkApp& app) {
  return {
      {"plugin:deep-link|get_current", sync([&app](const json&) {
         auto link = app.current_link();
         // The current link comes back as a one-element array, or as null when there is none.
         return CommandResult::ok(link ? json::array({*link}) : json(nullptr));
       })},
      {"plugin:clipboard|write_text", sync([](const json& args) {
         auto text = arg::text(args, "text");
         // The length is passed explicitly, so the clipboard receives the whole string.
         gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
         return CommandResult::ok();
       })},
      {"plugin:opener|open_url", sync([](const json& args) { return open_with_system(arg::text(args, "url")); })},
      // Asks the file manager over D-Bus, which may first have to start: off the UI thread.
      {"plugin:opener|reveal_item_in_dir", async([](const json& args) { return reveal_item_in_dir(arg::text(args, "path")); })},

  };
}

}  // namespace

// The granted page-side commands, all of them: a name missing here is refused by the bridge.
// Not granted, so absent: updater and dialog commands, reading the clipboard or writing
// images to it, opening files by path, creating windows or web views, and changing a
// window's size, position, decorations or always-on-top state. The HTTP bridge's "fetch" and
// "fetch_cancel" travel their own way (see bridge.cpp).
Facilities make_facilities(GtkApp& app) {
  // MainWindow is copied into each window and view handler. resources is shared by the resource
  // commands and by the function returned beside the table, which calls resources->clear().
  const MainWindow main{app};
  auto resources = std::make_shared<Resources>();
  Facilities all{{}, [resources] { resources->clear(); }};
  // Each family uses its own name prefixes, so no entry collides when they are combined.
  for (auto family : {application_commands(), event_commands(app), window_commands(main), webview_commands(main),
                      path_commands(), resource_commands(app, resources), desktop_commands(app)}) {
    // merge moves the family's entries into the single table.
    all.commands.merge(family);
  }
  return all;
}

}  // namespace lexora
