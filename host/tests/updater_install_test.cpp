// The update commands against a local update host with packages signed by the minisign tool:
// the start-up check, installs that replace a scratch "executable", and every refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "updater/updater_commands.h"
#include "updater_test_server.h"
#include "updater_test_support.h"

namespace lexora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::UpdateHost;

constexpr const char* kOld = "#!/bin/sh\necho old lexora\n";

struct Package {
  std::string version{};          // the manifest's version
  std::string content{};          // what is signed
  std::string served{};           // what the host serves (empty: content)
  std::string comment_version{};  // the trusted comment's version (empty: version)
  const test::MinisignKeyPair* signer = nullptr;
  bool legacy = false;
  std::optional<std::string> notes = "Faster start";
  std::optional<std::string> signature{};  // overrides the real one
  UpdateHost::Mode mode = UpdateHost::Mode::Normal;
  bool linux_entry = true;
};

class Updates : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::MinisignKeyPair key{dir.path(), "update"};
  test::MinisignKeyPair other{dir.path(), "other"};
  UpdateHost host;
  fs::path bin = dir.path() / "bin";
  fs::path target = bin / "lexora";
  test::RecordingApp app;
  CommandTable table;

  void SetUp() override {
    fs::create_directories(bin);
    test::write_file(target, kOld);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }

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

  void publish(Package p) {
    const auto file = dir.path() / ("pkg-" + p.version);
    test::write_file(file, p.content);
    const auto& signer = p.signer ? *p.signer : key;
    const auto sig = signer.sign(file, "version:" + (p.comment_version.empty() ? p.version : p.comment_version) +
                                           "\tfile:lexora", p.legacy);
    host.put("/lexora_desktop/lexora-" + p.version, p.served.empty() ? p.content : p.served, p.mode);
    json platforms = {{"windows-x86_64", {{"url", "https://example.invalid/Lexora.exe"}, {"signature", "eA=="}}}};
    if (p.linux_entry) {
      platforms["linux-x86_64"] = {{"url", "lexora-" + p.version},
                                   {"signature", p.signature.value_or(test::base64(sig))}};
    }
    json manifest = {{"version", p.version}, {"pub_date", "2026-12-01T00:00:00Z"}, {"platforms", platforms}};
    if (p.notes) manifest["notes"] = *p.notes;
    host.put("/lexora_desktop/updater.json", manifest.dump());
  }

  CommandResult run(std::string_view name) {
    const Command* c = table.find(name);
    EXPECT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, CommandKind::Async) << name;
    return c->run(app);
  }
  json state() { return run("get_updater_state").value(); }

  // A check that announces `offer` (version and notes), then an install that succeeds.
  void install_offered(const json& offer) {
    check_for_update(app);
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].payload, offer);
    const auto r = run("start_update_install");
    ASSERT_TRUE(r.is_ok()) << r.error_text();
  }

  // Files in the executable's folder other than the executable itself.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(bin)) {
      if (e.path() != target) out.push_back(e.path().filename().string());
    }
    return out;
  }
};

const json kInitial = {{"available", nullptr}, {"downloaded", nullptr}, {"installing", false}};

TEST_F(Updates, SameVersionMeansNoEventAndNothingToInstall) {
  publish({.version = "0.1.0", .content = "same"});
  start();
  check_for_update(app);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(state(), kInitial);
  EXPECT_EQ(state().dump(), R"({"available":null,"downloaded":null,"installing":false})");

  const auto r = run("start_update_install");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error_text(), "当前没有可安装的新版本");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "updater:error");
  EXPECT_EQ(app.events()[0].payload, json({{"message", "当前没有可安装的新版本"}}));
  EXPECT_EQ(state(), kInitial);
  EXPECT_EQ(test::read_file(target), kOld);

  // The version decides first: a malformed entry of a version that is not newer is no error.
  for (const char* manifest : {R"({"version":"0.1.0","platforms":{"linux-x86_64":{"url":"u"}}})",
                               R"({"version":"0.0.9","platforms":[]})"}) {
    SCOPED_TRACE(manifest);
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
  for (const auto& c : {Case{"Faster start", "Faster start"}, Case{std::nullopt, ""}}) {
    test::RecordingApp local;
    CommandTable local_table;
    publish({.version = "0.2.0", .content = "new", .notes = c.notes});
    register_updater_commands(local_table, local, settings());
    start_update_check(local);  // on its own thread, as at start-up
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

TEST_F(Updates, InstallReplacesTheExecutableAtomically) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    test::RecordingApp local;
    CommandTable local_table;
    test::write_file(target, kOld);
    const std::string content = "#!/bin/sh\necho new lexora\n" + std::string(200000, '#') + "\n";
    publish({.version = "0.2.0", .content = content, .legacy = legacy});
    register_updater_commands(local_table, local, settings());
    check_for_update(local);

    struct stat before{};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    const int old_fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);  // like the running process

    const auto r = local_table.find("start_update_install")->run(local);
    ASSERT_TRUE(r.is_ok()) << r.error_text();
    EXPECT_TRUE(r.value().is_null());

    EXPECT_EQ(test::read_file(target), content);
    struct stat after{};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed in place, not rewritten
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    char buf[64] = {};
    ASSERT_GT(::pread(old_fd, buf, sizeof buf - 1, 0), 0);
    EXPECT_EQ(std::string(buf), kOld);  // the old file stays intact for whoever has it open
    ::close(old_fd);
    EXPECT_TRUE(leftovers().empty());

    const auto ev = local.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].name, "updater:available");
    EXPECT_EQ(ev[1].name, "updater:downloaded");
    EXPECT_EQ(ev[1].payload, json({{"version", "0.2.0"}}));
    EXPECT_EQ(local_table.find("get_updater_state")->run(local).value(),
              json({{"available", nullptr}, {"downloaded", {{"version", "0.2.0"}}}, {"installing", false}}));
  }
}

TEST_F(Updates, RefusedPackagesLeaveTheExecutableUntouched) {
  const std::string content = "#!/bin/sh\necho new lexora\n";
  const fs::path victim = dir.path() / "victim";
  struct Case {
    const char* name;
    Package package;
    std::string says;
    std::function<void(UpdaterSettings&)> tweak = nullptr;
    std::function<void()> prepare = nullptr;
  };
  const std::vector<Case> cases{
      {"tampered package", {.version = "0.2.0", .content = content, .served = content + "evil"}, "does not match"},
      {"signed with another key", {.version = "0.2.0", .content = content, .signer = &other}, "key id"},
      {"rollback: old signed package under a new version",
       {.version = "0.3.0", .content = content, .comment_version = "0.2.0"}, "is not version 0.3.0"},
      {"legacy signature naming another version",
       {.version = "0.3.0", .content = content, .comment_version = "0.3.1", .legacy = true}, "is not version 0.3.0"},
      {"oversized package", {.version = "0.2.0", .content = std::string(5000, 'x')}, "larger than 4096 bytes",
       [](UpdaterSettings& s) { s.max_package_bytes = 4096; }},
      {"signature that is not minisign", {.version = "0.2.0", .content = content, .signature = "bm90IGEgc2lnbmF0dXJl"},
       "not a minisign signature"},
      {"download that stops early",
       {.version = "0.2.0", .content = content, .mode = UpdateHost::Mode::CutShort}, "partial"},
      {"package path is a symbolic link", {.version = "0.2.0", .content = content}, "symbolic link", nullptr,
       [&] {
         test::write_file(victim, "victim");
         fs::create_symlink(victim, bin / ".lexora.update");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingApp local;
    CommandTable local_table;
    publish(c.package);
    auto s = settings();
    if (c.tweak) c.tweak(s);
    if (c.prepare) c.prepare();
    register_updater_commands(local_table, local, s);

    const auto r = local_table.find("start_update_install")->run(local);
    ASSERT_FALSE(r.is_ok());
    EXPECT_TRUE(r.error_text().starts_with("下载安装失败: ")) << r.error_text();
    EXPECT_NE(r.error_text().find(c.says), std::string::npos) << r.error_text();
    const auto ev = local.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "updater:error");
    EXPECT_EQ(ev[0].payload, json({{"message", r.error_text()}}));
    EXPECT_EQ(local_table.find("get_updater_state")->run(local).value(), kInitial);
    EXPECT_EQ(test::read_file(target), kOld);
    if (c.prepare) {
      EXPECT_EQ(test::read_file(victim), "victim");
      fs::remove(bin / ".lexora.update");
    }
    EXPECT_TRUE(leftovers().empty());
  }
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

    const auto r = local_table.find("start_update_install")->run(local);
    ASSERT_FALSE(r.is_ok());
    EXPECT_TRUE(r.error_text().starts_with("检查更新失败: ")) << r.error_text();
    EXPECT_EQ(local.events().size(), 2u);
    EXPECT_EQ(test::read_file(target), kOld);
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

TEST_F(Updates, SecondInstallWhileOneRunsIsRefusedWithoutAnEvent) {
  const std::string content = "#!/bin/sh\necho new lexora\n";
  publish({.version = "0.2.0", .content = content, .mode = UpdateHost::Mode::HoldUntilReleased});
  start();
  CommandResult first = CommandResult::ok();
  std::thread t([&] { first = run("start_update_install"); });
  host.wait_until_held();  // the first install is downloading now

  EXPECT_EQ(state().at("installing"), true);
  const auto second = run("start_update_install");
  ASSERT_FALSE(second.is_ok());
  EXPECT_EQ(second.error_text(), "更新正在进行中");
  EXPECT_TRUE(app.events().empty());

  host.release();
  t.join();
  ASSERT_TRUE(first.is_ok()) << first.error_text();
  EXPECT_EQ(test::read_file(target), content);
  EXPECT_EQ(state().at("installing"), false);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "updater:downloaded");
}

TEST_F(Updates, RestartAfterUpdateRestartsTheApplication) {
  start();
  run("restart_after_update");
  EXPECT_EQ(app.restarts(), 1);
}

// The packaging script signs a build with a key and writes the manifest and package where the
// stand-in service serves them; the updater installs what it wrote.
TEST_F(Updates, PublishedPackageInstalls) {
  const auto data = dir.path() / "service-data";
  const auto build = dir.path() / "lexora-build";
  const std::string content = "#!/bin/sh\necho published lexora\n";
  test::write_file(build, content);
  const std::string cmd = std::string(LEXORA_SOURCE_DIR) + "/scripts/publish-update --version 0.4.0 --notes " +
                          test::shell_quote("Signed by the script") + " --key " +
                          test::shell_quote(key.secret_key_path().string()) + " --data-dir " +
                          test::shell_quote(data.string()) + " --base-url " +
                          test::shell_quote(host.url("/lexora_desktop")) + " " + test::shell_quote(build.string());
  ASSERT_EQ(test::run(cmd), 0) << cmd;
  for (auto& e : fs::directory_iterator(data / "updates")) {
    host.put("/lexora_desktop/" + e.path().filename().string(), test::read_file(e.path()));
  }
  start();
  ASSERT_NO_FATAL_FAILURE(install_offered({{"version", "0.4.0"}, {"notes", "Signed by the script"}}));
  EXPECT_EQ(test::read_file(target), content);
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
    out_ = f;
  }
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
  const auto build = dir.path() / "lexora-build";
  const std::string content = "#!/bin/sh\necho lexora from the stand-in\n";
  test::write_file(build, content);
  const std::string cmd = std::string(LEXORA_SOURCE_DIR) + "/scripts/publish-update --version 0.5.0 --key " +
                          test::shell_quote(key.secret_key_path().string()) + " --data-dir " +
                          test::shell_quote(data.string()) + " --base-url " +
                          test::shell_quote(service.origin() + "/lexora_desktop") + " " +
                          test::shell_quote(build.string());
  ASSERT_EQ(test::run(cmd), 0) << cmd;

  auto s = settings();
  s.endpoint = service.origin() + "/lexora_desktop/updater.json";
  start(s);
  ASSERT_NO_FATAL_FAILURE(install_offered({{"version", "0.5.0"}, {"notes", ""}}));
  EXPECT_EQ(test::read_file(target), content);
  EXPECT_EQ(app.events().back().name, "updater:downloaded");
}
#endif

}  // namespace
}  // namespace lexora
