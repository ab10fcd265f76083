// The update commands against a local update host with bundles signed by the minisign tool:
// the start-up check, installs that unpack a new version beside the installed one and switch
// `current`, every refusal (which must leave the installation as it was), and the watcher
// that rolls back a new version that never reaches its window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>
#include <thread>

#include "updater/bundle.h"
#include "updater/updater_commands.h"
#include "updater_bundle_support.h"
#include "updater_test_server.h"
#include "updater_test_support.h"

namespace lexora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TarEntry;
using test::UpdateHost;

// One release as publish() serves it. With every other field at its default, it is a correctly
// signed whole bundle of `version`, served unchanged under its own name. Each refusal case changes
// just one field. A null signer means the fixture's trusted `key`.
struct Package {
  std::string version{};            // the manifest's version
  std::vector<TarEntry> entries{};  // the archive (empty: a whole bundle of `version`)
  std::string served{};             // what the host serves instead of the archive
  std::string comment{};            // the trusted comment (empty: version, file, platform)
  const test::MinisignKeyPair* signer = nullptr;
  bool legacy = false;
  // std::nullopt leaves the "notes" key out of the manifest entirely rather than writing an empty
  // string.
  std::optional<std::string> notes = "Faster start";
  std::optional<std::string> signature{};  // overrides the real one
  // Applies only to the package download; the manifest is always put with the host's default mode.
  UpdateHost::Mode mode = UpdateHost::Mode::Normal;
  std::string url{};  // the manifest's package URL (empty: the served file)
};

// Each test gets a fresh scratch folder, two key pairs and a local update host. Only `key` is
// trusted by settings(); `other` is not. The commands are registered into `table` against `app`,
// which records every event. Members are built in declaration order, so `dir` must stay above the
// keys and `root`, which read its path.
class Updates : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::MinisignKeyPair key{dir.path(), "update"};
  test::MinisignKeyPair other{dir.path(), "other"};
  UpdateHost host;
  // An installed bundle: <root>/0.1.0/lexora, current -> 0.1.0.
  fs::path root = dir.path() / "lib" / "lexora";
  fs::path target = root / "0.1.0" / "lexora";
  std::string old_program = "#!/bin/sh\necho old lexora\n";
  test::RecordingApp app;
  CommandTable table;

  // Lays out <root>/0.1.0 with a script as the program and a guard library, and gives the program
  // mode 0750. `current` is a relative link whose text is "0.1.0", which is exactly what current()
  // reads back.
  void SetUp() override {
    fs::create_directories(target.parent_path() / "web-extensions");
    test::write_file(target, old_program);
    test::write_file(target.parent_path() / "web-extensions" / "liblexora_capture_guard.so",
                     "old guard");
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directory_symlink("0.1.0", root / "current");
  }

  // The caps are 1 << 20 = 1048576 bytes for a package and 64 << 10 = 65536 bytes for the
  // manifest. Cases that need other values tweak a copy and register their own table.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = host.url("/lexora_desktop/updater.json");
    s.public_key = key.public_key_file_base64();
    s.current_version = "0.1.0";
    s.target = target;
    s.max_package_bytes = 1 << 20;
    s.max_manifest_bytes = 64 << 10;
    return s;
  }
  void start(UpdaterSettings s) { register_updater_commands(table, app, std::move(s)); }
  void start() { start(settings()); }

  // The package name is lexora-<version>-linux-x86_64.tar.gz. The archive is written to disk and
  // signed there. The default trusted comment for 0.2.0 is
  // "version:0.2.0\tfile:lexora-0.2.0-linux-x86_64.tar.gz\tplatform:linux-x86_64". `served` can
  // replace what the host hands out, while the signature still covers the file on disk. Each call
  // overwrites the manifest, so the last publish wins.
  void publish(Package p) {
    const auto name = "lexora-" + p.version + "-linux-x86_64.tar.gz";
    const auto file = dir.path() / name;
    const auto entries =
        p.entries.empty() ? test::bundle_entries(p.version, test::native_program()) : p.entries;
    test::write_file(file, test::tar_gz(dir.path(), entries));
    const auto& signer = p.signer ? *p.signer : key;
    const auto comment = p.comment.empty()
                             ? "version:" + p.version + "\tfile:" + name + "\tplatform:linux-x86_64"
                             : p.comment;
    const auto sig = signer.sign(file, comment, p.legacy);
    host.put("/lexora_desktop/" + name, p.served.empty() ? test::read_file(file) : p.served,
             p.mode);
    // A windows-x86_64 entry is always present beside the linux one, so the updater has to pick
    // its own platform among several.
    json platforms = {{"windows-x86_64", {{"url", "https://example.invalid/Lexora.exe"}, {"signature", "eA=="}}}};
    // By default the URL is the bare file name, relative to the manifest's location, where
    // host.put placed the package.
    platforms["linux-x86_64"] = {{"url", p.url.empty() ? name : p.url},
                                 {"signature", p.signature.value_or(test::base64(sig))}};
    json manifest = {{"version", p.version}, {"pub_date", "2026-12-01T00:00:00Z"}, {"platforms", platforms}};
    if (p.notes) manifest["notes"] = *p.notes;
    host.put("/lexora_desktop/updater.json", manifest.dump());
  }

  // Looks up the command by name and checks that it is of the Async kind. The call returns only
  // after the command has finished, so tests read its result directly.
  CommandResult run(std::string_view name) {
    const Command* c = table.find(name);
    EXPECT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, CommandKind::Async) << name;
    return c->run(app);
  }
  json state() { return run("get_updater_state").value(); }

  // Runs the check on the calling thread and expects exactly one event, the offer, with the given
  // payload; then it installs. The ASSERTs here only end this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void install_offered(const json& offer) {
    check_for_update(app);
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].payload, offer);
    const auto r = run("start_update_install");
    ASSERT_TRUE(r.is_ok()) << r.error_text();
  }

  // The link's text, for example "0.2.0", not the resolved path.
  std::string current() const { return fs::read_symlink(root / "current").string(); }
  // Names directly inside root. Comparing them as a set proves that no extra version or scratch
  // folder is left behind.
  std::set<std::string> root_entries() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
    return out;
  }
  // The installation exactly as SetUp made it.
  void expect_untouched() const {
    EXPECT_EQ(current(), "0.1.0");
    EXPECT_EQ(root_entries(), (std::set<std::string>{"0.1.0", "current"}));
    EXPECT_EQ(test::read_file(target), old_program);
    EXPECT_EQ(
        test::read_file(target.parent_path() / "web-extensions" / "liblexora_capture_guard.so"),
        "old guard");
  }
};

// The state before any offer and after every failure: nothing available, nothing downloaded, no
// install running.
const json kInitial = {{"available", nullptr}, {"downloaded", nullptr}, {"installing", false}};

TEST_F(Updates, SameVersionMeansNoEventAndNothingToInstall) {
  publish({.version = "0.1.0"});
  start();
  check_for_update(app);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(state(), kInitial);
  // The textual form also pins spelling, null and spacing. nlohmann::json orders object keys
  // alphabetically, so this order is the only one dump can give.
  EXPECT_EQ(state().dump(), R"({"available":null,"downloaded":null,"installing":false})");

  // Installing with nothing offered fails and still emits exactly one updater:error event, while
  // the state stays initial.
  const auto r = run("start_update_install");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error_text(), "当前没有可安装的新版本");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "updater:error");
  EXPECT_EQ(app.events()[0].payload, json({{"message", "当前没有可安装的新版本"}}));
  EXPECT_EQ(state(), kInitial);
  expect_untouched();

  // The version decides first: a malformed entry of a version that is not newer is no error.
  for (const char* manifest : {R"({"version":"0.1.0","platforms":{"linux-x86_64":{"url":"u"}}})",
                               R"({"version":"0.0.9","platforms":[]})"}) {
    SCOPED_TRACE(manifest);
    // A fresh app and table for each manifest, so events from the fixture's app are not counted.
    test::RecordingApp quiet;
    CommandTable quiet_table;
    host.put("/lexora_desktop/updater.json", manifest);
    register_updater_commands(quiet_table, quiet, settings());
    check_for_update(quiet);
    EXPECT_TRUE(quiet.events().empty());
    EXPECT_EQ(quiet_table.find("start_update_install")->run(quiet).error_text(), "当前没有可安装的新版本");
  }
}

TEST_F(Updates, NewerVersionIsAnnouncedWithItsNotes) {
  struct Case {
    std::optional<std::string> notes;
    std::string expect;
  };
  // Announced notes pass through unchanged; a manifest without notes is announced with an empty
  // string.
  for (const auto& c : {Case{"Faster start", "Faster start"}, Case{std::nullopt, ""}}) {
    test::RecordingApp local;
    CommandTable local_table;
    publish({.version = "0.2.0", .notes = c.notes});
    register_updater_commands(local_table, local, settings());
    start_update_check(local);  // on its own thread, as at start-up
    // The check runs on another thread, so the test waits for the event instead of reading it at
    // once.
    ASSERT_TRUE(local.wait_for_events(1));
    const auto ev = local.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "updater:available");
    EXPECT_EQ(ev[0].payload, json({{"version", "0.2.0"}, {"notes", c.expect}}));
    EXPECT_EQ(local_table.find("get_updater_state")->run(local).value(),
              json({{"available", {{"version", "0.2.0"}, {"notes", c.expect}}},
                    {"downloaded", nullptr},
                    {"installing", false}}));
  }
}

TEST_F(Updates, InstallUnpacksTheWholeBundleAndSwitchesCurrent) {
  fs::create_directories(root / "0.0.9");          // two versions back: pruned
  fs::create_directories(root / ".unpack-0.0.5");  // an interrupted install: cleaned up
  publish({.version = "0.2.0"});
  start();
  // Opened before the install and read back at the end, this descriptor shows the old program's
  // file was never rewritten in place under a running process.
  const int old_fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);  // like the running process
  ASSERT_NO_FATAL_FAILURE(install_offered({{"version", "0.2.0"}, {"notes", "Faster start"}}));

  EXPECT_EQ(current(), "0.2.0");
  const auto next = root / "0.2.0";
  EXPECT_EQ(test::read_file(next / "lexora"), test::native_program());
  EXPECT_EQ(test::read_file(next / "web-extensions" / "liblexora_capture_guard.so"),
            test::native_program());
  EXPECT_EQ(test::read_file(next / "share" / "current-version"),
            "0.2.0\n");  // through the inward link
  // The mode is the archive's 0755, applied as it stands.
  EXPECT_TRUE(fs::status(next / "lexora").permissions() ==
              (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
               fs::perms::others_read | fs::perms::others_exec));
  // The previous version stays whole for one rollback; nothing else is left beside them.
  EXPECT_EQ(test::read_file(target), old_program);
  EXPECT_EQ(test::read_file(target.parent_path() / "web-extensions" / "liblexora_capture_guard.so"),
            "old guard");
  // The older 0.0.9 folder was pruned and the interrupted .unpack-0.0.5 removed. Only the previous
  // version, the new one and the link remain.
  EXPECT_EQ(root_entries(), (std::set<std::string>{"0.1.0", "0.2.0", "current"}));
  char buf[64] = {};
  // The buffer is zeroed and at most 63 bytes are read, so it stays NUL-terminated. The old script
  // is 26 bytes, so it fits whole.
  ASSERT_GT(::pread(old_fd, buf, sizeof buf - 1, 0), 0);
  EXPECT_EQ(std::string(buf), old_program);
  ::close(old_fd);

  // The offer from the check comes first, then the downloaded event from the install.
  const auto ev = app.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].name, "updater:downloaded");
  EXPECT_EQ(ev[1].payload, json({{"version", "0.2.0"}}));
  EXPECT_EQ(state(), json({{"available", nullptr},
                           {"downloaded", {{"version", "0.2.0"}}},
                           {"installing", false}}));
}

// Each case gets its own app and table and publishes its package, replacing the manifest.
// Installing must then fail with the install prefix and the case's text. There must be exactly one
// error event carrying the same message. The state must be back to initial, the installation
// exactly as SetUp left it, and no escaped file may exist.
TEST_F(Updates, RefusedPackagesLeaveTheInstallationAsItWas) {
  const auto program = test::native_program();
  const auto good = test::bundle_entries("0.2.0", program);
  // The valid bundle plus the extra entries, so each archive case differs from a good bundle only
  // by what it adds.
  auto with = [&](std::vector<TarEntry> extra) {
    auto out = good;
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  };
  const fs::path victim = dir.path() / "victim";
  // A separate archive of the good entries. The tampered case serves it with four bytes appended,
  // while the signature covers the file publish() wrote, so the served bytes cannot match it.
  const std::string good_bytes = test::tar_gz(dir.path(), good);
  struct Case {
    const char* name;
    Package package;
    std::string says;
    std::function<void(UpdaterSettings&)> tweak = nullptr;
    std::function<void()> prepare = nullptr;
  };
  const std::vector<Case> cases{
      // The signature and what it binds.
      {"tampered package", {.version = "0.2.0", .served = good_bytes + "evil"}, "does not match"},
      {"signed with another key", {.version = "0.2.0", .signer = &other}, "key id"},
      {"old signed package under a new version",
       {.version = "0.3.0", .comment = "version:0.2.0\tplatform:linux-x86_64"},
       "is not version 0.3.0"},
      {"same version signed for another platform",
       {.version = "0.2.0", .comment = "version:0.2.0\tplatform:linux-aarch64"},
       "is not for linux-x86_64"},
      {"comment naming no platform",
       {.version = "0.2.0", .comment = "version:0.2.0"},
       "is not for linux-x86_64"},
      {"legacy signature", {.version = "0.2.0", .legacy = true}, "legacy"},
      {"signature that is not minisign",
       {.version = "0.2.0", .signature = "bm90IGEgc2lnbmF0dXJl"},
       "not a minisign signature"},
      // The transfer.
      {"oversized package",
       {.version = "0.2.0"},
       "larger than 4096 bytes",
       [](UpdaterSettings& s) { s.max_package_bytes = 4096; }},
      {"download that stops early",
       {.version = "0.2.0", .mode = UpdateHost::Mode::CutShort},
       "partial"},
      {"redirect away from https",
       {.version = "0.2.0",
        .served = "http://127.0.0.1:1/elsewhere.tar.gz",
        .mode = UpdateHost::Mode::Redirect},
       "http://127.0.0.1"},
      {"download path is a symbolic link",
       {.version = "0.2.0"},
       "symbolic link",
       nullptr,
       [&] {
         // Plants a symbolic link to the victim at the path a 0.2.0 download would use; the
         // install must refuse rather than write through it.
         test::write_file(victim, "victim");
         fs::create_symlink(victim, root / ".download-0.2.0");
       }},
      // The archive.
      {"absolute path",
       {.version = "0.2.0", .entries = with({{"/tmp/lexora-evil", TarEntry::File, "x"}})},
       "absolute path"},
      {"path with ..",
       {.version = "0.2.0", .entries = with({{"lexora-0.2.0/../../evil", TarEntry::File, "x"}})},
       "leaves its folder"},
      {"link pointing outside",
       {.version = "0.2.0",
        .entries = with({{"lexora-0.2.0/share/out", TarEntry::Link, "../../../victim"}})},
       "points outside"},
      {"absolute link",
       {.version = "0.2.0", .entries = with({{"lexora-0.2.0/etc", TarEntry::Link, "/etc"}})},
       "points outside"},
      {"link climbing after a name",
       {.version = "0.2.0",
        .entries = with({{"lexora-0.2.0/share/up", TarEntry::Link, "x/../../.."}})},
       "points outside"},
      // Each link alone stays inside; the second one, placed through the first, would not.
      {"link placed through another link",
       {.version = "0.2.0",
        .entries = with({{"lexora-0.2.0/share/a/b", TarEntry::Link, ".."},
                         {"lexora-0.2.0/share/a/b/m", TarEntry::Link, "../.."}})},
       "inside another link"},
      {"device file",
       {.version = "0.2.0", .entries = with({{"lexora-0.2.0/null", TarEntry::CharDevice}})},
       "device"},
      {"fifo",
       {.version = "0.2.0", .entries = with({{"lexora-0.2.0/pipe", TarEntry::Fifo}})},
       "device, fifo"},
      {"hard link",
       {.version = "0.2.0",
        .entries = with({{"lexora-0.2.0/hard", TarEntry::HardLink, "lexora-0.2.0/lexora"}})},
       "hard link"},
      {"entry outside the version's folder",
       {.version = "0.2.0", .entries = with({{"lexora-0.3.0/lexora", TarEntry::File, "x"}})},
       "outside lexora-0.2.0/"},
      {"program for another architecture",
       {.version = "0.2.0", .entries = test::bundle_entries("0.2.0", test::foreign_program())},
       "another architecture"},
      {"no program",
       {.version = "0.2.0", .entries = {{"lexora-0.2.0", TarEntry::Dir, "", 0755}}},
       "has no"},
      {"unpacks beyond the cap",
       {.version = "0.2.0"},
       "unpacks to more than",
       [](UpdaterSettings& s) { s.max_unpacked_bytes = 1000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingApp local;
    CommandTable local_table;
    publish(c.package);
    auto s = settings();
    if (c.tweak) c.tweak(s);
    // The trap is planted before the commands are registered and the install runs.
    if (c.prepare) c.prepare();
    register_updater_commands(local_table, local, s);

    const auto r = local_table.find("start_update_install")->run(local);
    ASSERT_FALSE(r.is_ok());
    EXPECT_TRUE(r.error_text().starts_with("下载安装失败: ")) << r.error_text();
    EXPECT_NE(r.error_text().find(c.says), std::string::npos) << r.error_text();
    const auto ev = local.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "updater:error");
    // The event carries the very text the command returned.
    EXPECT_EQ(ev[0].payload, json({{"message", r.error_text()}}));
    EXPECT_EQ(local_table.find("get_updater_state")->run(local).value(), kInitial);
    // The victim must still hold its own bytes. The planted link is removed so the next case
    // starts without it.
    if (c.prepare) {
      EXPECT_EQ(test::read_file(victim), "victim");
      fs::remove(root / ".download-0.2.0");
    }
    expect_untouched();
    // Neither escape target, in the scratch folder or under /tmp, may exist after any case.
    EXPECT_FALSE(fs::exists(dir.path() / "evil") || fs::exists("/tmp/lexora-evil"));
  }
}

// Only an installed bundle replaces itself: the system package leaves it to the package
// manager (nothing is downloaded), and a build tree refuses.
TEST_F(Updates, OtherInstallationsAreNotReplaced) {
  publish({.version = "0.2.0"});
  // A path under usr/lib counts as the system package; a path in a build tree counts as neither
  // kind of installation.
  const auto system_exe = dir.path() / "sys" / "usr" / "lib" / "lexora" / "lexora";
  const auto build_exe = dir.path() / "build" / "host" / "lexora";
  for (const auto& exe : {system_exe, build_exe}) {
    fs::create_directories(exe.parent_path());
    test::write_file(exe, old_program);
  }
  struct Case {
    fs::path exe;
    std::string message;
  };
  for (const auto& c :
       {Case{system_exe, "此 Lexora 由系统软件包管理器安装，请通过软件包管理器更新到版本 0.2.0"},
        Case{build_exe, "下载安装失败: this copy of Lexora (" + build_exe.string() +
                            ") is not an installed bundle and cannot replace itself"}}) {
    SCOPED_TRACE(c.exe.string());
    test::RecordingApp local;
    CommandTable local_table;
    auto s = settings();
    s.target = c.exe;
    register_updater_commands(local_table, local, s);
    check_for_update(local);
    ASSERT_EQ(local.events().size(), 1u);
    // The check still offers 0.2.0; only the install looks at what kind of installation `target`
    // is.
    EXPECT_EQ(local.events()[0].name, "updater:available");
    const auto r = local_table.find("start_update_install")->run(local);
    // The system case's message has no failure prefix; the build-tree case's message carries the
    // install failure prefix.
    EXPECT_EQ(r.error_text(), c.message);
    EXPECT_EQ(local.events().back().payload, json({{"message", c.message}}));
    EXPECT_EQ(test::read_file(c.exe), old_program);
  }
  // Zero requests for the package prove that neither case downloaded anything.
  EXPECT_EQ(host.requests("/lexora_desktop/lexora-0.2.0-linux-x86_64.tar.gz"), 0);
  expect_untouched();
}

TEST_F(Updates, UnreadableManifestsFailTheCheck) {
  struct Case {
    const char* name;
    std::string manifest;  // empty: none served (404)
    std::string says;
    std::function<void(UpdaterSettings&)> tweak = nullptr;
  };
  const std::vector<Case> cases{
      {"not JSON", "<html>maintenance</html>", "not valid JSON"},
      {"truncated", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"x")", "not valid JSON"},
      {"oversized", R"({"version":"0.2.0","notes":")" + std::string(2000, 'n') + "\"}", "larger than 1000 bytes",
       [](UpdaterSettings& s) { s.max_manifest_bytes = 1000; }},
      {"no entry for this platform",
       R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", "no entry for linux-x86_64"},
      {"malformed entry of a newer version", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "no \"signature\""},
      {"version that does not parse", R"({"version":"0.2"})", "not a semantic version"},
      {"missing", "", "HTTP 404"},
      {"host unreachable", "", "Couldn't connect",
       [](UpdaterSettings& s) { s.endpoint = "http://127.0.0.1:1/lexora_desktop/updater.json"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingApp local;
    CommandTable local_table;
    auto s = settings();
    // An empty manifest points the endpoint at a path the host never served, giving a 404. The
    // tweak runs afterwards, so the unreachable case replaces that endpoint with port 1.
    if (c.manifest.empty()) {
      s.endpoint = host.url("/lexora_desktop/missing.json");
    } else {
      host.put("/lexora_desktop/updater.json", c.manifest);
    }
    if (c.tweak) c.tweak(s);
    register_updater_commands(local_table, local, s);

    check_for_update(local);
    auto ev = local.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "updater:error");
    const auto message = ev[0].payload.at("message").get<std::string>();
    EXPECT_TRUE(message.starts_with("检查更新失败: ")) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(local_table.find("get_updater_state")->run(local).value(), kInitial);

    // An install after a failed check fails with the check's prefix, and its error event makes two
    // in all.
    const auto r = local_table.find("start_update_install")->run(local);
    ASSERT_FALSE(r.is_ok());
    EXPECT_TRUE(r.error_text().starts_with("检查更新失败: ")) << r.error_text();
    EXPECT_EQ(local.events().size(), 2u);
    expect_untouched();
  }
}

TEST_F(Updates, UnusableSettingsFailToCreateTheUpdater) {
  struct Case {
    const char* name;
    std::function<void(UpdaterSettings&)> tweak;
  };
  for (const auto& c : {Case{"key", [](UpdaterSettings& s) { s.public_key = "not a key"; }},
                        Case{"version", [](UpdaterSettings& s) { s.current_version = "dev"; }},
                        Case{"endpoint", [](UpdaterSettings& s) { s.endpoint = "file:///etc/passwd"; }}}) {
    SCOPED_TRACE(c.name);
    test::RecordingApp local;
    CommandTable local_table;
    auto s = settings();
    c.tweak(s);
    register_updater_commands(local_table, local, s);
    check_for_update(local);
    ASSERT_EQ(local.events().size(), 1u);
    EXPECT_TRUE(local.events()[0].payload.at("message").get<std::string>().starts_with("获取更新器失败: "));
    const auto r = local_table.find("start_update_install")->run(local);
    ASSERT_FALSE(r.is_ok());
    EXPECT_TRUE(r.error_text().starts_with("获取更新器失败: ")) << r.error_text();
    EXPECT_EQ(local_table.find("get_updater_state")->run(local).value(), kInitial);
  }
}

// The host holds the package download until release(). This keeps the first install in progress
// while the state is read and a second install is tried.
TEST_F(Updates, SecondInstallWhileOneRunsIsRefusedWithoutAnEvent) {
  publish({.version = "0.2.0", .mode = UpdateHost::Mode::HoldUntilReleased});
  start();
  CommandResult first = CommandResult::ok();
  // `first` is written on the thread and read only after join().
  std::thread t([&] { first = run("start_update_install"); });
  host.wait_until_held();  // the first install is downloading now

  // While the first install is held, the state reports installing as true.
  EXPECT_EQ(state().at("installing"), true);
  const auto second = run("start_update_install");
  ASSERT_FALSE(second.is_ok());
  EXPECT_EQ(second.error_text(), "更新正在进行中");
  EXPECT_TRUE(app.events().empty());

  host.release();
  t.join();
  ASSERT_TRUE(first.is_ok()) << first.error_text();
  EXPECT_EQ(current(), "0.2.0");
  EXPECT_EQ(state().at("installing"), false);
  // check_for_update was never called, so the only event is the downloaded one from the first
  // install.
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "updater:downloaded");
}

TEST_F(Updates, RestartWithoutAnInstallRestartsTheApplication) {
  start();
  run("restart_after_update");
  EXPECT_EQ(app.restarts(), 1);
}

// The watcher, run in a child process as the previous version would run it: the new version
// confirms its window, ends first, or hangs. Scripts stand in for both versions.
TEST_F(Updates, WatcherKeepsAConfirmedVersionAndRollsBackOthers) {
  const auto marker = dir.path() / "previous-started";
  // The previous version becomes a script that writes its arguments into the marker, so a
  // rollback's restart of it can be seen.
  test::write_file(target, "#!/bin/sh\necho \"$@\" > " + test::shell_quote(marker.string()) + "\n");
  struct Case {
    const char* name;
    std::string program;  // the new version
    bool kept;
    std::string says;
  };
  // The first program writes one byte to its descriptor 3 and exits 0. The second exits 7 at once.
  // The third sleeps past the 1000 ms limit the watcher is given.
  const Case cases[] = {
      {"confirms its window", "#!/bin/sh\nprintf 1 >&3\nexit 0\n", true, ""},
      {"exits at once", "#!/bin/sh\nexit 7\n", false,
       "ended with exit code 7 before opening its window"},
      {"never opens its window", "#!/bin/sh\nexec sleep 30\n", false,
       "did not open its window within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(marker);
    fs::create_directories(root / "0.2.0");
    test::write_file(root / "0.2.0" / "lexora", c.program);
    fs::permissions(root / "0.2.0" / "lexora", fs::perms::owner_all);
    // Points `current` at 0.2.0, as a finished install would have.
    updater::switch_current(root, "0.2.0");

    // In the child the read end becomes descriptor 3. The parent closes both ends at once, so the
    // watcher sees end of file there from the start.
    int alive[2];
    ASSERT_EQ(::pipe(alive), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(alive[0], 3);
      ::close(alive[1]);
      // _Exit ends the forked copy without running exit handlers or the test framework's
      // destructors. The arguments are the root, the previous and the new version, then the flags
      // for a restart; 1000 is the limit in milliseconds.
      std::_Exit(
          updater::run_update_watch({root.string(), "0.1.0", "0.2.0", "--automation"}, 1000));
    }
    ::close(alive[0]);
    ::close(alive[1]);  // the previous version has gone
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The watcher itself exits 0 whether it kept the new version or rolled it back.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A kept version must not restart the previous one or leave a failure note. The new folder is
    // then removed and `current` switched back, so the next case starts on 0.1.0.
    if (c.kept) {
      EXPECT_EQ(current(), "0.2.0");
      EXPECT_FALSE(fs::exists(marker));
      EXPECT_FALSE(fs::exists(updater::failed_update_note(root)));
      fs::remove_all(root / "0.2.0");
      updater::switch_current(root, "0.1.0");
      continue;
    }
    // Back on the previous version, which was started with the same flags and reports why.
    EXPECT_EQ(current(), "0.1.0");
    EXPECT_FALSE(fs::exists(root / "0.2.0"));
    // The previous version was started with the flags passed after the two versions.
    EXPECT_EQ(test::read_file(marker), "--automation\n");
    test::RecordingApp local;
    CommandTable local_table;
    register_updater_commands(local_table, local, settings());
    check_for_update(local);
    ASSERT_FALSE(local.events().empty());
    EXPECT_EQ(local.events()[0].name, "updater:error");
    const auto message = local.events()[0].payload.at("message").get<std::string>();
    EXPECT_TRUE(message.starts_with("新版本启动失败，已恢复到原版本: version 0.2.0 ")) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    // The check that reported the rollback removed the note, so a later check stays quiet about
    // it.
    EXPECT_FALSE(fs::exists(updater::failed_update_note(root)));  // reported once
  }
}

// The packaging script signs a bundle with a key and writes the manifest and package where
// the stand-in service serves them; the updater installs what it wrote.
std::string publish_command(const fs::path& key, const fs::path& data, const std::string& base,
                            const fs::path& bundle, const std::string& notes) {
  // Every path and the base URL are shell-quoted. --notes is added only when notes are not empty.
  std::string cmd = std::string(LEXORA_SOURCE_DIR) + "/scripts/publish-update --key " +
                    test::shell_quote(key.string()) + " --data-dir " +
                    test::shell_quote(data.string()) + " --base-url " + test::shell_quote(base);
  if (!notes.empty()) cmd += " --notes " + test::shell_quote(notes);
  return cmd + " " + test::shell_quote(bundle.string());
}

TEST_F(Updates, PublishedBundleInstalls) {
  const auto data = dir.path() / "service-data";
  const auto bundle = dir.path() / "lexora-0.4.0-linux-x86_64.tar.gz";
  test::write_file(bundle,
                   test::tar_gz(dir.path(), test::bundle_entries("0.4.0", test::native_program())));
  const auto cmd = publish_command(key.secret_key_path(), data, host.url("/lexora_desktop"), bundle,
                                   "Signed by the script");
  ASSERT_EQ(test::run(cmd), 0) << cmd;
  // Whatever the script wrote under updates is served under /lexora_desktop/ by its file name.
  for (auto& e : fs::directory_iterator(data / "updates")) {
    host.put("/lexora_desktop/" + e.path().filename().string(), test::read_file(e.path()));
  }
  start();
  ASSERT_NO_FATAL_FAILURE(install_offered({{"version", "0.4.0"}, {"notes", "Signed by the script"}}));
  EXPECT_EQ(current(), "0.4.0");
  EXPECT_EQ(test::read_file(root / "0.4.0" / "share" / "VERSION"), "0.4.0\n");

  // A file that is not a bundle is not published.
  const auto not_bundle = dir.path() / "lexora";
  test::write_file(not_bundle, old_program);
  // A plain program file instead of a gzip'd tar bundle must make the script exit with a nonzero
  // status.
  EXPECT_NE(test::run(publish_command(key.secret_key_path(), data, host.url("/lexora_desktop"),
                                      not_bundle, "")),
            0);
}

#ifdef LEXORA_SERVICE_BINARY
// The stand-in service as the update host: the script publishes into its data folder and the
// updater installs from it over HTTP.
class StandInService {
 public:
  explicit StandInService(const fs::path& data) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child closes its copy of the read end, so only the parent holds it.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string data_arg = data.string();
    std::vector<std::string> args{LEXORA_SERVICE_BINARY, "--data-dir", data_arg, "--port", "0", "--recognizer", "none"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Read until the line that names the port.
    FILE* f = ::fdopen(out[0], "r");
    char line[512];
    while (pid_ > 0 && f && std::fgets(line, sizeof line, f)) {
      const std::string text(line);
      if (const auto at = text.find("listening on http://127.0.0.1:"); at != std::string::npos) {
        origin_ = text.substr(at + 13);
        while (!origin_.empty() && (origin_.back() == '\n' || origin_.back() == '\r')) origin_.pop_back();
        break;
      }
    }
    // The read end stays open until the destructor, so later output from the service still has a
    // reader.
    out_ = f;
  }
  // Ends and reaps the service before closing the stream.
  ~StandInService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  const std::string& origin() const { return origin_; }  // http://127.0.0.1:<port>

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string origin_;
};

TEST_F(Updates, InstallsFromTheStandInService) {
  const auto data = dir.path() / "service-data";
  fs::create_directories(data);
  StandInService service(data);
  ASSERT_FALSE(service.origin().empty()) << "lexora-service did not start";
  const auto bundle = dir.path() / "lexora-0.5.0-linux-x86_64.tar.gz";
  test::write_file(bundle,
                   test::tar_gz(dir.path(), test::bundle_entries("0.5.0", test::native_program())));
  const auto cmd = publish_command(key.secret_key_path(), data,
                                   service.origin() + "/lexora_desktop", bundle, "");
  ASSERT_EQ(test::run(cmd), 0) << cmd;

  auto s = settings();
  s.endpoint = service.origin() + "/lexora_desktop/updater.json";
  start(s);
  // The script was run without --notes, so the offer carries empty notes.
  ASSERT_NO_FATAL_FAILURE(install_offered({{"version", "0.5.0"}, {"notes", ""}}));
  EXPECT_EQ(current(), "0.5.0");
  EXPECT_EQ(app.events().back().name, "updater:downloaded");
}
#endif

}  // namespace
}  // namespace lexora
