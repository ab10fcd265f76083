// The main window: a GTK window holding the web view, with the page scheme, the ipc scheme,
// navigation policy, permissions and persistent website data.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shell/window/bridge.h"
#include "shell/window/gtk_app.h"
#include "shell/content/pages.h"

namespace lexora {

struct WindowOptions {
  std::string start_url;
  std::string title = "Lexora";
  int width = 1280;
  int height = 800;
  int min_width = 960;
  int min_height = 600;
  bool automation = false;     // let WebKitWebDriver drive this process
  bool mock_capture = false;   // synthetic microphone and camera (tests on machines without one)
  bool report_load = false;    // write a line to stderr when the first page has loaded (benchmarks)
  bool inspector = false;      // the web inspector may be opened (developers only)
  std::filesystem::path data_dir;   // localStorage, IndexedDB, …
  std::filesystem::path cache_dir;
  std::filesystem::path extension_dir;  // holds the capture-guard web-process extension
};

class WebWindow {
 public:
  // Throws std::runtime_error when the window cannot be created.
  WebWindow(GtkApp& app, Bridge& bridge, PageTable pages, CspSources csp, WindowOptions options);

  [[nodiscard]] GtkWidget* window() const { return window_; }
  [[nodiscard]] WebKitWebView* view() const { return view_; }

  // Whether the main frame may show a page of this origin.
  [[nodiscard]] bool main_frame_may_show(std::string_view url) const;

  // The title-bar icon becomes a fully transparent 1 × 1 image.
  void clear_title_bar_icon();

 private:
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                                    gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);

  void serve_page(WebKitURISchemeRequest* request);
  void take_drop(const std::string& uri_list);

  GtkApp& app_;
  Bridge& bridge_;
  PageTable pages_;
  CspSources csp_;
  WindowOptions options_;
  std::string start_origin_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool capture_guarded_ = false;  // the capture-guard extension is loaded into the web processes
  // Files from other applications: the drag whose file list arrived, and one dropped before it did.
  GdkDragContext* drag_ = nullptr;  // owned reference
  std::string drag_uris_;
  GdkDragContext* drop_pending_ = nullptr;  // owned reference
};

}  // namespace lexora
