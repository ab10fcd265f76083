#include "lib/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "callback.h"
#include "listener.h"
#include "lexora/profile.h"
#include "lib/deep_link.h"
#include "lib/host_commands.h"
#include "lib/install_layout.h"
#include "lib/launch_args.h"
#include "lib/quit_gate.h"
#include "lib/scheme_registration.h"
#include "shell/window/bridge.h"
#include "shell/content/download_handler.h"
#include "shell/content/embedded.h"
#include "shell/facilities/facilities.h"
#include "shell/window/gtk_app.h"
#include "shell/window/single_instance.h"
#include "shell/window/tray.h"
#include "shell/window/web_window.h"
#if LEXORA_HAVE_UPDATER
#include "updater/bundle.h"
#endif

namespace lexora {

namespace {

// The web view's, listener's and worker threads may still run and hold the application
// handle: exit() would run static destructors under them (a crash instead of the exit code),
// so the process ends here once its output is flushed.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

[[noreturn]] void fatal(const std::string& cause) {
  std::cerr << "building the application failed: " << cause << std::endl;
  end_process(1);
}

template <std::size_t N>
std::vector<std::string> strings(const std::array<std::string_view, N>& a) {
  return {a.begin(), a.end()};
}

std::filesystem::path executable_path(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::absolute(argv0) : p;
}

std::filesystem::path cache_home() {
  if (const char* v = std::getenv("XDG_CACHE_HOME"); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".cache";
}

// The deep-link argument rule: record the link and announce it.
void apply_deep_link_args(GtkApp& app, const std::vector<std::string>& args) {
  if (auto link = deep_link_from_args(args, profile::kDeepLinkScheme)) {
    app.set_current_link(*link);
    app.emit("deep-link://new-url", nlohmann::json::array({*link}));
  }
}

}  // namespace

int run(int argc, char** argv) {
#if LEXORA_HAVE_UPDATER
  // The update watcher: a short-lived helper of the version that installed an update.
  if (argc >= 2 && argv[1] == updater::kWatchFlag) {
    return updater::run_update_watch(std::vector<std::string>(argv + 2, argv + argc), 60'000);
  }
  // Before any thread exists: the descriptor must not leak into the web processes.
  updater::take_update_confirmation();
#endif
  // Our own flags; every other argument counts for the deep-link rule.
  const LaunchArgs launch = LaunchArgs::parse(std::vector<std::string>(argv, argv + argc));
  const std::vector<std::string>& args = launch.args;
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();

  // One instance per user; a second launch needs no display, it only hands over and ends.
  std::unique_ptr<SingleInstance> instance;
  try {
    instance = SingleInstance::acquire(single_instance_dir(), std::string(profile::kIdentifier), {args, cwd});
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  if (!instance->primary()) return 0;

  if (!gtk_init_check(&argc, &argv)) fatal("cannot open the display");
  g_set_prgname(std::string(profile::kPackageName).c_str());
  g_set_application_name(std::string(profile::kProductName).c_str());

  GtkApp app(restart_command(argv[0], launch), launch.inspector);
  register_component_commands(app.commands(), app);
  // Quitting asks the page first; its answer time is counted on the UI loop.
  register_quit_gate(app.commands(), app, [](int ms, std::function<void()> fn) {
    auto* f = new std::function<void()>(std::move(fn));
    g_timeout_add(
        static_cast<guint>(ms),
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
          (*task)();
          return G_SOURCE_REMOVE;
        },
        f);
  });

  // First launch through a link: recorded; nobody listens yet, so nothing is announced.
  if (auto link = deep_link_from_args(args, profile::kDeepLinkScheme)) app.set_current_link(*link);

  // Steps 1–3: the sign-in listener, its start-up line, AuthPort.
  std::unique_ptr<auth::Listener> listener;
  try {
    listener = std::make_unique<auth::Listener>();
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  std::cout << "[auth_server] listening on http://127.0.0.1:" << listener->port() << std::endl;
  listener->start([&app](const auth::Outcome& outcome) {
    app.emit(outcome.event->name, outcome.event->payload);
    if (outcome.show_window) app.show_main_window();
  });
  register_auth_port(app.commands(), app, listener->port());

  // Step 4: the start URL.
  auto start_url = serialize_url(profile::kStartUrl);
  if (!start_url) fatal("the start URL does not parse: " + std::string(profile::kStartUrl));

  // Step 5: the main window on the start URL.
  const auto dirs = XdgDirs::from_environment();
  CspSources csp{std::string(profile::kPageScheme),
                 std::string(profile::kIpcScheme),
                 std::string(profile::kWebSiteOrigin),
                 std::string(profile::kWebSiteStagingOrigin),
                 std::string(profile::kPackageCdnOrigin),
                 std::string(profile::kFontHostOrigin),
                 strings(profile::kCspConnectHosts)};
  Bridge bridge(app, make_facilities(app), HttpBridge(UrlScope(strings(profile::kHttpBridgeScope))),
                strings(profile::kGrantedOrigins), std::string(profile::kIpcScheme) + "://localhost");
  std::unique_ptr<WebWindow> window;
  try {
    WindowOptions options;
    options.start_url = *start_url;
    options.title = std::string(profile::kProductName);
    options.automation = launch.automation;
    options.mock_capture = launch.mock_capture;
    options.report_load = launch.report_load;
    options.inspector = launch.inspector;
    options.data_dir = dirs.data_home / profile::kPackageName;
    options.cache_dir = cache_home() / profile::kPackageName;
    options.extension_dir = executable_path(argv[0]).parent_path() / "web-extensions";
    window = std::make_unique<WebWindow>(app, bridge, PageTable(embedded_pages()), csp, options);
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  // A granted page's own downloads go to the user's download folder; all others are refused.
  handle_downloads(webkit_web_view_get_context(window->view()), app,
                   [&bridge](std::string_view origin) { return bridge.is_granted(origin); });
#if LEXORA_HAVE_UPDATER
  // A freshly updated version tells the watcher of the old one that it made its window.
  g_signal_connect(window->window(), "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     updater::confirm_started();
                     return FALSE;
                   }),
                   nullptr);
#endif
  // Step 6: the empty title. Step 7: no title-bar icon.
  gtk_window_set_title(GTK_WINDOW(window->window()), "");
  window->clear_title_bar_icon();

  // Step 8: the one update check, not waited for.
  start_update_check_if_built(app);

  // Step 9: the per-user registration of the URL scheme, rewritten at every start.
  // It names the installed launcher, so that links keep working across updates.
  try {
    const auto layout = InstallLayout::detect(executable_path(argv[0]));
    register_url_scheme(dirs, layout.launcher, profile::kIdentifier, profile::kProductName,
                        profile::kDeepLinkScheme,
                        layout.kind == InstallKind::Bundle ? EntryKind::Menu : EntryKind::Handler);
  } catch (const std::exception& e) {
    fatal(e.what());
  }

  // Step 10: links handed over later complete a sign-in.
  app.listen("deep-link://new-url", [&app](const nlohmann::json& payload) {
    for (const auto& ev : auth::events_from_deep_link(payload)) {
      app.emit(ev.name, ev.payload);
      app.show_main_window();
    }
  });

  // Step 11: the tray, and whether a tray host shows it.
  watch_tray_host(app);
  try {
    build_tray(app, cache_home() / profile::kPackageName / "icons");
  } catch (const std::exception& e) {
    fatal(e.what());
  }

  instance->serve([&app](LaunchRequest request) {
    post_to_ui([&app, args = std::move(request.args)] {
      apply_deep_link_args(app, args);
      app.show_main_window();
    });
  });

  gtk_main();
  const int code = app.exit_code();
  instance.reset();  // the single-instance socket goes before the process does
  end_process(code);
}

}  // namespace lexora
