// Files handed to the host: grants from drops, digests against md5sum, part bodies read by range,
// files that change under an upload, and the bridge's lanes against a real loopback server.
#include "files/host_files.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/lanes.h"
#include "files/part_body.h"
#include "files/upload_journal.h"

using namespace lexora;
namespace fs = std::filesystem;

namespace {

// Gives each test its own directory under the system temp directory, named with a random number
// and created with an empty "folder" inside. The destructor removes the whole tree, so nothing a
// test writes outlives it.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("lexora-files-" + std::to_string(g_random_int()));
  Scratch() { fs::create_directories(dir / "folder"); }
  ~Scratch() { fs::remove_all(dir); }
  // Truncates, so writing a name again replaces its bytes. Returns the full path, ready to grant
  // or to turn into a URI.
  fs::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
    return dir / name;
  }
};

// g_filename_to_uri percent-encodes the path, so "a talk.wav" reaches the host with %20 in place
// of the space. The result is allocated by GLib and must be released with g_free after copying.
std::string uri(const fs::path& p) {
  gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out(u);
  g_free(u);
  return out;
}

// A fixed seed gives the same bytes on every run. Each 32-bit draw is cut down to one char.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// md5sum prints the 32 hex digits of the digest before the file name, so reading only the first 32
// characters yields the digest alone. The path is wrapped in single quotes to keep names with
// spaces whole.
std::string md5sum(const fs::path& p) {
  std::string cmd = "md5sum '" + p.string() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[33] = {};
  EXPECT_EQ(std::fread(buf, 1, 32, f), 32u);
  pclose(f);
  return std::string(buf, 32);
}

// Reads a whole body the way curl does: in pieces of `step` bytes.
std::optional<std::string> drain(BodySource& body, std::size_t step) {
  // The buffer is sized once and each piece lands at its own offset. The last piece is shortened
  // to what remains: size 100 with step 7 gives fourteen reads of 7, then one of 2. A read that
  // returns an error gives up the whole body.
  std::string out(body.size(), '\0');
  for (std::uint64_t at = 0; at < body.size();) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(step, body.size() - at));
    if (auto err = body.read(out.data() + at, n, at)) return std::nullopt;
    at += n;
  }
  return out;
}

}  // namespace

// One list holding a comment line, CRLF endings, a regular file, a directory, a missing file, an
// https URL, a file URI naming another host and a symlink. Only the file and the link may be
// granted.
TEST(HostFiles, DropsGrantOnlyExistingRegularLocalFilesAndTellThePageNoPath) {
  Scratch s;
  // The length is given explicitly because the header holds NUL bytes: 16 header bytes plus 40
  // zeros make the 56 bytes checked below.
  auto wav =
      s.write("a talk.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(40, '\0'));
  auto link = s.dir / "link.wav";
  fs::create_symlink(wav, link);
  const std::string list = "# a comment line\r\n" + uri(wav) + "\r\n" + uri(s.dir / "folder") +
                           "\r\n" + uri(s.dir / "missing.wav") +
                           "\r\nhttps://example.com/x.wav\r\nfile://otherhost/etc/passwd\r\n" +
                           uri(link) + "\r\n";
  HostFiles table;
  auto files = table.grant_uri_list(list);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "a talk.wav");  // percent-decoded
  EXPECT_EQ(files[0].size, 56u);
  EXPECT_EQ(files[0].type, "audio/x-wav");
  // A symlink to a regular file is granted under the link's own name, not its target's.
  EXPECT_EQ(files[1].name, "link.wav");
  EXPECT_NE(files[0].token, files[1].token);
  EXPECT_EQ(files[0].token.size(), 32u);

  auto payload = HostFiles::payload(files);
  struct stat st {};
  ASSERT_EQ(::stat(wav.c_str(), &st), 0);
  // Milliseconds built from stat's full-precision time: 1 s and 500,000,000 ns give 1500.
  EXPECT_EQ(payload[0]["lastModified"], st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  for (const auto& entry : payload)
    EXPECT_EQ(entry.dump().find(s.dir.string()), std::string::npos);  // never a path

  // A grant serves again and again until released.
  ASSERT_TRUE(table.find(files[0].token));
  // Looking a token up does not use it up; only release ends a grant.
  ASSERT_TRUE(table.find(files[0].token));
  EXPECT_TRUE(table.release(files[0].token));
  EXPECT_FALSE(table.find(files[0].token));
  EXPECT_FALSE(table.find(""));
  // The prefix counts only at the start of the request path.
  EXPECT_EQ(host_file_token("/__files/abc"), "abc");
  EXPECT_FALSE(host_file_token("/x/__files/abc"));
}

TEST(HostFiles, TheKernelsFilesAreNeverGranted) {
  Scratch s;
  auto ok = s.write("ok.txt", "x");
  // These links are the user's own files, but they point into /proc and /sys, so a grant must
  // judge where they lead.
  fs::create_symlink("/proc/self/environ", s.dir / "environ.txt");
  fs::create_symlink("/sys/kernel/mm", s.dir / "sys-link");
  const std::pair<std::string, bool> drops[] = {
      {uri(ok), true},
      {"file:///proc/self/environ", false},  // a regular file to stat(), holding the environment
      {"file:///proc/self/status", false},
      {"file:///proc/1/../self/maps", false},
      {uri(s.dir / "environ.txt"), false},  // a link of the user's own pointing there
      {uri(s.dir / "sys-link" / ".." / ".." / ".." / "proc" / "self" / "environ"), false},
      {"file:///sys/kernel/mm/transparent_hugepage/enabled", false},
      {"file:///dev/null", false},
      {"file:///dev/../" + uri(ok).substr(8), true},  // leaves /dev again: an ordinary file
  };
  for (const auto& [drop, granted] : drops) {
    // A fresh table for each drop, so one drop's grant cannot affect the next count.
    HostFiles table;
    EXPECT_EQ(table.grant_uri_list(drop).size(), granted ? 1u : 0u) << drop;
  }
  // Matching is by whole path components: "/device" and "/processes/a" only share a prefix with
  // system directories.
  for (const char* p : {"/proc", "/proc/self/environ", "/sys/x", "/dev", "/dev/shm/a"})
    EXPECT_TRUE(is_system_path(p)) << p;
  for (const char* p : {"/processes/a", "/device", "/home/u/dev/a", "/"})
    EXPECT_FALSE(is_system_path(p)) << p;
}

TEST(HostFiles, DigestMatchesMd5sumOnOddSizes) {
  Scratch s;
  HostFiles table;
  const std::size_t mib = 1u << 20;
  // Sizes sit on both sides of 4 MiB, plus empty and single-byte files. Each size doubles as its
  // seed, so every file differs.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, 4 * mib - 1, 4 * mib, 4 * mib + 1, 9 * mib + 12345}) {
    auto path =
        s.write("f" + std::to_string(size), random_bytes(size, static_cast<unsigned>(size)));
    auto f = table.grant(path);
    ASSERT_TRUE(f);
    std::uint64_t last = 0;
    // Progress must rise strictly and end at the file size. For an empty file this means no report
    // of 0 at all, since 0 is not greater than 0.
    auto got = md5_of(*f, nullptr, [&](std::uint64_t done) {
      EXPECT_GT(done, last);
      last = done;
    });
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << std::get<FileError>(got).message;
    EXPECT_EQ(std::get<std::string>(got), md5sum(path)) << size;
    EXPECT_EQ(last, size);
  }
  auto big = table.grant(s.write("big", random_bytes(9 * mib, 7)));
  // Cancellation is already requested before the digest starts, so a 9 MiB file must stop with
  // "cancelled" rather than finish.
  std::atomic<bool> cancel{true};
  auto cancelled = md5_of(*big, &cancel);
  ASSERT_TRUE(std::holds_alternative<FileError>(cancelled));
  EXPECT_EQ(std::get<FileError>(cancelled).message, "cancelled");
}

TEST(HostFiles, PartBodyIsHeadRangeTailWhateverTheReadSize) {
  Scratch s;
  HostFiles table;
  const std::string bytes = random_bytes(100'003, 3);
  auto f = table.grant(s.write("a.mp3", bytes));
  const std::string head = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n",
                    tail = "\r\n--b--\r\n";
  struct Case {
    std::uint64_t offset, length;
  };
  // Ranges at the start, the middle and the end of the file; one ending exactly at byte 100,003;
  // and an empty range that must give head plus tail alone.
  for (auto c :
       {Case{0, 40'000}, Case{40'000, 40'000}, Case{80'000, 20'003}, Case{99'999, 4}, Case{5, 0}}) {
    // A 1-byte step crosses every boundary piece by piece, while 1,000,000 reads the whole body at
    // once.
    for (std::size_t step : {1u, 7u, 16'384u, 1'000'000u}) {
      auto body = part_body_from(
          table,
          {{"token", f->token}, {"offset", c.offset}, {"length", c.length}, {"at", head.size()}},
          head + tail);
      ASSERT_TRUE(std::holds_alternative<std::shared_ptr<BodySource>>(body));
      auto got = drain(*std::get<std::shared_ptr<BodySource>>(body), step);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, head + bytes.substr(c.offset, c.length) + tail)
          << c.offset << " step " << step;
    }
  }
  // Outside the file, an unknown token, a split beyond the page's bytes: refused before sending.
  using J = nlohmann::json;
  // Each case is refused. Offset 100,000 plus length 4 passes the 100,003-byte file. "nope" is not
  // a grant. "at" 99 lies past the 52-byte head given as page bytes. The last case lacks offset,
  // length and at.
  for (const J& bad :
       {J{{"token", f->token}, {"offset", 100'000}, {"length", 4}, {"at", 0}},
        J{{"token", "nope"}, {"offset", 0}, {"length", 1}, {"at", 0}},
        J{{"token", f->token}, {"offset", 0}, {"length", 1}, {"at", 99}}, J{{"token", f->token}}}) {
    EXPECT_TRUE(std::holds_alternative<FileError>(part_body_from(table, bad, head))) << bad.dump();
  }
}

TEST(HostFiles, AFileChangedUnderAnUploadFailsInsteadOfSendingMixedBytes) {
  const std::string original = random_bytes(300'000, 5);
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> apply;
  };
  const std::vector<Change> changes = {
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 150'000); }},
      {"rewritten in place, same size",
       [&](const fs::path& p) {
         // Overwrites seven bytes well past the first 100,000 already read, keeping the size
         // unchanged.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(250'000);
         f << "changed";
         f.close();
         // Some file systems keep a coarse clock: make the change visible in the time too.
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(2));
       }},
      {"replaced by another file",
       [&](const fs::path& p) {
         // The new file holds identical bytes yet replaces the original under the same name, so
         // detection cannot depend on content alone.
         std::ofstream(p.string() + ".new", std::ios::binary) << original;
         fs::rename(p.string() + ".new", p);
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const auto& change : changes) {
    Scratch s;
    HostFiles table;
    auto path = s.write("rec.wav", original);
    auto f = table.grant(path);
    // Empty head and tail: the body is exactly the file's 300,000 bytes.
    auto made = FilePartBody::make(*f, "", 0, 300'000, "");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<FilePartBody>>(made));
    auto& body = *std::get<std::shared_ptr<FilePartBody>>(made);
    std::string out(300'000, '\0');
    // read returns nothing on success and an error message on failure.
    ASSERT_FALSE(body.read(out.data(), 100'000, 0));  // the first piece is already on its way
    change.apply(path);
    auto err = body.read(out.data() + 100'000, 200'000, 100'000);
    ASSERT_TRUE(err) << change.what;
    // The error message names the file.
    EXPECT_NE(err->find("rec.wav"), std::string::npos) << *err;
    // Later parts and the digest refuse the file as well.
    EXPECT_TRUE(std::holds_alternative<FileError>(FilePartBody::make(*f, "", 0, 10, "")))
        << change.what;
    EXPECT_TRUE(std::holds_alternative<FileError>(md5_of(*f))) << change.what;
  }
}

TEST(UploadJournal, KeepsUnfinishedUploadsAcrossRestartsAndRefusesChangedFiles) {
  Scratch s;
  const auto journal_file = s.dir / "data" / "unfinished-uploads.json";
  auto same = s.write("same.wav", random_bytes(1000, 1));
  auto edited = s.write("edited.wav", random_bytes(1000, 2));
  auto removed = s.write("removed.wav", random_bytes(1000, 3));
  const nlohmann::json state{
      {"key", "k"}, {"chunk_size", 400}, {"uploadedParts", {{{"part_number", 2}, {"etag", "e2"}}}}};
  {
    // The tokens granted here disappear with this table when the block ends.
    HostFiles files;  // the first run of the app
    UploadJournal journal(journal_file, std::chrono::hours(1));
    for (const auto& p : {same, edited, removed}) {
      ASSERT_FALSE(journal.put(*files.grant(p), "up-" + p.stem().string(), state));
    }
    auto more = state;
    more["uploadedParts"].push_back({{"part_number", 1}, {"etag", "e1"}});
    ASSERT_FALSE(journal.put(*files.grant(same), "up-same", more));  // replaces, not adds
    // Dropping an id the journal does not hold must leave the other entries untouched.
    journal.drop("no such upload");
  }
  // Appending changes the size after the journal recorded the file.
  std::ofstream(edited, std::ios::binary | std::ios::app) << "more";
  fs::remove(removed);

  // The journal must grant the files again through this new table to offer them.
  HostFiles files;  // after the restart: the tokens of the first run are gone
  UploadJournal journal(journal_file, std::chrono::hours(1));
  auto offers = journal.offers(files);
  ASSERT_EQ(offers.size(), 3u);
  std::map<std::string, const UploadJournal::Offer*> by_id;
  for (const auto& o : offers) by_id[o.entry.upload_id] = &o;
  ASSERT_TRUE(by_id["up-same"]->file);
  EXPECT_EQ(by_id["up-same"]->entry.state["uploadedParts"].size(), 2u);
  // The re-granted token resolves to the absolute path of the same file.
  EXPECT_EQ(files.find(by_id["up-same"]->file->token)->path, fs::absolute(same));
  EXPECT_EQ(by_id["up-edited"]->problem, "changed");
  EXPECT_FALSE(by_id["up-edited"]->file);
  EXPECT_EQ(by_id["up-removed"]->problem, "missing");

  journal.drop("up-edited");
  EXPECT_EQ(journal.offers(files).size(), 2u);
  // Entries older than the service keeps an upload are dropped; a damaged journal offers nothing.
  UploadJournal expired(journal_file, std::chrono::milliseconds(-1));
  EXPECT_TRUE(expired.offers(files).empty());
  EXPECT_TRUE(journal.offers(files).empty());
  // After damage, a new put still succeeds and starts a journal holding that one entry.
  std::ofstream(journal_file) << "{not json";
  EXPECT_TRUE(journal.offers(files).empty());
  EXPECT_FALSE(journal.put(*files.grant(same), "up-again", state));
  EXPECT_EQ(journal.offers(files).size(), 1u);
}

namespace {

// A loopback server with a thread per connection. "/part" requests are held until released;
// anything else is answered at once. It records what each part carried and the order of replies.
class LaneServer {
 public:
  // Binds to port 0 on loopback, so the kernel picks a free port; getsockname reads back which
  // one. Each accepted connection gets its own thread, added under mu_.
  LaneServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor shuts the socket down, which ends this thread.
        if (c < 0) return;
        std::lock_guard l(mu_);
        conns_.emplace_back([this, c] { handle(c); });
      }
    });
  }
  // Releases first, so handlers waiting on cv_ can reply. Otherwise the joins below would wait
  // forever.
  ~LaneServer() {
    release();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_.join();
    std::lock_guard l(mu_);
    for (auto& t : conns_) t.join();
  }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Blocks until n "/part" requests have arrived and are being held.
  void wait_for_held(std::size_t n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return held_ >= n; });
  }
  std::vector<std::string> bodies() {
    std::lock_guard l(mu_);
    return bodies_;
  }

 private:
  // Reads until the blank line ending the headers, then until Content-Length body bytes have
  // arrived; without the header the length is 0. A "/part" body is recorded before the handler
  // waits for release.
  void handle(int c) {
    std::string req;
    char buf[65536];
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(c);
      req.append(buf, static_cast<std::size_t>(n));
      end = req.find("\r\n\r\n");
    }
    std::size_t length = 0;
    if (auto p = req.find("Content-Length: "); p != std::string::npos)
      length = std::stoul(req.substr(p + 16));
    while (req.size() < end + 4 + length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    // The spaces around "/part" match it only as the whole path in the request line.
    const bool part = req.find(" /part ") != std::string::npos;
    if (part) {
      std::unique_lock l(mu_);
      bodies_.push_back(req.substr(end + 4));
      ++held_;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread accept_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> conns_;
  std::vector<std::string> bodies_;
  // Counts held parts; guarded by mu_ and signalled through cv_.
  std::size_t held_ = 0;
  // Once set it is never cleared, so every later part is answered at once.
  bool released_ = false;
};

}  // namespace

TEST(TransferLanes, AnApiCallCompletesWhilePartsFillTheirLane) {
  Scratch s;
  HostFiles table;
  const std::string bytes = random_bytes(6 * 200'000, 9);
  auto f = table.grant(s.write("long.m4a", bytes));
  LaneServer server;
  HttpBridge http(UrlScope({server.url("")}));
  TransferLanes lanes(2, 3);
  // Whatever happens below, the held parts are let go before the lanes wait for their threads.
  struct ReleaseOnExit {
    LaneServer& server;
    ~ReleaseOnExit() { server.release(); }
  } release_on_exit{server};

  // Six parts: three held by the server, three queued behind them in their lane.
  std::mutex mu;
  std::vector<std::string> finished;
  std::vector<std::future<void>> parts;
  for (int k = 0; k < 6; ++k) {
    // Shared, so the promise outlives the copied task, and a future is taken here for each part.
    auto done = std::make_shared<std::promise<void>>();
    parts.push_back(done->get_future());
    HttpRequest r{"POST", server.url("/part"), {{"Content-Type", "application/octet-stream"}}, ""};
    // "at" 0 with empty page bytes: each body is exactly its 200,000-byte slice.
    r.source = std::get<std::shared_ptr<BodySource>>(part_body_from(
        table, {{"token", f->token}, {"offset", k * 200'000}, {"length", 200'000}, {"at", 0}}, ""));
    lanes.post(Lane::Parts, [&, r = std::move(r), done, k]() mutable {
      auto res = http.fetch(std::move(r));
      EXPECT_TRUE(std::holds_alternative<HttpResponse>(res));
      std::lock_guard l(mu);
      finished.push_back("part " + std::to_string(k));
      done->set_value();
    });
  }
  // From here on three parts sit blocked in the server.
  server.wait_for_held(3);

  std::promise<long> api;
  lanes.post(Lane::Api, [&] {
    auto res = http.fetch({"GET", server.url("/record-list"), {}, ""});
    std::lock_guard l(mu);
    finished.emplace_back("api");
    api.set_value(std::holds_alternative<HttpResponse>(res) ? std::get<HttpResponse>(res).status
                                                            : 0);
  });
  // Generous: only a lane shared with the held parts would keep it waiting (until the release).
  auto api_done = api.get_future();
  // Sixty seconds only bounds a failure. A shared lane would make the call wait until release,
  // which comes after this check.
  ASSERT_EQ(api_done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the API call waited behind the parts";
  EXPECT_EQ(api_done.get(), 200);
  {
    std::lock_guard l(mu);
    // No part can have finished yet: all of them are held or queued.
    EXPECT_EQ(finished, std::vector<std::string>{"api"});  // before any part
  }
  server.release();
  for (auto& p : parts) p.get();
  // Every part carried exactly its own range of the file.
  std::multiset<std::string> got, want;
  for (const auto& b : server.bodies()) got.insert(b);
  for (int k = 0; k < 6; ++k) want.insert(bytes.substr(k * 200'000, 200'000));
  EXPECT_EQ(got, want);
}
