/*
 * Moves work onto the GTK main loop or a shared worker pool, and builds the App handle on that.
 * Each closure travels as a heap std::function behind a gpointer: posted ones are deleted by the
 * source's destroy notify, pooled ones by run_pooled after they run. Events, window showing, exit
 * and restart all run on the UI thread. deliver() feeds the page sink first and then the host
 * listeners, while emit_to_pages() reaches only the sink.
 */
#include "shell/window/gtk_app.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace lexora {

namespace {

// Returning G_SOURCE_REMOVE runs the closure once; free_posted then deletes it.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void run_pooled(gpointer data, gpointer) {
  // The unique_ptr deletes the closure after it runs, also when it throws.
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
}

}  // namespace

void post_to_ui(std::function<void()> fn) {
  // A null context is the default main context; GLib calls the function directly when the calling
  // thread already owns it.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                             free_posted);
}

void run_on_worker(std::function<void()> fn) {
  // The pool is created on the first call (static initialisation is thread-safe), holds at most 4
  // threads and is never freed.
  static GThreadPool* pool = g_thread_pool_new(run_pooled, nullptr, 4, FALSE, nullptr);
  g_thread_pool_push(pool, new std::function<void()>(std::move(fn)), nullptr);
}

GtkApp::GtkApp(std::vector<std::string> restart_argv, bool inspector)
    : argv_(std::move(restart_argv)), inspector_(inspector) {}

void GtkApp::emit(std::string_view event, nlohmann::json payload) {
  // The event is copied into a std::string because the string_view may not outlive the posted
  // closure.
  post_to_ui([this, name = std::string(event), p = std::move(payload)] { deliver(name, p); });
}

void GtkApp::emit_to_pages(std::string event, nlohmann::json payload) {
  post_to_ui([this, name = std::move(event), p = std::move(payload)] {
    if (sink_) sink_(name, p);
  });
}

void GtkApp::deliver(const std::string& event, const nlohmann::json& payload) {
  if (sink_) sink_(event, payload);
  // Every listener registered for the name runs, in the order listen() added them.
  auto [begin, end] = listeners_.equal_range(event);
  for (auto it = begin; it != end; ++it) it->second(payload);
}

void GtkApp::listen(std::string event, std::function<void(const nlohmann::json&)> fn) {
  listeners_.emplace(std::move(event), std::move(fn));
}

void GtkApp::set_event_sink(std::function<void(const std::string&, const nlohmann::json&)> sink) {
  sink_ = std::move(sink);
}

void GtkApp::show_main_window() {
  post_to_ui([this] {
    if (!window_) return;
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  });
}

void GtkApp::exit(int code) {
  post_to_ui([this, code] {
    // The code is stored before the loop quits, so a caller reading exit_code() after gtk_main
    // returns sees it.
    exit_code_ = code;
    gtk_main_quit();
  });
}

void GtkApp::restart() {
  post_to_ui([this] {
    // stdout is flushed first because execv replaces the process image and buffered output would
    // be lost.
    std::fflush(stdout);
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // After an update the link names the replaced file " (deleted)"; the path is what counts.
    std::string path = ec ? argv_.at(0) : self.string();
    // For example, "/opt/x/bin/app (deleted)" becomes "/opt/x/bin/app".
    if (constexpr std::string_view kDeleted = " (deleted)"; path.ends_with(kDeleted)) {
      path.resize(path.size() - kDeleted.size());
    }
    std::vector<char*> args;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(path.c_str(), args.data());
    std::cerr << "restart failed: cannot execute " << path << '\n';
  });
}

void GtkApp::set_current_link(std::string link) {
  // The link is guarded by a mutex because it may be set and read from different threads.
  std::lock_guard l(link_mu_);
  current_link_ = std::move(link);
}

std::optional<std::string> GtkApp::current_link() const {
  std::lock_guard l(link_mu_);
  return current_link_;
}

}  // namespace lexora
