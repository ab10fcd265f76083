// "Show in folder" on a private session bus: a stub file manager receives ShowItems with the
// file's URI; without one on the bus the folder goes to the default handler (a stub desktop
// entry in a scratch XDG tree); relative and missing paths, and paths the host did not save
// outside the download folder, are refused; a file manager that never answers is not waited
// for without end.
#include "shell/facilities/reveal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/content/downloads.h"

using namespace lexora;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>)";

// Runs the default main context until `done` holds (the stub answers from it), with a
// generous guard so that a broken call fails instead of hanging.
template <class Done>
bool pump_until(Done done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

class Reveal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/lexora-reveal-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = new fs::path(tmpl);
    // The folder handler: a stub desktop entry that records what it was given.
    fs::create_directories(*root_ / "data/applications");
    fs::create_directories(*root_ / "config");
    const auto script = *root_ / "record-open.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (*root_ / "opened.tmp").string() << "'\nmv '"
                          << (*root_ / "opened.tmp").string() << "' '" << (*root_ / "opened").string() << "'\n";
    ::chmod(script.c_str(), 0755);
    std::ofstream(*root_ / "data/applications/lexora-test-files.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test files\nExec=" << script.string()
        << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
    std::ofstream(*root_ / "config/mimeapps.list") << "[Default Applications]\ninode/directory=lexora-test-files.desktop\n";
    ::setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (*root_ / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (*root_ / "none").c_str(), 1);
    // A private session bus of our own, like dbus-run-session gives.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    fs::remove_all(*root_);
    delete root_;
  }

  void SetUp() override {
    file_ = *root_ / "folder with space" / "report #1.txt";
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << "x";
    remember_saved_download(file_);  // as the download handler does for what it saved
    fs::remove(*root_ / "opened");
  }
  void TearDown() override {
    for (auto* invocation : unanswered_) g_object_unref(invocation);
    if (owner_) g_bus_unown_name(owner_);
    if (conn_) {
      g_dbus_connection_unregister_object(conn_, object_);
      g_object_unref(conn_);
    }
  }

  // The stub file manager takes its name on the private bus.
  void start_file_manager() {
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_NE(conn_, nullptr) << (err ? err->message : "");
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer self) {
          auto* t = static_cast<Reveal*>(self);
          const gchar** uris = nullptr;
          const gchar* startup = nullptr;
          g_variant_get(params, "(^a&s&s)", &uris, &startup);
          t->calls_.push_back(std::string(method));
          for (const gchar** u = uris; u && *u; ++u) t->uris_.emplace_back(*u);
          g_free(uris);
          if (t->silent_) {
            t->unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
            return;
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(conn_, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                                this, nullptr, &err);
    g_dbus_node_info_unref(info);
    ASSERT_NE(object_, 0u) << (err ? err->message : "");
    owner_ = g_bus_own_name_on_connection(
        conn_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<Reveal*>(self)->owned_ = true; }, nullptr, this,
        nullptr);
    ASSERT_TRUE(pump_until([this] { return owned_; }));
  }

  // Runs the blocking reveal on a worker while this thread serves the stub.
  CommandResult reveal(const std::string& path) {
    auto f = std::async(std::launch::async, [path] { return reveal_item_in_dir(path); });
    EXPECT_TRUE(pump_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return f.get();
  }

  static std::string file_uri(const fs::path& p) {
    gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string s(u);
    g_free(u);
    return s;
  }

  static inline GTestDBus* bus_ = nullptr;
  static inline fs::path* root_ = nullptr;
  fs::path file_;
  GDBusConnection* conn_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  bool silent_ = false;  // the stub takes calls and never answers
  std::vector<GDBusMethodInvocation*> unanswered_;
  std::vector<std::string> calls_;
  std::vector<std::string> uris_;
};

TEST_F(Reveal, TheFileManagerShowsTheItem) {
  start_file_manager();
  auto r = reveal(file_.string());
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  EXPECT_EQ(calls_, std::vector<std::string>{"ShowItems"});
  EXPECT_EQ(uris_, std::vector<std::string>{file_uri(file_)});
  EXPECT_NE(uris_.at(0).find("folder%20with%20space/report%20%231.txt"), std::string::npos) << uris_.at(0);
  EXPECT_FALSE(fs::exists(*root_ / "opened"));  // the folder fallback did not run as well
}

TEST_F(Reveal, WithoutAFileManagerTheFolderOpens) {
  auto r = reveal(file_.string());
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  ASSERT_TRUE(pump_until([] { return fs::exists(*root_ / "opened"); }));
  std::ifstream f(*root_ / "opened");
  std::ostringstream read;
  read << f.rdbuf();
  const std::string opened = read.str();
  // GIO hands a local folder over as its path (or its URI to handlers that want one).
  EXPECT_TRUE(opened == file_.parent_path().string() || opened == file_uri(file_.parent_path())) << opened;
}

TEST_F(Reveal, RefusesWhatTheHostDidNotSaveAndPathsThatDoNotExist) {
  start_file_manager();
  const fs::path gone = *root_ / "gone.txt";
  std::ofstream(gone) << "x";
  remember_saved_download(gone);
  fs::remove(gone);
  std::ofstream(*root_ / "other.txt") << "not saved by the host";
  const std::pair<std::string, std::string> cases[] = {
      {"report #1.txt", "not an absolute path"},
      {"", "not an absolute path"},
      {gone.string(), "no such file"},
      {(*root_ / "other.txt").string(), "only saved downloads"},
      {(*root_ / "missing.txt").string(),
       "only saved downloads"},  // the same answer: no existence oracle
      {"/etc/passwd", "only saved downloads"},
      {(file_.parent_path() / ".." / "other.txt").string(), "only saved downloads"},
  };
  for (const auto& [path, error] : cases) {
    auto r = reveal(path);
    ASSERT_FALSE(r.is_ok()) << path;
    EXPECT_NE(r.error_text().find(error), std::string::npos) << path << ": " << r.error_text();
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(*root_ / "opened"));
}

TEST_F(Reveal, AFileManagerThatNeverAnswersIsNotWaitedForLong) {
  silent_ = true;
  start_file_manager();
  auto r = reveal(file_.string());
  ASSERT_FALSE(r.is_ok());
  EXPECT_NE(r.error_text().find("did not answer"), std::string::npos) << r.error_text();
  EXPECT_EQ(calls_, std::vector<std::string>{"ShowItems"});
  EXPECT_FALSE(fs::exists(*root_ / "opened"));  // no second window once the first one comes up
}

TEST(RevealPolicy, OnlyTheDownloadFolderAndSavedFiles) {
  char tmpl[] = "/tmp/lexora-reveal-policy-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root(tmpl), dl = root / "Downloads";
  fs::create_directories(dl / "sub");
  fs::create_directories(root / "Downloads-x");
  std::ofstream(dl / "a.txt") << "a";
  std::ofstream(root / "secret.txt") << "s";
  std::ofstream(root / "saved elsewhere.txt") << "s";
  fs::create_symlink(root / "secret.txt", dl / "link-out");
  fs::create_symlink(dl, root / "dl-link");
  const std::vector<fs::path> saved{root / "saved elsewhere.txt"};
  const std::pair<fs::path, bool> cases[] = {
      {dl / "a.txt", true},
      {dl / "sub" / ".." / "a.txt", true},
      {dl / "missing.txt", true},  // inside the folder: reveal then says it does not exist
      {dl, true},
      {root / "dl-link" / "a.txt", true},  // reached through a link, still inside
      {dl / ".." / "secret.txt", false},
      {dl / "link-out", false},  // a link inside pointing out
      {root / "Downloads-x" / "a.txt", false},
      {root / "secret.txt", false},
      {"/etc/passwd", false},
      {root / "saved elsewhere.txt", true},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(may_reveal(path, dl, saved), want) << path;
  fs::remove_all(root);
}

}  // namespace
