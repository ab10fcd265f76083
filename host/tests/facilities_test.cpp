// The granted page-side commands over a real web view on the test display: every row of the
// grant table answers a page of a granted origin with its shape and is refused when the
// page's origin is not granted or the call comes from a sub-frame; the commands that are not
// granted are refused everywhere; the developer tools open only with the inspector switched
// on; a page's menu and tray are real GTK menus and indicator icons whose item activations
// reach the page; a page's blob download lands in the download folder under a safe, unused
// name and one from a page that is not granted is refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brotli_support.h"
#include "shell/window/bridge.h"
#include "shell/content/download_handler.h"
#include "shell/facilities/facilities.h"
#include "shell/window/gtk_app.h"
#include "shell/facilities/menu_tray.h"
#include "shell/window/web_window.h"

namespace lexora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The origin every test page is served from; a granted Host passes exactly this string to the
// Bridge, and the refusals on a host that is not granted quote it after "not allowed on origin ".
constexpr const char* kOrigin = "lexora://localhost";

// Runs the default GLib main context without blocking until `done()` holds or `seconds` have
// passed (60 by default). It returns `done()` once more at the end, so a condition that turns true
// on the last iteration still counts as success.
template <class Done>
bool pump_until(Done done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) {
    // With FALSE the iteration never blocks and returns FALSE when nothing was dispatched; the 2
    // ms sleep keeps an idle wait from spinning a core.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

// Scratch HOME and XDG folders for the whole process (GLib reads them once).
fs::path& root() {
  // A single mkdtemp folder for the whole process, created on first use. Every HOME, XDG, data,
  // cache and download path in the suite hangs off it, so the process aborts if it cannot be made.
  static fs::path r = [] {
    char tmpl[] = "/tmp/lexora-facilities-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    return fs::path(tmpl);
  }();
  return r;
}

// A running host with a page of its own origin: `granted` decides whether that origin has
// the facilities.
class Host {
 public:
  // Construction order matters. The pages are registered first. Then the Bridge is built with a
  // grant list that is either {kOrigin} or empty. Then the window opens index.html, downloads are
  // wired, and listeners are added. Last, the constructor pumps until the page and its iframe have
  // both loaded. Granted and non-granted hosts get separate data and cache folders under root().
  Host(bool granted, bool inspector, DownloadLimits download_limits = {}) {
    pages_.push_back({"/index.html", page_, {}});
    pages_.push_back({"/frame.html", frame_, {}});
    // The grant list is the only difference a `granted` Host makes to the Bridge; with an empty
    // list every command from kOrigin is refused with the origin named.
    bridge_ = std::make_unique<Bridge>(app_, make_facilities(app_), HttpBridge(UrlScope({})),
                                       granted ? std::vector<std::string>{kOrigin} : std::vector<std::string>{},
                                       "ipc://localhost");
    WindowOptions o;
    o.start_url = std::string(kOrigin) + "/index.html";
    o.inspector = inspector;
    o.data_dir = root() / "data" / (granted ? "g" : "n");
    o.cache_dir = root() / "cache" / (granted ? "g" : "n");
    window_ = std::make_unique<WebWindow>(app_, *bridge_, PageTable(pages_),
                                          CspSources{"lexora", "ipc", "", "", "", "", {}}, o);
    // Download permission asks the same Bridge as the commands do, so one grant list decides both.
    // The lambda captures `this`, so it relies on the Host staying where it was built.
    handle_downloads(
        webkit_web_view_get_context(window_->view()), app_,
        [this](std::string_view origin) { return bridge_->is_granted(origin); }, download_limits);
    // Both download outcomes are recorded in arrival order as {"event", "payload"} objects. The
    // download tests clear `events_` before each click and read element 0.
    for (const char* e : {"download:finished", "download:failed"}) {
      app_.listen(e, [this, e](const json& p) { events_.push_back({{"event", e}, {"payload", p}}); });
    }
    // The three parts concatenate to "objectcompletecomplete" only when the page API is an object
    // and both documents are complete. A missing iframe yields "undefined" through the optional
    // chaining, so the wait times out and the expectation fails.
    EXPECT_TRUE(pump_until([this] {
      return js("return typeof window.__LEXORA__ + document.readyState + document.querySelector('iframe')?.contentDocument?.readyState;")
                 .value("v", "") == "objectcompletecomplete";
    })) << "the page and its frame load";
  }
  // The window is destroyed first, then pending events are drained for up to 5 s so WebKit's
  // teardown callbacks run before the next test builds its own Host.
  ~Host() {
    gtk_widget_destroy(window_->window());
    pump_until([] { return !g_main_context_pending(nullptr); }, 5);
  }

  // Runs an async function body in the top frame; {"v": value} or {"e": rejection text}.
  json js(const std::string& body) {
    // Bytes (a Uint8Array) come back as {"bytes": [...]}.
    const std::string wrapped =
        "try { const v = await (async () => { " + body +
        " })() ?? null; return JSON.stringify({ v: ArrayBuffer.isView(v) ? { bytes: Array.from(v) "
        "} : v }); }"
        " catch (e) { return JSON.stringify({ e: typeof e === 'string' ? e : String(e) }); }";
    // Filled by the completion callback below; `done` is the flag the pump waits on and `text` is
    // the JSON string the wrapper returned.
    struct Out {
      bool done = false;
      std::string text;
    } out;
    // Length -1 means the wrapped body is NUL-terminated. No arguments, world name or source URI
    // are given, so the function runs in the top frame's main world, where `window.__LEXORA__`
    // lives.
    webkit_web_view_call_async_javascript_function(
        window_->view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          // The callback is a captureless lambda converted to a plain function pointer with unary
          // +, so the Out object reaches it only through the user data pointer.
          auto* o = static_cast<Out*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
          if (v) {
            gchar* s = jsc_value_to_string(v);
            o->text = s;
            g_free(s);
            g_object_unref(v);
          } else {
            // A script that fails to run, for example a syntax error in `body`, becomes the same
            // {"e": …} shape as a rejection, so callers check one key for every kind of failure.
            o->text = json{{"e", std::string("script failed: ") + (err ? err->message : "")}}.dump();
            g_clear_error(&err);
          }
          o->done = true;
        },
        &out);
    // A timeout gives an "e" object instead of parsing. Otherwise `out.text` is the JSON.stringify
    // output of the wrapper: {"v": …} or {"e": …}.
    if (!pump_until([&] { return out.done; })) return {{"e", "the script did not finish"}};
    return json::parse(out.text);
  }

  json invoke(const std::string& cmd, const json& args) {
    // The command and its arguments are spliced in through json::dump, so quotes and non-ASCII
    // text arrive as valid JavaScript literals.
    return js("return await window.__LEXORA__.invoke(" + json(cmd).dump() + ", " + args.dump() + ");");
  }

  // The same command posted by the sub-frame, which never sees the load's key.
  json invoke_from_frame(const std::string& cmd, const json& args) {
    // It first checks that the frame has no page API; if it had one, the string returned would
    // fail the tests' equality check. It then posts to the message handler directly with the key
    // "guess" and rethrows `r.err`. Every row is therefore expected to come back as {"e": "invalid
    // bridge key"}.
    return js("const w = document.querySelector('iframe').contentWindow; if (w.__LEXORA__) return 'frame has the page API';"
              "const r = JSON.parse(await w.webkit.messageHandlers.lexora.postMessage(JSON.stringify({ key: 'guess', cmd: " +
              json(cmd).dump() + ", args: " + args.dump() + " }))); if (r.err !== undefined) throw r.err; return r.ok;");
  }

  // Loads the page again and waits for the new document's page API.
  void reload() {
    // The marker lives only on the current document. Reading it back as "undefined" proves a new
    // document answered, rather than the old one before the reload took effect.
    js("window.__beforeReload = true;");
    webkit_web_view_reload(window_->view());
    EXPECT_TRUE(pump_until([this] {
      return js("return String(window.__beforeReload) + typeof window.__LEXORA__ + "
                "document.readyState;")
                 .value("v", "") == "undefinedobjectcomplete";
    })) << "the page loads again";
  }

  // Raw WebKit and GTK handles for tests that inspect the inspector, move the window or destroy
  // it.
  WebKitWebView* view() const { return window_->view(); }
  GtkWidget* window() const { return window_->window(); }
  // Returned by reference so tests can clear the record before starting a download.
  std::vector<json>& events() { return events_; }

 private:
  // The top page embeds /frame.html, so every Host has a sub-frame for the frame-refusal and
  // frame-download checks.
  std::vector<unsigned char> page_ = compress("<!doctype html><title>t</title><iframe src=\"/frame.html\"></iframe>");
  std::vector<unsigned char> frame_ = compress("<!doctype html><title>f</title>");
  std::vector<PageEntry> pages_;
  // Members are built in declaration order and destroyed in reverse. `pages_` and `app_` therefore
  // exist before `bridge_` and `window_`, which are built from them, and they outlive both.
  GtkApp app_{{"lexora"}};
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<WebWindow> window_;
  std::vector<json> events_;
};

// Each test needs a display. The environment is prepared once per suite, before any test
// initialises GTK.
class Facilities : public ::testing::Test {
 protected:
  // HOME and the XDG variables must point at the scratch folders before GLib first reads them.
  // user-dirs.dirs makes the download folder "$HOME/Téléchargements", so the resolve_directory and
  // download checks also exercise a non-ASCII path.
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    fs::create_directories(root() / "home");
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
    ::setenv("HOME", (root() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root() / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root() / "cache").c_str(), 1);
  }
  // WebKit's helper processes may still be writing their storage for a moment after the
  // window is gone, so removal is retried and never fails the suite.
  static void TearDownTestSuite() {
    // Up to 50 attempts 100 ms apart, about 5 s in all. The error_code overloads keep a failed
    // removal from throwing.
    for (int i = 0; i < 50; ++i) {
      std::error_code ec;
      fs::remove_all(root(), ec);
      if (!ec && !fs::exists(root(), ec)) return;
      g_usleep(100 * 1000);
    }
  }
  // gtk_init_check runs for each test; a missing DISPLAY or a failed connection skips the test
  // rather than failing it.
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  }
};

using Shape = std::function<bool(const json&)>;
// Predicates over a command's answer. Each grant-table row names the one its result must satisfy.
const Shape kNull = [](const json& v) { return v.is_null(); };
const Shape kBool = [](const json& v) { return v.is_boolean(); };
const Shape kText = [](const json& v) { return v.is_string(); };
const Shape kInt = [](const json& v) { return v.is_number_integer(); };
// Exactly two keys are required, so a point carrying extra fields fails.
const Shape kPoint = [](const json& v) { return v.is_object() && v.size() == 2 && v["x"].is_number_integer() && v["y"].is_number_integer(); };
// Both sides must be positive integers; a zero-sized window or monitor does not pass.
const Shape kSize = [](const json& v) {
  return v.is_object() && v.size() == 2 && v["width"].is_number_integer() && v["height"].is_number_integer() &&
         v["width"].get<int>() > 0 && v["height"].get<int>() > 0;
};
// A monitor's name may be null; its position, size and work area must all have the point and size
// shapes, and its scale factor must be an integer.
const Shape kMonitor = [](const json& v) {
  return v.is_object() && (v["name"].is_string() || v["name"].is_null()) && kPoint(v["position"]) && kSize(v["size"]) &&
         kPoint(v["workArea"]["position"]) && kSize(v["workArea"]["size"]) && v["scaleFactor"].is_number_integer();
};
// Exact JSON equality with the captured value, which is moved into the lambda.
Shape equals(json want) {
  return [want = std::move(want)](const json& v) { return v == want; };
}
// A rejection that came from the command itself, not from the grant check.
Shape rejects(std::string text) {
  // Matches the {"rejected": text} object made by as_answer, by substring, so only the command's
  // own wording is pinned, not its full message.
  return [text = std::move(text)](const json& v) { return v.is_object() && v.contains("rejected") && v["rejected"].get<std::string>().find(text) != std::string::npos; };
}

// One call in the grant table: command name, argument object (null when the command takes none)
// and the shape its answer must have.
struct Row {
  std::string cmd;
  json args;
  Shape shape;
};

// Every granted command, in an order where later rows may rely on earlier ones (image ids).
std::vector<Row> grant_table() {
  // 16 bytes are 2 × 2 pixels × 4 channels, matching the width and height in the image|new row;
  // the image|rgba row expects these same bytes back.
  const json rgba = json::array({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4});
  // The scratch HOME set in SetUpTestSuite; the path rows compare against it.
  const std::string home = (root() / "home").string();
  // Ids in these rows assume a fresh Host. The first image is 1, then the menu ids follow. The
  // expected items show that item "a", built inside the menu, is given id 6, after the prepended
  // separator took 4 and the inserted submenu took 5.
  return {
      {"plugin:app|version", nullptr,
       [](const json& v) { return v.is_string() && !v.get<std::string>().empty(); }},
      {"plugin:app|name", nullptr, equals("Lexora")},
      {"plugin:app|identifier", nullptr, equals("com.lexora.app")},
      {"plugin:app|bundle_type", nullptr, kNull},
      {"plugin:app|framework_version", nullptr,
       equals(std::to_string(webkit_get_major_version()) + "." +
              std::to_string(webkit_get_minor_version()) + "." +
              std::to_string(webkit_get_micro_version()))},
      {"plugin:app|register_listener", {{"event", "back-button"}}, kNull},
      {"plugin:app|remove_listener", {{"event", "back-button"}, {"id", 1}}, kNull},
      {"plugin:event|listen", {{"event", "x"}}, kNull},
      {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}, kNull},
      {"plugin:event|emit", {{"event", "x"}, {"payload", 1}}, kNull},
      {"plugin:event|emit_to", {{"target", "main"}, {"event", "x"}, {"payload", 1}}, kNull},
      {"plugin:event|emit_to",
       {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "x"}},
       kNull},
      {"plugin:window|get_all_windows", nullptr, equals(json::array({"main"}))},
      {"plugin:window|title", nullptr, kText},
      {"plugin:window|is_visible", nullptr, equals(true)},
      {"plugin:window|is_focused", nullptr, kBool},
      {"plugin:window|is_maximized", nullptr, kBool},
      {"plugin:window|is_minimized", nullptr, equals(false)},
      {"plugin:window|is_fullscreen", nullptr, equals(false)},
      {"plugin:window|is_always_on_top", nullptr, equals(false)},
      {"plugin:window|is_decorated", nullptr, equals(true)},
      {"plugin:window|is_resizable", nullptr, equals(true)},
      {"plugin:window|is_maximizable", nullptr, equals(true)},
      {"plugin:window|is_minimizable", nullptr, equals(true)},
      {"plugin:window|is_closable", nullptr, equals(true)},
      {"plugin:window|is_enabled", nullptr, equals(true)},
      {"plugin:window|inner_size", nullptr, kSize},
      {"plugin:window|outer_size", nullptr, kSize},
      {"plugin:window|inner_position", nullptr, kPoint},
      {"plugin:window|outer_position", nullptr, kPoint},
      {"plugin:window|scale_factor", nullptr, equals(1)},
      {"plugin:window|theme", nullptr, [](const json& v) { return v == "light" || v == "dark"; }},
      {"plugin:window|current_monitor", nullptr, kMonitor},
      {"plugin:window|primary_monitor", nullptr, kMonitor},
      {"plugin:window|available_monitors", nullptr,
       [](const json& v) { return v.is_array() && !v.empty() && kMonitor(v[0]); }},
      {"plugin:window|monitor_from_point", {{"x", 1}, {"y", 1}}, kMonitor},
      {"plugin:window|cursor_position", nullptr, kPoint},
      {"plugin:webview|get_all_webviews", nullptr,
       equals(json::array({{{"label", "main"}, {"windowLabel", "main"}}}))},
      {"plugin:webview|webview_position", nullptr, equals(json{{"x", 0}, {"y", 0}})},
      {"plugin:webview|webview_size", nullptr, kSize},
      {"plugin:webview|internal_toggle_devtools", nullptr, rejects("the developer tools are off")},
      {"plugin:path|resolve_directory", {{"directory", 21}}, equals(home)},
      {"plugin:path|resolve_directory",
       {{"directory", 7}, {"path", "a/../b"}},
       equals(home + "/Téléchargements/b")},
      {"plugin:path|resolve_directory",
       {{"directory", 14}},
       equals((root() / "share" / "lexora").string())},
      {"plugin:path|resolve", {{"paths", {"/a", "b", "..", "c/"}}}, equals("/a/c")},
      {"plugin:path|normalize", {{"path", "/a/./b/../c/"}}, equals("/a/c")},
      {"plugin:path|join", {{"paths", {"/home", "x", "../y", "/z"}}}, equals("/home/y/z")},
      {"plugin:path|dirname", {{"path", "/a/b/c.txt"}}, equals("/a/b")},
      {"plugin:path|extname", {{"path", "x.tar.gz"}}, equals("gz")},
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, equals("b")},
      {"plugin:path|is_absolute", {{"path", "rel/x"}}, equals(false)},
      {"plugin:image|new", {{"rgba", rgba}, {"width", 2}, {"height", 2}}, equals(1)},
      {"plugin:image|size", {{"rid", 1}}, equals(json{{"width", 2}, {"height", 2}})},
      {"plugin:image|rgba", {{"rid", 1}}, equals(json{{"bytes", rgba}})},
      {"plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}, rejects("cannot decode the image")},
      {"plugin:resources|close", {{"rid", 1}}, kNull},
      // Menus and trays take the next ids: the menu 2, its items from 3 on, the tray 8.
      {"plugin:menu|new",
       {{"kind", "Menu"}, {"options", {{"id", "m"}, {"items", {{{"id", "a"}, {"text", "A"}}}}}}},
       equals({2, "m"})},
      {"plugin:menu|new",
       {{"kind", "Check"}, {"options", {{"id", "c"}, {"text", "C"}, {"checked", true}}}},
       equals({3, "c"})},
      {"plugin:menu|append", {{"rid", 2}, {"kind", "Menu"}, {"items", {{3, "Check"}}}}, kNull},
      {"plugin:menu|prepend",
       {{"rid", 2}, {"kind", "Menu"}, {"items", {{{"item", "Separator"}}}}},
       kNull},
      {"plugin:menu|insert",
       {{"rid", 2},
        {"kind", "Menu"},
        {"items", {{{"id", "s"}, {"text", "S"}, {"items", json::array()}}}},
        {"position", 1}},
       kNull},
      {"plugin:menu|items",
       {{"rid", 2}, {"kind", "Menu"}},
       [](const json& v) {
         // After the prepend (separator at 0) and the insert at position 1 (submenu "s"), the
         // order is separator 4, s 5, a 6, then the appended check item 3.
         return v.is_array() && v.size() == 4 && v[0][0] == 4 && v[0][2] == "Predefined" && v[1] == json{5, "s", "Submenu"} &&
                v[2] == json{6, "a", "MenuItem"} && v[3] == json{3, "c", "Check"};
       }},
      {"plugin:menu|get",
       {{"rid", 2}, {"kind", "Menu"}, {"id", "a"}},
       equals({6, "a", "MenuItem"})},
      {"plugin:menu|get", {{"rid", 2}, {"kind", "Menu"}, {"id", "nothing"}}, kNull},
      {"plugin:menu|text", {{"rid", 6}, {"kind", "MenuItem"}}, equals("A")},
      {"plugin:menu|set_text", {{"rid", 6}, {"kind", "MenuItem"}, {"text", "B"}}, kNull},
      {"plugin:menu|is_enabled", {{"rid", 6}, {"kind", "MenuItem"}}, equals(true)},
      {"plugin:menu|set_enabled", {{"rid", 6}, {"kind", "MenuItem"}, {"enabled", false}}, kNull},
      {"plugin:menu|is_checked", {{"rid", 3}, {"kind", "Check"}}, equals(true)},
      {"plugin:menu|set_checked", {{"rid", 3}, {"kind", "Check"}, {"checked", false}}, kNull},
      {"plugin:menu|set_accelerator",
       {{"rid", 6}, {"kind", "MenuItem"}, {"accelerator", "CmdOrCtrl+Shift+S"}},
       kNull},
      {"plugin:menu|new",
       {{"kind", "Icon"}, {"options", {{"id", "i"}, {"text", "I"}}}},
       equals({7, "i"})},
      {"plugin:menu|set_icon", {{"rid", 7}, {"kind", "Icon"}, {"icon", nullptr}}, kNull},
      {"plugin:menu|remove", {{"rid", 2}, {"kind", "Menu"}, {"item", {6, "MenuItem"}}}, kNull},
      {"plugin:menu|remove_at",
       {{"rid", 2}, {"kind", "Menu"}, {"position", 0}},
       [](const json& v) { return v.size() == 3 && v[0] == 4 && v[2] == "Predefined"; }},
      {"plugin:menu|popup",
       {{"rid", 2}, {"kind", "Menu"}, {"window", "other"}},
       rejects("no window labelled \"other\"")},
      {"plugin:tray|new",
       {{"options", {{"id", "t"}, {"menu", {2, "Menu"}}, {"tooltip", "T"}}}},
       equals({8, "t"})},
      {"plugin:tray|get_by_id", {{"id", "t"}}, equals(8)},
      {"plugin:tray|set_icon", {{"rid", 8}, {"icon", nullptr}}, kNull},
      {"plugin:tray|set_menu", {{"rid", 8}, {"menu", {2, "Menu"}}}, kNull},
      {"plugin:tray|set_tooltip", {{"rid", 8}, {"tooltip", "U"}}, kNull},
      {"plugin:tray|set_title", {{"rid", 8}, {"title", "V"}}, kNull},
      {"plugin:tray|set_visible", {{"rid", 8}, {"visible", false}}, kNull},
      {"plugin:tray|set_show_menu_on_left_click", {{"rid", 8}, {"onLeft", false}}, kNull},
      {"plugin:tray|remove_by_id", {{"id", "t"}}, kNull},
      {"plugin:resources|close", {{"rid", 2}}, kNull},
      {"plugin:deep-link|get_current", nullptr, kNull},
      {"plugin:clipboard|write_text", {{"text", "copied"}}, kNull},
      {"plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       rejects("only http, https, mailto and tel")},
      {"plugin:opener|reveal_item_in_dir",
       {{"path", "/no/such/file.txt"}},
       rejects("only saved downloads")},
      {"plugin:opener|reveal_item_in_dir",
       {{"path", home + "/Téléchargements/no such file.txt"}},
       rejects("no such file")},
      {"plugin:window|show", nullptr, kNull},
      {"plugin:window|set_focus", nullptr, kNull},
      {"plugin:window|toggle_maximize", nullptr, kNull},
      {"plugin:window|toggle_maximize", nullptr, kNull},
      {"plugin:window|minimize", nullptr, kNull},
      {"plugin:window|unminimize", nullptr, kNull},
      {"plugin:window|start_dragging", nullptr, kNull},
      {"plugin:window|hide", nullptr, kNull},
      {"plugin:window|close", nullptr, kNull},
      {"plugin:window|show", nullptr, kNull},
  };
}

// Commands pages are not given: one per line of the refusals, from every origin.
const std::vector<std::string> kNotGranted = {
    // updater
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
    // dialogs (also what alert and confirm would call)
    "plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|open", "plugin:dialog|save",
    // clipboard reading and image writing
    "plugin:clipboard|read_text", "plugin:clipboard|read_image", "plugin:clipboard|write_image", "plugin:clipboard|write_html",
    // opening files by path
    "plugin:opener|open_path", "plugin:image|from_path",
    // creating windows or web views
    "plugin:window|create", "plugin:webview|create_webview", "plugin:webview|create_webview_window",
    // window size, position, decorations, always-on-top
    "plugin:window|set_size", "plugin:window|set_min_size", "plugin:window|set_max_size", "plugin:window|set_position",
    "plugin:window|set_decorations", "plugin:window|set_always_on_top", "plugin:window|set_fullscreen",
    "plugin:webview|set_webview_size", "plugin:webview|set_webview_position",
};

// Turns a js() result into one value: a rejection becomes {"rejected": text} for the rejects()
// shapes, and anything else becomes the "v" value itself.
json as_answer(const json& r) { return r.contains("e") ? json{{"rejected", r["e"]}} : r["v"]; }

// The rows run in order on one Host because later rows use ids handed out by earlier ones.
TEST_F(Facilities, GrantedOriginGetsEveryCommandWithItsShape) {
  Host host(true, false);
  for (const auto& row : grant_table()) {
    auto answer = as_answer(host.invoke(row.cmd, row.args));
    EXPECT_TRUE(row.shape(answer)) << row.cmd << " " << row.args.dump() << " answered " << answer.dump();
  }
  // A real image round trip through the decoder.
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
  // Every pixel becomes the bytes 0x11, 0x22, 0x33, 0x44, so the decoded RGBA must start with 0x11
  // and carry 0x44 as its fourth byte. 3 × 2 pixels × 4 bytes gives the expected 24.
  gdk_pixbuf_fill(pix, 0x11223344);
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pix, &png, &png_size, "png", nullptr, nullptr));
  g_object_unref(pix);
  json bytes = json::array();
  for (gsize i = 0; i < png_size; ++i) bytes.push_back(static_cast<unsigned char>(png[i]));
  g_free(png);
  auto rid = host.invoke("plugin:image|from_bytes", {{"bytes", bytes}});
  ASSERT_TRUE(rid["v"].is_number_integer()) << rid.dump();
  EXPECT_EQ(host.invoke("plugin:image|size", {{"rid", rid["v"]}})["v"], (json{{"width", 3}, {"height", 2}}));
  auto px = host.invoke("plugin:image|rgba", {{"rid", rid["v"]}})["v"]["bytes"];
  ASSERT_EQ(px.size(), 24u);
  EXPECT_EQ(px[0], 0x11);
  EXPECT_EQ(px[3], 0x44);
  EXPECT_TRUE(host.invoke("plugin:resources|close", {{"rid", rid["v"]}})["v"].is_null());
  // After resources|close the id names nothing, so the next call on it is a rejection rather than
  // stale data.
  EXPECT_NE(host.invoke("plugin:image|size", {{"rid", rid["v"]}}).value("e", "").find("no resource with id"), std::string::npos);
  // Bad arguments are the page's rejection, not a crash or a default.
  EXPECT_NE(host.invoke("plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 2}}).value("e", "").find("width × height × 4"),
            std::string::npos);
  EXPECT_NE(host.invoke("plugin:path|resolve_directory", {{"directory", 99}}).value("e", "").find("unknown base directory"), std::string::npos);
  EXPECT_NE(host.invoke("plugin:opener|reveal_item_in_dir", {{"path", "relative.txt"}}).value("e", "").find("not an absolute path"),
            std::string::npos);

  // On a granted origin the refusal is just "<cmd> not allowed". The origin suffix seen in the
  // next test appears only when the origin itself is not granted.
  for (const auto& cmd : kNotGranted) {
    EXPECT_EQ(host.invoke(cmd, json::object()), (json{{"e", cmd + " not allowed"}})) << cmd;
  }
  // The sub-frame never gets the load's key, so every granted row is refused at the key check
  // before any grant is looked at.
  for (const auto& row : grant_table()) {
    EXPECT_EQ(host.invoke_from_frame(row.cmd, row.args), (json{{"e", "invalid bridge key"}})) << row.cmd;
  }
}

// The inspector is switched on here, yet internal_toggle_devtools is among the refused rows, so
// the final check shows that a refused call opened nothing.
TEST_F(Facilities, AnOriginThatIsNotGrantedGetsNone) {
  Host host(false, true);
  for (const auto& row : grant_table()) {
    // Every refusal here names the page's origin, including for the commands that a granted page
    // is allowed to use.
    EXPECT_EQ(host.invoke(row.cmd, row.args), (json{{"e", row.cmd + " not allowed on origin " + kOrigin}})) << row.cmd;
  }
  for (const auto& cmd : kNotGranted) {
    EXPECT_EQ(host.invoke(cmd, json::object()), (json{{"e", cmd + " not allowed on origin " + kOrigin}})) << cmd;
  }
  // Its developer tools stay shut although the inspector is on.
  EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(host.view())), nullptr);
}

// Unlike the grant-table row, which ran with the inspector off and expected "the developer tools
// are off", here the command answers null and really opens the inspector.
TEST_F(Facilities, TheDeveloperToolsOpenOnlyWithTheInspectorSwitchedOn) {
  Host host(true, true);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(host.view());
  EXPECT_EQ(host.invoke("plugin:webview|internal_toggle_devtools", nullptr), (json{{"v", nullptr}}));
  EXPECT_TRUE(pump_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; })) << "the inspector opens";
  // A second call toggles it shut, and the pump waits until WebKit reports no inspector web view.
  EXPECT_EQ(host.invoke("plugin:webview|internal_toggle_devtools", nullptr), (json{{"v", nullptr}}));
  EXPECT_TRUE(pump_until([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; })) << "and closes again";
}

// The labels of a GTK menu's items, in order.
std::vector<std::string> labels_of(GtkWidget* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = children; i; i = i->next) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
    out.emplace_back(label ? label : "");
  }
  g_list_free(children);
  return out;
}

// `base` with the fields of `more` added.
json with(json base, const json& more) {
  base.update(more);
  return base;
}

// One Host covers building, editing and refusing menu changes, then the tray built on that menu,
// item activation, popup and cleanup.
TEST_F(Facilities, APageBuildsAMenuAndATrayAndHearsItsItems) {
  Host host(true, false);
  // Flags any rejection but still returns the value, or null, so the rest of the test can run.
  auto ok = [&](const std::string& cmd, const json& args) {
    auto r = host.invoke(cmd, args);
    EXPECT_FALSE(r.contains("e")) << cmd << " " << args.dump() << ": " << r.dump();
    return r.value("v", json());
  };
  // Returns the rejection text or "". A call that unexpectedly succeeds therefore yields "", whose
  // find() gives npos and fails the EXPECT_NE.
  auto refused = [&](const std::string& cmd, const json& args) { return host.invoke(cmd, args).value("e", ""); };
  // The listener must be in place before any item is activated, or the activation event has
  // nowhere to arrive.
  ASSERT_TRUE(host.js("window.__menuEvents = []; await window.__LEXORA__.listen('menu-event', (p) => window.__menuEvents.push(p));")
                  ["v"].is_null());

  // A 1 × 1 image, used below as the icon of a menu item and of the tray.
  const json image = ok("plugin:image|new", {{"rgba", json::array({9, 9, 9, 255})}, {"width", 1}, {"height", 1}});
  const json file = ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"id", "file"}, {"items", {
      {{"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}},
      {{"id", "recent"}, {"text", "Recent"}, {"items", {{{"id", "r1"}, {"text", "R1"}}}}}}}}}});
  ASSERT_EQ(file[1], "file");
  const json m = {{"rid", file[0]}, {"kind", "Menu"}};
  const json wrap = ok("plugin:menu|new", {{"kind", "Check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}}}});
  const json pic = ok("plugin:menu|new", {{"kind", "Icon"}, {"options", {{"id", "pic"}, {"text", "Pic"}, {"icon", image}}}});
  ok("plugin:menu|append", with(m, {{"items", {{wrap[0], "Check"}}}}));
  // Position 1 places "pic" between "open" and "recent", giving open, pic, recent, wrap.
  ok("plugin:menu|insert", with(m, {{"items", {{pic[0], "Icon"}}}, {"position", 1}}));
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& item : ok("plugin:menu|items", m)) out.push_back(item[1]);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"open", "pic", "recent", "wrap"}));
  ok("plugin:menu|remove", with(m, {{"item", {pic[0], "Icon"}}}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"open", "recent", "wrap"}));
  ok("plugin:menu|set_text", {{"rid", wrap[0]}, {"kind", "Check"}, {"text", "Wrap lines"}});
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", wrap[0]}, {"kind", "Check"}}), "Wrap lines");
  ok("plugin:menu|set_checked", {{"rid", wrap[0]}, {"kind", "Check"}, {"checked", true}});
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", wrap[0]}, {"kind", "Check"}}), true);

  // Bad arguments are refused with what was wrong, and change nothing.
  const json recent = ok("plugin:menu|get", with(m, {{"id", "recent"}}));
  ASSERT_EQ(recent[2], "Submenu");
  const json sub = {{"rid", recent[0]}, {"kind", "Submenu"}};
  // The menu holds three items (open, recent, wrap), so the accepted positions stop short of 4.
  EXPECT_NE(refused("plugin:menu|insert", with(m, {{"items", {{pic[0], "Icon"}}}, {"position", 4}})).find("position 4 is out of range"), std::string::npos);
  // With three items, indices 0 to 2 are valid for remove_at.
  EXPECT_NE(refused("plugin:menu|remove_at", with(m, {{"position", 3}})).find("out of range"), std::string::npos);
  // "wrap" still sits in the file menu, so adding it to the submenu is refused.
  EXPECT_NE(refused("plugin:menu|append", with(sub, {{"items", {{wrap[0], "Check"}}}})).find("already in a menu"), std::string::npos);
  // "recent" leaves the file menu here; that is why the final expected ids are open and wrap.
  ok("plugin:menu|remove", with(m, {{"item", {recent[0], "Submenu"}}}));
  // After the removal, "recent" is free but still cannot be put into itself.
  EXPECT_NE(refused("plugin:menu|append", with(sub, {{"items", {{recent[0], "Submenu"}}}})).find("cannot be put inside itself"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|append", with(sub, {{"items", {{file[0], "Menu"}}}})).find("a Menu cannot be an item"), std::string::npos);
  // The rid exists, but its kind is Check, so a call that names it as a MenuItem is refused with
  // both kinds given.
  EXPECT_NE(refused("plugin:menu|text", {{"rid", wrap[0]}, {"kind", "MenuItem"}}).find("is a Check, not a MenuItem"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|text", {{"rid", 999}, {"kind", "MenuItem"}}).find("no resource with id 999"), std::string::npos);
  // An image id is a live resource but not a menu, which yields a different message from an
  // unknown id.
  EXPECT_NE(refused("plugin:menu|text", {{"rid", image}, {"kind", "MenuItem"}}).find("is not a menu or menu item"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|set_accelerator", {{"rid", wrap[0]}, {"kind", "Check"}, {"accelerator", "Ctrl+Nope"}}).find("invalid accelerator"),
            std::string::npos);
  EXPECT_NE(refused("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}}).find("unsupported predefined item"), std::string::npos);
  // Only the successful removal of "recent" changed the menu; none of the refused calls did.
  EXPECT_EQ(ids(), (std::vector<std::string>{"open", "wrap"}));

  // The tray shows the page's menu; activating an item reaches the page as its id.
  const json tray = ok("plugin:tray|new", {{"options", {{"id", "page-tray"}, {"menu", {file[0], "Menu"}}, {"tooltip", "Tip"}}}});
  ASSERT_EQ(tray[1], "page-tray");
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "page-tray"}}), tray[0]);
  // Tray ids are unique; a second tray with the same id is refused.
  EXPECT_NE(refused("plugin:tray|new", {{"options", {{"id", "page-tray"}}}}).find("exists already"), std::string::npos);
  // Looks the indicator up by the page's tray id; the test expects null once the tray is gone.
  AppIndicator* indicator = page_tray_indicator("page-tray");
  ASSERT_NE(indicator, nullptr);
  GtkWidget* shown = GTK_WIDGET(app_indicator_get_menu(indicator));
  // The indicator shows the live GTK menu, so it already reflects the renamed check item and the
  // removed submenu.
  EXPECT_EQ(labels_of(shown), (std::vector<std::string>{"Open", "Wrap lines"}));
  // The tooltip is expected as the indicator's title, and a later set_tooltip updates it.
  EXPECT_STREQ(app_indicator_get_title(indicator), "Tip");
  ok("plugin:tray|set_tooltip", {{"rid", tray[0]}, {"tooltip", "Tip 2"}});
  EXPECT_STREQ(app_indicator_get_title(indicator), "Tip 2");
  // set_visible maps true to ACTIVE and false to PASSIVE.
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
  ok("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}});
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_PASSIVE);
  // After set_icon the icon must exist as a PNG named after the indicator's icon, inside its icon
  // theme path.
  ok("plugin:tray|set_icon", {{"rid", tray[0]}, {"icon", image}});
  ASSERT_NE(app_indicator_get_icon_theme_path(indicator), nullptr);
  EXPECT_TRUE(fs::exists(fs::path(app_indicator_get_icon_theme_path(indicator)) / (std::string(app_indicator_get_icon(indicator)) + ".png")));

  GList* items = gtk_container_get_children(GTK_CONTAINER(shown));
  // The first child is "Open"; activating it is expected to reach the page as {"id": "open"}.
  gtk_menu_item_activate(GTK_MENU_ITEM(items->data));  // "Open"
  g_list_free(items);
  EXPECT_TRUE(pump_until([&] { return !host.js("return window.__menuEvents;")["v"].empty(); }));
  // Exactly one event arrived, so the earlier set_checked did not send one of its own.
  EXPECT_EQ(host.js("return window.__menuEvents;")["v"], json::array({{{"id", "open"}}})) << "set_checked raised no event";

  // Popped up in the window at a point, as a real menu.
  ok("plugin:menu|popup", with(m, {{"at", {{"x", 10}, {"y", 10}}}}));
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shown) != 0; }));
  gtk_menu_popdown(GTK_MENU(shown));

  // Removing the tray drops its indicator, its id lookup and its rid, which is why the set_visible
  // on that rid is refused.
  ok("plugin:tray|remove_by_id", {{"id", "page-tray"}});
  EXPECT_EQ(page_tray_indicator("page-tray"), nullptr);
  EXPECT_TRUE(ok("plugin:tray|get_by_id", {{"id", "page-tray"}}).is_null());
  EXPECT_NE(refused("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", true}}).find("no resource with id"), std::string::npos);
  // Closing the menu frees its id; an item the page still holds lives on.
  ok("plugin:resources|close", {{"rid", file[0]}});
  EXPECT_NE(refused("plugin:menu|items", m).find("no resource with id"), std::string::npos);
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", wrap[0]}, {"kind", "Check"}}), "Wrap lines");
  ok("plugin:menu|append", with(sub, {{"items", {{wrap[0], "Check"}}}}));
}

// Starts a blob download of `text` named `name` in the page.
std::string click_download(const std::string& name, const std::string& text) {
  // The name and text are inserted as JSON literals. `a` stays in scope for the rest of the
  // caller's body, which lets the first download test compare the event's url with `a.href`.
  return "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob([" + json(text).dump() +
         "], { type: 'text/plain' })); a.download = " + json(name).dump() + "; document.body.appendChild(a); a.click();";
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The error_code form makes a missing folder give an empty list instead of throwing. Sorting gives
// "report (2).txt" before "report.txt", because a space sorts before '.'.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An image, a menu and a tray built by one document all end when it reloads.
TEST_F(Facilities, WhatAPageBuiltEndsWithItsLoad) {
  Host host(true, false);
  const auto value = [&](const std::string& cmd, const json& args) {
    return host.invoke(cmd, args).value("v", json());
  };
  const json image =
      value("plugin:image|new", {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  const json menu = value("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"id", "m"}}}});
  const json tray = value("plugin:tray|new", {{"options", {{"id", "page-tray"}}}});
  ASSERT_TRUE(image.is_number_integer() && menu.is_array() && tray.is_array());
  ASSERT_NE(page_tray_indicator("page-tray"), nullptr);
  host.reload();
  EXPECT_EQ(page_tray_indicator("page-tray"), nullptr) << "the tray icon left with its page";
  // image|size is asked of all three ids, menu and tray included. Getting "no resource with id"
  // rather than a kind mismatch shows that the ids themselves are gone.
  for (const json& rid : {image, menu[0], tray[0]}) {
    EXPECT_NE(
        host.invoke("plugin:image|size", {{"rid", rid}}).value("e", "").find("no resource with id"),
        std::string::npos)
        << rid;
  }
  // Ids are never handed out twice, so the old ones cannot name the new page's resources.
  EXPECT_GT(
      value("plugin:image|new", {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}}),
      tray[0]);
}

TEST_F(Facilities, PagesCannotMakeTheHostDecodeOrNestWithoutBound) {
  Host host(true, false);
  const auto error = [&](const std::string& cmd, const json& args) {
    return host.invoke(cmd, args).value("e", "");
  };
  // A PNG header declaring 100000 × 100000 pixels: refused before any decoding.
  const std::string huge(
      "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0", 29);
  // The header alone has to be refused with "too large"; no pixel data follows it.
  EXPECT_NE(error("plugin:image|from_bytes",
                  {{"bytes", json(std::vector<unsigned char>(huge.begin(), huge.end()))}})
                .find("too large"),
            std::string::npos);
  // Other formats the image library knows are not offered to pages.
  EXPECT_NE(
      error("plugin:image|from_bytes",
            {{"bytes", json(std::vector<unsigned char>{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0})}})
          .find("only PNG and ICO"),
      std::string::npos);
  // Submenus nest a bounded number of levels, built at once or one into another.
  json items = json::array();
  // Each pass wraps the previous list as one item's submenu, giving 12 levels with an empty list
  // innermost.
  for (int i = 0; i < 12; ++i) items = json::array({{{"text", "level"}, {"items", items}}});
  EXPECT_NE(error("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", items}}}})
                .find("nest at most"),
            std::string::npos);
  // A chain is built one submenu at a time: each new submenu receives the previous chain, so pass
  // i would make a chain i + 1 deep. The refusal is expected at i = 10, meaning a chain of 10 is
  // accepted and 11 is refused.
  json outer =
      host.invoke("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "0"}}}})["v"];
  for (int i = 1; i < 12 && !outer.is_null(); ++i) {
    json inner = host.invoke(
        "plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", std::to_string(i)}}}})["v"];
    auto r =
        host.invoke("plugin:menu|append",
                    {{"rid", inner[0]}, {"kind", "Submenu"}, {"items", {{outer[0], "Submenu"}}}});
    if (r.contains("e")) {
      EXPECT_NE(r["e"].get<std::string>().find("nest at most"), std::string::npos) << r.dump();
      EXPECT_EQ(i, 10) << "refused at the limit, not before";
      outer = nullptr;
      break;
    }
    outer = inner;
  }
  EXPECT_TRUE(outer.is_null()) << "deep nesting was refused";
  // A message nested deeper than any command needs is refused before it is parsed.
  std::string deep = "null";
  // 40 arrays around null, sent as arguments to a command that takes none; the refusal must come
  // from the nesting check.
  for (int i = 0; i < 40; ++i) deep = "[" + deep + "]";
  EXPECT_NE(host.js("return await window.__LEXORA__.invoke('plugin:app|version', " + deep + ");")
                .value("e", "")
                .find("nested too deeply"),
            std::string::npos);
  // Resources are counted: a page that never closes any is stopped.
  std::string last;
  // Images are created without closing any, for up to 1100 attempts; the loop stops at the first
  // rejection, which must be the resource-count message.
  for (int i = 0; i < 1100 && last.empty(); ++i)
    last = error("plugin:image|new",
                 {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  EXPECT_NE(last.find("too many open resources"), std::string::npos) << last;
}

// Runs a command to its end while the main loop keeps serving the windows.
bool run_pumping(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the reaping to the child watch below, which also closes the
  // pid.
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, nullptr)) {
    return false;
  }
  bool done = false;
  g_child_watch_add(
      pid,
      +[](GPid p, gint, gpointer d) {
        *static_cast<bool*>(d) = true;
        g_spawn_close_pid(p);
      },
      &done);
  return pump_until([&] { return done; });
}

// Real pointer motion through xdotool moves a drag from a widget in this process onto the page.
// The page must receive a DOM drop, but the host must not report it as a file-drop event.
TEST_F(Facilities, ADragStartedInThisProcessIsNoFileFromAnotherApplication) {
  if (gchar* tool = g_find_program_in_path("xdotool"))
    g_free(tool);
  else
    GTEST_SKIP() << "needs xdotool";
  // A file of the user's that the page has no business reading.
  static const std::string secret = [] {
    std::ofstream(root() / "secret.txt") << "private";
    gchar* uri = g_filename_to_uri((root() / "secret.txt").c_str(), nullptr, nullptr);
    std::string out(uri);
    g_free(uri);
    return out;
  }();
  Host host(true, false);
  // The host window starts at x = 200, and the 120 × 120 source sits at the origin, so the press
  // at (60, 60) lands on the source.
  gtk_window_move(GTK_WINDOW(host.window()), 200, 0);
  // A drag source inside the process offering a file it names, as a page's own drag of a
  // text/uri-list it wrote would be.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(source), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(source), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
  // A captureless lambda, so it can be a plain callback; it reads the static `secret` and offers
  // it as the drag's single URI.
  DataGet on_get = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::string uri = secret;
    gchar* uris[] = {uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
  };
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  gtk_widget_show_all(source);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(source); }));
  // The capture-phase dragover and drop handlers call preventDefault so the page accepts the drop.
  // `__drops` counts DOM drops and `__fileDrops` counts the host's file-drop events.
  ASSERT_TRUE(host.js("window.__drops = 0; window.__fileDrops = 0;"
                      "await window.__LEXORA__.listen('file-drop', () => window.__fileDrops++);"
                      "for (const t of ['dragover', 'drop']) window.addEventListener(t, (e) => { "
                      "e.preventDefault();"
                      " if (t === 'drop') window.__drops++; }, true);")
                  .contains("v"));
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(host.window()), &x, &y);
  gtk_window_get_size(GTK_WINDOW(host.window()), &w, &h);
  // Press on the source, cross the drag threshold, travel to the page in steps, release.
  ASSERT_TRUE(run_pumping({"xdotool", "mousemove", "--sync", "60", "60", "mousedown", "1"}));
  // Ten equal steps from (60, 60) to the window's centre. With x = 200 and w = 800, the centre is
  // 600, and step i is at 60 + 540 × i / 10.
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(run_pumping({"xdotool", "mousemove", std::to_string(60 + (x + w / 2 - 60) * i / 10),
                             std::to_string(60 + (y + h / 2 - 60) * i / 10)}));
  }
  ASSERT_TRUE(run_pumping({"xdotool", "mouseup", "1"}));
  // The drop must reach the page; otherwise a zero file-drop count below would prove nothing.
  ASSERT_TRUE(pump_until([&] { return host.js("return window.__drops;").value("v", 0) > 0; }))
      << "the drop reached the page";
  EXPECT_EQ(host.js("return window.__fileDrops;").value("v", -1), 0)
      << "the host took the page's own drag for a file drop";
  gtk_widget_destroy(source);
}

TEST_F(Facilities, ABlobDownloadIsSavedUnderASafeUnusedName) {
  // The folder is emptied and given an existing report.txt, so the saved name has to avoid it.
  const fs::path downloads = root() / "home" / "Téléchargements";
  fs::remove_all(downloads);
  fs::create_directories(downloads);
  std::ofstream(downloads / "report.txt") << "already here";
  Host host(true, false);
  auto r = host.js("const seen = new Promise((ok) => window.__LEXORA__.listen('download:finished', ok));" +
                   click_download("../evil/.report.txt", "exported text") + " const got = await seen;" +
                   " return { ...got, url: got.url === a.href };");
  ASSERT_FALSE(r.contains("e")) << r.dump();
  const fs::path saved = downloads / "report (2).txt";
  // The outcome names the address the page saved, so the page knows which request it answers.
  EXPECT_EQ(r["v"], (json{{"url", true}, {"file_name", "report (2).txt"}, {"path", saved.string()}}));
  EXPECT_EQ(slurp(saved), "exported text");
  EXPECT_EQ(slurp(downloads / "report.txt"), "already here");
  // A name longer than file names may be is cut, keeping its extension.
  const std::string long_name = std::string(300, 'x') + ".md";
  r = host.js("const seen = new Promise((ok) => window.__LEXORA__.listen('download:finished', ok));" +
              click_download(long_name, "long") + " return await seen;");
  // 300 'x' characters plus ".md" come back as 197 'x' plus ".md", 200 characters in all.
  EXPECT_EQ(r["v"]["file_name"], std::string(197, 'x') + ".md") << r.dump();
  // A data: URL is refused, from the page itself or from its frame.
  for (const char* where : {"document", "document.querySelector('iframe').contentDocument"}) {
    host.events().clear();
    host.js(std::string("const d = ") + where +
            "; const a = d.createElement('a'); a.href = 'data:text/plain,hi';"
            "a.download = 'note.txt'; d.body.appendChild(a); a.click();");
    ASSERT_TRUE(pump_until([&] { return !host.events().empty(); })) << where;
    EXPECT_EQ(host.events()[0]["event"], "download:failed") << host.events()[0].dump();
  }
  // Nothing else is left in the folder: each temporary file became a saved one.
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"report (2).txt", "report.txt",
                                                           std::string(197, 'x') + ".md"}));
}

TEST_F(Facilities, APageLoadSavesAFewFilesAndTheNextLoadStartsAgain) {
  const fs::path downloads = root() / "home" / "Téléchargements";
  fs::remove_all(downloads);
  fs::create_directories(downloads);
  // At most 3 files per load; the 2 MiB file below is twice the 1 << 20 given as the second limit.
  const DownloadLimits limits{3, 1u << 20};
  Host host(true, false, limits);
  // Returns the name of the first outcome event, or "" if none arrived in time.
  const auto save = [&](int n) {
    host.events().clear();
    host.js(click_download("n" + std::to_string(n) + ".txt", "x"));
    EXPECT_TRUE(pump_until([&] { return !host.events().empty(); }));
    return host.events().empty() ? std::string() : host.events()[0]["event"].get<std::string>();
  };
  // Saves 1 to 3 succeed and the fourth fails, leaving 3 files. After the reload, "n99" succeeds
  // because the count starts again with the new document.
  for (int n = 1; n <= limits.max_files; ++n) EXPECT_EQ(save(n), "download:finished") << n;
  EXPECT_EQ(save(0), "download:failed");
  EXPECT_EQ(names_in(downloads).size(), static_cast<std::size_t>(limits.max_files));
  host.reload();
  EXPECT_EQ(save(99), "download:finished");
  // The bytes are counted too: a file past the page's allowance is stopped and removed.
  host.events().clear();
  host.js(click_download("big.txt", std::string(2u << 20, 'b')));
  ASSERT_TRUE(pump_until([&] { return !host.events().empty(); }));
  EXPECT_EQ(host.events()[0]["event"], "download:failed") << host.events()[0].dump();
  // The oversized download is refused and removed, so the folder still holds 3 + 1 files.
  EXPECT_EQ(names_in(downloads).size(), static_cast<std::size_t>(limits.max_files) + 1)
      << "nothing of big.txt is left";
}

TEST_F(Facilities, ADownloadFromAPageThatIsNotGrantedIsRefused) {
  const fs::path downloads = root() / "home" / "Téléchargements";
  // The folder keeps whatever earlier tests left in it, so the check compares against its contents
  // before this test.
  const auto before = names_in(downloads);
  Host host(false, false);
  host.js(click_download("refused.txt", "x"));
  ASSERT_TRUE(pump_until([&] { return !host.events().empty(); }));
  EXPECT_EQ(host.events()[0]["event"], "download:failed") << host.events()[0].dump();
  EXPECT_NE(host.events()[0]["payload"]["message"].get<std::string>().find("not allowed"), std::string::npos);
  // The refused event still reports the page's blob: address, with the prefix checked at position
  // 0.
  EXPECT_EQ(host.events()[0]["payload"]["url"].get<std::string>().rfind("blob:", 0), 0u) << host.events()[0].dump();
  EXPECT_EQ(names_in(downloads), before);
}

// Needs no display: it calls may_save_download directly with two granted origins.
TEST(DownloadOrigin, OnlyBlobsOfThePageOwnOriginOnGrantedPages) {
  // Two granted origins, so one case can show that a granted page cannot save another granted
  // origin's blob.
  auto granted = [](std::string_view o) { return o == "lexora://localhost" || o == "http://127.0.0.1:17380"; };
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"blob:lexora://localhost/1b2c", "lexora://localhost/records/1", true},
      {"BLOB:lexora://localhost/1b2c", "lexora://localhost/", true},
      {"data:text/plain,hi", "lexora://localhost/", false},  // any frame can make one
      {"DATA:text/plain,hi", "lexora://localhost/", false},
      {"blob:http://127.0.0.1:17380/9", "http://127.0.0.1:17380/en/home", true},
      {"blob:http://127.0.0.1:17380/9", "lexora://localhost/",
       false},  // another granted origin's blob
      {"blob:https://evil.example/9", "lexora://localhost/", false},
      {"blob:lexora://localhost/1b2c", "https://evil.example/", false},  // page not granted
      {"data:text/plain,hi", "https://evil.example/", false},
      {"http://127.0.0.1:17380/file.txt", "http://127.0.0.1:17380/",
       false},  // not a page's own bytes
      {"file:///etc/passwd", "lexora://localhost/", false},
      {"blob:null/1", "lexora://localhost/", false},
  };
  // From these cases, a save is allowed only when the URL is a blob whose inner origin equals the
  // page's origin and that origin is granted. Scheme case does not matter; data:, plain http,
  // file: and blob:null URLs are refused.
  for (const auto& [url, page, want] : cases) EXPECT_EQ(may_save_download(url, page, granted), want) << url << " on " << page;
}

}  // namespace
}  // namespace lexora
