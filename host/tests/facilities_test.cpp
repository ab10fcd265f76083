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
#include "shell/bridge.h"
#include "shell/download_handler.h"
#include "shell/facilities.h"
#include "shell/gtk_app.h"
#include "shell/menu_tray.h"
#include "shell/web_window.h"

namespace lexora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kOrigin = "lexora://localhost";

template <class Done>
bool pump_until(Done done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

// Scratch HOME and XDG folders for the whole process (GLib reads them once).
fs::path& root() {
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
  Host(bool granted, bool inspector) {
    pages_.push_back({"/index.html", page_, {}});
    pages_.push_back({"/frame.html", frame_, {}});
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
    handle_downloads(webkit_web_view_get_context(window_->view()), app_,
                     [this](std::string_view origin) { return bridge_->is_granted(origin); });
    for (const char* e : {"download:finished", "download:failed"}) {
      app_.listen(e, [this, e](const json& p) { events_.push_back({{"event", e}, {"payload", p}}); });
    }
    EXPECT_TRUE(pump_until([this] {
      return js("return typeof window.__LEXORA__ + document.readyState + document.querySelector('iframe')?.contentDocument?.readyState;")
                 .value("v", "") == "objectcompletecomplete";
    })) << "the page and its frame load";
  }
  ~Host() {
    gtk_widget_destroy(window_->window());
    pump_until([] { return !g_main_context_pending(nullptr); }, 5);
  }

  // Runs an async function body in the top frame; {"v": value} or {"e": rejection text}.
  json js(const std::string& body) {
    const std::string wrapped = "try { return JSON.stringify({ v: await (async () => { " + body +
                                " })() ?? null }); } catch (e) { return JSON.stringify({ e: typeof e === 'string' ? e : String(e) }); }";
    struct Out {
      bool done = false;
      std::string text;
    } out;
    webkit_web_view_call_async_javascript_function(
        window_->view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
          if (v) {
            gchar* s = jsc_value_to_string(v);
            o->text = s;
            g_free(s);
            g_object_unref(v);
          } else {
            o->text = json{{"e", std::string("script failed: ") + (err ? err->message : "")}}.dump();
            g_clear_error(&err);
          }
          o->done = true;
        },
        &out);
    if (!pump_until([&] { return out.done; })) return {{"e", "the script did not finish"}};
    return json::parse(out.text);
  }

  json invoke(const std::string& cmd, const json& args) {
    return js("return await window.__LEXORA__.invoke(" + json(cmd).dump() + ", " + args.dump() + ");");
  }

  // The same command posted by the sub-frame, which never sees the load's key.
  json invoke_from_frame(const std::string& cmd, const json& args) {
    return js("const w = document.querySelector('iframe').contentWindow; if (w.__LEXORA__) return 'frame has the page API';"
              "const r = JSON.parse(await w.webkit.messageHandlers.lexora.postMessage(JSON.stringify({ key: 'guess', cmd: " +
              json(cmd).dump() + ", args: " + args.dump() + " }))); if (r.err !== undefined) throw r.err; return r.ok;");
  }

  WebKitWebView* view() const { return window_->view(); }
  std::vector<json>& events() { return events_; }

 private:
  std::vector<unsigned char> page_ = compress("<!doctype html><title>t</title><iframe src=\"/frame.html\"></iframe>");
  std::vector<unsigned char> frame_ = compress("<!doctype html><title>f</title>");
  std::vector<PageEntry> pages_;
  GtkApp app_{{"lexora"}};
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<WebWindow> window_;
  std::vector<json> events_;
};

class Facilities : public ::testing::Test {
 protected:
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
    for (int i = 0; i < 50; ++i) {
      std::error_code ec;
      fs::remove_all(root(), ec);
      if (!ec && !fs::exists(root(), ec)) return;
      g_usleep(100 * 1000);
    }
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  }
};

using Shape = std::function<bool(const json&)>;
const Shape kNull = [](const json& v) { return v.is_null(); };
const Shape kBool = [](const json& v) { return v.is_boolean(); };
const Shape kText = [](const json& v) { return v.is_string(); };
const Shape kInt = [](const json& v) { return v.is_number_integer(); };
const Shape kPoint = [](const json& v) { return v.is_object() && v.size() == 2 && v["x"].is_number_integer() && v["y"].is_number_integer(); };
const Shape kSize = [](const json& v) {
  return v.is_object() && v.size() == 2 && v["width"].is_number_integer() && v["height"].is_number_integer() &&
         v["width"].get<int>() > 0 && v["height"].get<int>() > 0;
};
const Shape kMonitor = [](const json& v) {
  return v.is_object() && (v["name"].is_string() || v["name"].is_null()) && kPoint(v["position"]) && kSize(v["size"]) &&
         kPoint(v["workArea"]["position"]) && kSize(v["workArea"]["size"]) && v["scaleFactor"].is_number_integer();
};
Shape equals(json want) {
  return [want = std::move(want)](const json& v) { return v == want; };
}
// A rejection that came from the command itself, not from the grant check.
Shape rejects(std::string text) {
  return [text = std::move(text)](const json& v) { return v.is_object() && v.contains("rejected") && v["rejected"].get<std::string>().find(text) != std::string::npos; };
}

struct Row {
  std::string cmd;
  json args;
  Shape shape;
};

// Every granted command, in an order where later rows may rely on earlier ones (image ids).
std::vector<Row> grant_table() {
  const json rgba = json::array({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4});
  const std::string home = (root() / "home").string();
  return {
      {"plugin:app|version", nullptr, [](const json& v) { return v.is_string() && !v.get<std::string>().empty(); }},
      {"plugin:app|name", nullptr, equals("Lexora")},
      {"plugin:app|identifier", nullptr, equals("com.lexora.app")},
      {"plugin:app|bundle_type", nullptr, kNull},
      {"plugin:app|framework_version", nullptr, equals(std::to_string(webkit_get_major_version()) + "." +
                                                       std::to_string(webkit_get_minor_version()) + "." +
                                                       std::to_string(webkit_get_micro_version()))},
      {"plugin:app|register_listener", {{"event", "back-button"}}, kNull},
      {"plugin:app|remove_listener", {{"event", "back-button"}, {"id", 1}}, kNull},
      {"plugin:event|listen", {{"event", "x"}}, kNull},
      {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}, kNull},
      {"plugin:event|emit", {{"event", "x"}, {"payload", 1}}, kNull},
      {"plugin:event|emit_to", {{"target", "main"}, {"event", "x"}, {"payload", 1}}, kNull},
      {"plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "x"}}, kNull},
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
      {"plugin:window|available_monitors", nullptr, [](const json& v) { return v.is_array() && !v.empty() && kMonitor(v[0]); }},
      {"plugin:window|monitor_from_point", {{"x", 1}, {"y", 1}}, kMonitor},
      {"plugin:window|cursor_position", nullptr, kPoint},
      {"plugin:webview|get_all_webviews", nullptr, equals(json::array({{{"label", "main"}, {"windowLabel", "main"}}}))},
      {"plugin:webview|webview_position", nullptr, equals(json{{"x", 0}, {"y", 0}})},
      {"plugin:webview|webview_size", nullptr, kSize},
      {"plugin:webview|internal_toggle_devtools", nullptr, rejects("the developer tools are off")},
      {"plugin:path|resolve_directory", {{"directory", 21}}, equals(home)},
      {"plugin:path|resolve_directory", {{"directory", 7}, {"path", "a/../b"}}, equals(home + "/Téléchargements/b")},
      {"plugin:path|resolve_directory", {{"directory", 14}}, equals((root() / "share" / "lexora").string())},
      {"plugin:path|resolve", {{"paths", {"/a", "b", "..", "c/"}}}, equals("/a/c")},
      {"plugin:path|normalize", {{"path", "/a/./b/../c/"}}, equals("/a/c")},
      {"plugin:path|join", {{"paths", {"/home", "x", "../y", "/z"}}}, equals("/home/y/z")},
      {"plugin:path|dirname", {{"path", "/a/b/c.txt"}}, equals("/a/b")},
      {"plugin:path|extname", {{"path", "x.tar.gz"}}, equals("gz")},
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, equals("b")},
      {"plugin:path|is_absolute", {{"path", "rel/x"}}, equals(false)},
      {"plugin:image|new", {{"rgba", rgba}, {"width", 2}, {"height", 2}}, equals(1)},
      {"plugin:image|size", {{"rid", 1}}, equals(json{{"width", 2}, {"height", 2}})},
      {"plugin:image|rgba", {{"rid", 1}}, equals(rgba)},
      {"plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}, rejects("cannot decode the image")},
      {"plugin:resources|close", {{"rid", 1}}, kNull},
      // Menus and trays take the next ids: the menu 2, its items from 3 on, the tray 8.
      {"plugin:menu|new", {{"kind", "Menu"}, {"options", {{"id", "m"}, {"items", {{{"id", "a"}, {"text", "A"}}}}}}}, equals({2, "m"})},
      {"plugin:menu|new", {{"kind", "Check"}, {"options", {{"id", "c"}, {"text", "C"}, {"checked", true}}}}, equals({3, "c"})},
      {"plugin:menu|append", {{"rid", 2}, {"kind", "Menu"}, {"items", {{3, "Check"}}}}, kNull},
      {"plugin:menu|prepend", {{"rid", 2}, {"kind", "Menu"}, {"items", {{{"item", "Separator"}}}}}, kNull},
      {"plugin:menu|insert", {{"rid", 2}, {"kind", "Menu"}, {"items", {{{"id", "s"}, {"text", "S"}, {"items", json::array()}}}}, {"position", 1}}, kNull},
      {"plugin:menu|items", {{"rid", 2}, {"kind", "Menu"}}, [](const json& v) {
         return v.is_array() && v.size() == 4 && v[0][0] == 4 && v[0][2] == "Predefined" && v[1] == json{5, "s", "Submenu"} &&
                v[2] == json{6, "a", "MenuItem"} && v[3] == json{3, "c", "Check"};
       }},
      {"plugin:menu|get", {{"rid", 2}, {"kind", "Menu"}, {"id", "a"}}, equals({6, "a", "MenuItem"})},
      {"plugin:menu|get", {{"rid", 2}, {"kind", "Menu"}, {"id", "nothing"}}, kNull},
      {"plugin:menu|text", {{"rid", 6}, {"kind", "MenuItem"}}, equals("A")},
      {"plugin:menu|set_text", {{"rid", 6}, {"kind", "MenuItem"}, {"text", "B"}}, kNull},
      {"plugin:menu|is_enabled", {{"rid", 6}, {"kind", "MenuItem"}}, equals(true)},
      {"plugin:menu|set_enabled", {{"rid", 6}, {"kind", "MenuItem"}, {"enabled", false}}, kNull},
      {"plugin:menu|is_checked", {{"rid", 3}, {"kind", "Check"}}, equals(true)},
      {"plugin:menu|set_checked", {{"rid", 3}, {"kind", "Check"}, {"checked", false}}, kNull},
      {"plugin:menu|set_accelerator", {{"rid", 6}, {"kind", "MenuItem"}, {"accelerator", "CmdOrCtrl+Shift+S"}}, kNull},
      {"plugin:menu|new", {{"kind", "Icon"}, {"options", {{"id", "i"}, {"text", "I"}}}}, equals({7, "i"})},
      {"plugin:menu|set_icon", {{"rid", 7}, {"kind", "Icon"}, {"icon", nullptr}}, kNull},
      {"plugin:menu|remove", {{"rid", 2}, {"kind", "Menu"}, {"item", {6, "MenuItem"}}}, kNull},
      {"plugin:menu|remove_at", {{"rid", 2}, {"kind", "Menu"}, {"position", 0}}, [](const json& v) { return v.size() == 3 && v[0] == 4 && v[2] == "Predefined"; }},
      {"plugin:menu|popup", {{"rid", 2}, {"kind", "Menu"}, {"window", "other"}}, rejects("no window labelled \"other\"")},
      {"plugin:tray|new", {{"options", {{"id", "t"}, {"menu", {2, "Menu"}}, {"tooltip", "T"}}}}, equals({8, "t"})},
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
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, rejects("only http, https, mailto and tel")},
      {"plugin:opener|reveal_item_in_dir", {{"path", "/no/such/file.txt"}}, rejects("no such file")},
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

json as_answer(const json& r) { return r.contains("e") ? json{{"rejected", r["e"]}} : r["v"]; }

TEST_F(Facilities, GrantedOriginGetsEveryCommandWithItsShape) {
  Host host(true, false);
  for (const auto& row : grant_table()) {
    auto answer = as_answer(host.invoke(row.cmd, row.args));
    EXPECT_TRUE(row.shape(answer)) << row.cmd << " " << row.args.dump() << " answered " << answer.dump();
  }
  // A real image round trip through the decoder.
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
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
  auto px = host.invoke("plugin:image|rgba", {{"rid", rid["v"]}})["v"];
  ASSERT_EQ(px.size(), 24u);
  EXPECT_EQ(px[0], 0x11);
  EXPECT_EQ(px[3], 0x44);
  EXPECT_TRUE(host.invoke("plugin:resources|close", {{"rid", rid["v"]}})["v"].is_null());
  EXPECT_NE(host.invoke("plugin:image|size", {{"rid", rid["v"]}}).value("e", "").find("no resource with id"), std::string::npos);
  // Bad arguments are the page's rejection, not a crash or a default.
  EXPECT_NE(host.invoke("plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 2}}).value("e", "").find("width × height × 4"),
            std::string::npos);
  EXPECT_NE(host.invoke("plugin:path|resolve_directory", {{"directory", 99}}).value("e", "").find("unknown base directory"), std::string::npos);
  EXPECT_NE(host.invoke("plugin:opener|reveal_item_in_dir", {{"path", "relative.txt"}}).value("e", "").find("not an absolute path"),
            std::string::npos);

  for (const auto& cmd : kNotGranted) {
    EXPECT_EQ(host.invoke(cmd, json::object()), (json{{"e", cmd + " not allowed"}})) << cmd;
  }
  for (const auto& row : grant_table()) {
    EXPECT_EQ(host.invoke_from_frame(row.cmd, row.args), (json{{"e", "invalid bridge key"}})) << row.cmd;
  }
}

TEST_F(Facilities, AnOriginThatIsNotGrantedGetsNone) {
  Host host(false, true);
  for (const auto& row : grant_table()) {
    EXPECT_EQ(host.invoke(row.cmd, row.args), (json{{"e", row.cmd + " not allowed on origin " + kOrigin}})) << row.cmd;
  }
  for (const auto& cmd : kNotGranted) {
    EXPECT_EQ(host.invoke(cmd, json::object()), (json{{"e", cmd + " not allowed on origin " + kOrigin}})) << cmd;
  }
  // Its developer tools stay shut although the inspector is on.
  EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(host.view())), nullptr);
}

TEST_F(Facilities, TheDeveloperToolsOpenOnlyWithTheInspectorSwitchedOn) {
  Host host(true, true);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(host.view());
  EXPECT_EQ(host.invoke("plugin:webview|internal_toggle_devtools", nullptr), (json{{"v", nullptr}}));
  EXPECT_TRUE(pump_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; })) << "the inspector opens";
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

TEST_F(Facilities, APageBuildsAMenuAndATrayAndHearsItsItems) {
  Host host(true, false);
  auto ok = [&](const std::string& cmd, const json& args) {
    auto r = host.invoke(cmd, args);
    EXPECT_FALSE(r.contains("e")) << cmd << " " << args.dump() << ": " << r.dump();
    return r.value("v", json());
  };
  auto refused = [&](const std::string& cmd, const json& args) { return host.invoke(cmd, args).value("e", ""); };
  ASSERT_TRUE(host.js("window.__menuEvents = []; await window.__LEXORA__.listen('menu-event', (p) => window.__menuEvents.push(p));")
                  ["v"].is_null());

  const json image = ok("plugin:image|new", {{"rgba", json::array({9, 9, 9, 255})}, {"width", 1}, {"height", 1}});
  const json file = ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"id", "file"}, {"items", {
      {{"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}},
      {{"id", "recent"}, {"text", "Recent"}, {"items", {{{"id", "r1"}, {"text", "R1"}}}}}}}}}});
  ASSERT_EQ(file[1], "file");
  const json m = {{"rid", file[0]}, {"kind", "Menu"}};
  const json wrap = ok("plugin:menu|new", {{"kind", "Check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}}}});
  const json pic = ok("plugin:menu|new", {{"kind", "Icon"}, {"options", {{"id", "pic"}, {"text", "Pic"}, {"icon", image}}}});
  ok("plugin:menu|append", with(m, {{"items", {{wrap[0], "Check"}}}}));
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
  EXPECT_NE(refused("plugin:menu|insert", with(m, {{"items", {{pic[0], "Icon"}}}, {"position", 4}})).find("position 4 is out of range"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|remove_at", with(m, {{"position", 3}})).find("out of range"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|append", with(sub, {{"items", {{wrap[0], "Check"}}}})).find("already in a menu"), std::string::npos);
  ok("plugin:menu|remove", with(m, {{"item", {recent[0], "Submenu"}}}));
  EXPECT_NE(refused("plugin:menu|append", with(sub, {{"items", {{recent[0], "Submenu"}}}})).find("cannot be put inside itself"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|append", with(sub, {{"items", {{file[0], "Menu"}}}})).find("a Menu cannot be an item"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|text", {{"rid", wrap[0]}, {"kind", "MenuItem"}}).find("is a Check, not a MenuItem"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|text", {{"rid", 999}, {"kind", "MenuItem"}}).find("no resource with id 999"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|text", {{"rid", image}, {"kind", "MenuItem"}}).find("is not a menu or menu item"), std::string::npos);
  EXPECT_NE(refused("plugin:menu|set_accelerator", {{"rid", wrap[0]}, {"kind", "Check"}, {"accelerator", "Ctrl+Nope"}}).find("invalid accelerator"),
            std::string::npos);
  EXPECT_NE(refused("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}}).find("unsupported predefined item"), std::string::npos);
  EXPECT_EQ(ids(), (std::vector<std::string>{"open", "wrap"}));

  // The tray shows the page's menu; activating an item reaches the page as its id.
  const json tray = ok("plugin:tray|new", {{"options", {{"id", "page-tray"}, {"menu", {file[0], "Menu"}}, {"tooltip", "Tip"}}}});
  ASSERT_EQ(tray[1], "page-tray");
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "page-tray"}}), tray[0]);
  EXPECT_NE(refused("plugin:tray|new", {{"options", {{"id", "page-tray"}}}}).find("exists already"), std::string::npos);
  AppIndicator* indicator = page_tray_indicator("page-tray");
  ASSERT_NE(indicator, nullptr);
  GtkWidget* shown = GTK_WIDGET(app_indicator_get_menu(indicator));
  EXPECT_EQ(labels_of(shown), (std::vector<std::string>{"Open", "Wrap lines"}));
  EXPECT_STREQ(app_indicator_get_title(indicator), "Tip");
  ok("plugin:tray|set_tooltip", {{"rid", tray[0]}, {"tooltip", "Tip 2"}});
  EXPECT_STREQ(app_indicator_get_title(indicator), "Tip 2");
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
  ok("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}});
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_PASSIVE);
  ok("plugin:tray|set_icon", {{"rid", tray[0]}, {"icon", image}});
  ASSERT_NE(app_indicator_get_icon_theme_path(indicator), nullptr);
  EXPECT_TRUE(fs::exists(fs::path(app_indicator_get_icon_theme_path(indicator)) / (std::string(app_indicator_get_icon(indicator)) + ".png")));

  GList* items = gtk_container_get_children(GTK_CONTAINER(shown));
  gtk_menu_item_activate(GTK_MENU_ITEM(items->data));  // "Open"
  g_list_free(items);
  EXPECT_TRUE(pump_until([&] { return !host.js("return window.__menuEvents;")["v"].empty(); }));
  EXPECT_EQ(host.js("return window.__menuEvents;")["v"], json::array({{{"id", "open"}}})) << "set_checked raised no event";

  // Popped up in the window at a point, as a real menu.
  ok("plugin:menu|popup", with(m, {{"at", {{"x", 10}, {"y", 10}}}}));
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shown) != 0; }));
  gtk_menu_popdown(GTK_MENU(shown));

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
  return "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob([" + json(text).dump() +
         "], { type: 'text/plain' })); a.download = " + json(name).dump() + "; document.body.appendChild(a); a.click();";
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Facilities, ABlobDownloadIsSavedUnderASafeUnusedName) {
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
  EXPECT_EQ(r["v"]["file_name"], std::string(197, 'x') + ".md") << r.dump();
  // A data: URL of the same page is saved as well.
  host.events().clear();
  host.js("const a = document.createElement('a'); a.href = 'data:text/plain,hi'; a.download = 'note.txt';"
          "document.body.appendChild(a); a.click();");
  ASSERT_TRUE(pump_until([&] { return !host.events().empty(); }));
  EXPECT_EQ(host.events()[0]["event"], "download:finished") << host.events()[0].dump();
  EXPECT_EQ(slurp(downloads / "note.txt"), "hi");
  // Nothing else is left in the folder: each temporary file became a saved one.
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"note.txt", "report (2).txt", "report.txt", std::string(197, 'x') + ".md"}));
}

TEST_F(Facilities, ADownloadFromAPageThatIsNotGrantedIsRefused) {
  const fs::path downloads = root() / "home" / "Téléchargements";
  const auto before = names_in(downloads);
  Host host(false, false);
  host.js(click_download("refused.txt", "x"));
  ASSERT_TRUE(pump_until([&] { return !host.events().empty(); }));
  EXPECT_EQ(host.events()[0]["event"], "download:failed") << host.events()[0].dump();
  EXPECT_NE(host.events()[0]["payload"]["message"].get<std::string>().find("not allowed"), std::string::npos);
  EXPECT_EQ(host.events()[0]["payload"]["url"].get<std::string>().rfind("blob:", 0), 0u) << host.events()[0].dump();
  EXPECT_EQ(names_in(downloads), before);
}

TEST(DownloadOrigin, OnlyBlobsOfThePageOwnOriginAndDataUrlsOnGrantedPages) {
  auto granted = [](std::string_view o) { return o == "lexora://localhost" || o == "http://127.0.0.1:17380"; };
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"blob:lexora://localhost/1b2c", "lexora://localhost/records/1", true},
      {"BLOB:lexora://localhost/1b2c", "lexora://localhost/", true},
      {"data:text/plain,hi", "lexora://localhost/", true},
      {"blob:http://127.0.0.1:17380/9", "http://127.0.0.1:17380/en/home", true},
      {"blob:http://127.0.0.1:17380/9", "lexora://localhost/", false},   // another granted origin's blob
      {"blob:https://evil.example/9", "lexora://localhost/", false},
      {"blob:lexora://localhost/1b2c", "https://evil.example/", false},  // page not granted
      {"data:text/plain,hi", "https://evil.example/", false},
      {"http://127.0.0.1:17380/file.txt", "http://127.0.0.1:17380/", false},  // not a page's own bytes
      {"file:///etc/passwd", "lexora://localhost/", false},
      {"blob:null/1", "lexora://localhost/", false},
  };
  for (const auto& [url, page, want] : cases) EXPECT_EQ(may_save_download(url, page, granted), want) << url << " on " << page;
}

}  // namespace
}  // namespace lexora
