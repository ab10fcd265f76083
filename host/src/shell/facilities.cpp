/*
 * Builds the table that maps page command names to handlers for deep links, opening links with the
 * desktop's default handler, writing the clipboard, application identity, events and the main
 * window. Every handler is wrapped by sync, so an argument error thrown by string_arg becomes an
 * error result instead of escaping. Each window command looks the main window up through the app
 * at call time and answers an error when there is none.
 */
#include "shell/facilities.h"

#include <gio/gio.h>

#include "lexora/profile.h"

namespace lexora {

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
  // Refused schemes never reach the desktop launcher. A launch failure is reported with GError's
  // message, or "unknown error" when none was set.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "unknown error";
    g_clear_error(&err);
    return CommandResult::error("cannot open " + url + ": " + msg);
  }
  return CommandResult::ok();
}

namespace {

std::string string_arg(const nlohmann::json& args, const char* name) {
  // Throws std::invalid_argument when args is not an object, or when the named member is missing
  // or not a string; the sync wrapper turns that into an error result.
  if (!args.is_object() || !args.contains(name) || !args[name].is_string()) {
    throw std::invalid_argument(std::string("missing text argument \"") + name + "\"");
  }
  return args[name].get<std::string>();
}

// Wraps a handler so that a bad argument becomes the page's rejection.
FacilityCommand sync(std::function<CommandResult(const nlohmann::json&)> fn) {
  // The handler is moved into the closure, and any std::exception it throws becomes
  // CommandResult::error carrying the exception's message.
  return {CommandKind::Sync, [fn = std::move(fn)](const nlohmann::json& args) {
            try {
              return fn(args);
            } catch (const std::exception& e) {
              return CommandResult::error(e.what());
            }
          }};
}

}  // namespace

FacilityTable make_facilities(GtkApp& app) {
  FacilityTable t;
  // Captures the app by reference, so the table must not outlive it. The window is looked up anew
  // on every call.
  auto window = [&app]() -> GtkWindow* {
    GtkWidget* w = app.main_window();
    return w ? GTK_WINDOW(w) : nullptr;
  };
  // Runs fn only when the main window exists, and wraps the JSON it returns in an ok result.
  auto window_op = [window](std::function<nlohmann::json(GtkWindow*)> fn) {
    return sync([window, fn = std::move(fn)](const nlohmann::json&) {
      GtkWindow* w = window();
      if (!w) return CommandResult::error("the main window does not exist");
      return CommandResult::ok(fn(w));
    });
  };
  auto state_flag = [](GtkWindow* w, GdkWindowState flag) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    // Gives false when the widget has no GdkWindow yet, as before it is realised, instead of
    // reading the state of a null window.
    return gw && (gdk_window_get_state(gw) & flag) != 0;
  };

  // Deep link, opener, clipboard.
  t["plugin:deep-link|get_current"] = sync([&app](const nlohmann::json&) {
    auto link = app.current_link();
    // The current link comes back as a one-element array, or as null when there is none.
    return CommandResult::ok(link ? nlohmann::json::array({*link}) : nlohmann::json(nullptr));
  });
  t["plugin:opener|open_url"] = sync([](const nlohmann::json& args) { return open_with_system(string_arg(args, "url")); });
  t["plugin:clipboard|write_text"] = sync([](const nlohmann::json& args) {
    auto text = string_arg(args, "text");
    // The length is passed explicitly, so the clipboard receives the whole string.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    return CommandResult::ok();
  });

  // Application.
  t["plugin:app|version"] = sync([](const nlohmann::json&) { return CommandResult::ok(std::string(profile::kVersion)); });
  t["plugin:app|name"] = sync([](const nlohmann::json&) { return CommandResult::ok(std::string(profile::kProductName)); });
  t["plugin:app|identifier"] = sync([](const nlohmann::json&) { return CommandResult::ok(std::string(profile::kIdentifier)); });

  // Events: listening needs the grant; emitting goes back to this page's listeners.
  t["plugin:event|listen"] = sync([](const nlohmann::json& args) {
    // Only checks that "event" is text. The result is discarded and nothing is registered here.
    string_arg(args, "event");
    return CommandResult::ok();
  });
  t["plugin:event|unlisten"] = sync([](const nlohmann::json&) { return CommandResult::ok(); });
  t["plugin:event|emit"] = sync([&app](const nlohmann::json& args) {
    // The payload defaults to null when it is absent.
    app.emit_to_pages(string_arg(args, "event"), args.value("payload", nlohmann::json(nullptr)));
    return CommandResult::ok();
  });

  // Window: queries and the granted operations.
  t["plugin:window|title"] = window_op([](GtkWindow* w) {
    const char* title = gtk_window_get_title(w);
    // An untitled window reports an empty string rather than null.
    return nlohmann::json(title ? title : "");
  });
  t["plugin:window|is_visible"] = window_op([](GtkWindow* w) { return nlohmann::json(gtk_widget_get_visible(GTK_WIDGET(w)) != 0); });
  t["plugin:window|is_focused"] = window_op([](GtkWindow* w) { return nlohmann::json(gtk_window_is_active(w) != 0); });
  t["plugin:window|is_maximized"] = window_op([](GtkWindow* w) { return nlohmann::json(gtk_window_is_maximized(w) != 0); });
  t["plugin:window|is_minimized"] = window_op([state_flag](GtkWindow* w) { return nlohmann::json(state_flag(w, GDK_WINDOW_STATE_ICONIFIED)); });
  t["plugin:window|is_decorated"] = window_op([](GtkWindow* w) { return nlohmann::json(gtk_window_get_decorated(w) != 0); });
  t["plugin:window|is_resizable"] = window_op([](GtkWindow* w) { return nlohmann::json(gtk_window_get_resizable(w) != 0); });
  t["plugin:window|inner_size"] = window_op([](GtkWindow* w) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return nlohmann::json{{"width", width}, {"height", height}};
  });
  t["plugin:window|outer_position"] = window_op([](GtkWindow* w) {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return nlohmann::json{{"x", x}, {"y", y}};
  });
  t["plugin:window|scale_factor"] = window_op([](GtkWindow* w) { return nlohmann::json(gtk_widget_get_scale_factor(GTK_WIDGET(w))); });
  t["plugin:window|show"] = window_op([](GtkWindow* w) {
    gtk_widget_show(GTK_WIDGET(w));
    return nlohmann::json(nullptr);
  });
  t["plugin:window|hide"] = window_op([](GtkWindow* w) {
    gtk_widget_hide(GTK_WIDGET(w));
    return nlohmann::json(nullptr);
  });
  t["plugin:window|close"] = window_op([](GtkWindow* w) {
    gtk_window_close(w);  // the close request does what the title-bar button does
    return nlohmann::json(nullptr);
  });
  t["plugin:window|minimize"] = window_op([](GtkWindow* w) {
    gtk_window_iconify(w);
    return nlohmann::json(nullptr);
  });
  t["plugin:window|unminimize"] = window_op([](GtkWindow* w) {
    gtk_window_deiconify(w);
    return nlohmann::json(nullptr);
  });
  t["plugin:window|toggle_maximize"] = window_op([](GtkWindow* w) {
    // Chooses the operation from the current state, so two calls return the window to where it
    // was.
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return nlohmann::json(nullptr);
  });
  t["plugin:window|set_focus"] = window_op([](GtkWindow* w) {
    gtk_window_present(w);
    return nlohmann::json(nullptr);
  });
  t["plugin:window|start_dragging"] = window_op([](GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    // Without a pointer device no drag starts, yet the command still reports success.
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) {
      int x = 0, y = 0;
      // The pointer position is read in screen coordinates and passed with button 1 and the
      // current time to start a move drag.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    }
    return nlohmann::json(nullptr);
  });
  return t;
}

}  // namespace lexora
