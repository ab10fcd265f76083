// Files dropped from other applications: which URIs of a drop become grants, what the page is
// told, and that a token reads its file once and nothing else.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "shell/content/dropped_files.h"

using namespace lexora;
namespace fs = std::filesystem;

namespace {

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("lexora-drop-" + std::to_string(g_random_int()));
  Scratch() { fs::create_directories(dir / "folder"); }
  ~Scratch() { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

std::string uri(const fs::path& p) {
  gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out(u);
  g_free(u);
  return out;
}

}  // namespace

TEST(DroppedFiles, GrantsOnlyExistingRegularLocalFiles) {
  Scratch s;
  auto wav = s.write("a talk.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(40, '\0'));
  auto empty = s.write("empty.mp3", "");
  auto link = s.dir / "link.wav";
  fs::create_symlink(wav, link);
  const std::string list = "# a comment line\r\n" + uri(wav) + "\r\n" + uri(s.dir / "folder") + "\r\n" +
                           uri(s.dir / "missing.wav") + "\r\nhttps://example.com/x.wav\r\nfile://otherhost/etc/passwd\r\n" +
                           uri(empty) + "\r\n" + uri(link) + "\r\n";
  DroppedFiles table;
  auto files = table.grant(list);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "a talk.wav");  // percent-decoded
  EXPECT_EQ(files[0].size, 56u);
  EXPECT_EQ(files[0].type, "audio/x-wav");
  EXPECT_EQ(files[0].path, wav);
  EXPECT_EQ(files[1].name, "empty.mp3");
  EXPECT_EQ(files[1].size, 0u);
  EXPECT_EQ(files[2].name, "link.wav");  // a link to a regular file is one

  std::set<std::string> tokens;
  for (const auto& f : files) {
    EXPECT_EQ(f.token.size(), 32u);
    EXPECT_EQ(f.token.find_first_not_of("0123456789abcdef"), std::string::npos);
    tokens.insert(f.token);
  }
  EXPECT_EQ(tokens.size(), 3u);

  auto payload = DroppedFiles::payload(files);
  ASSERT_EQ(payload.size(), 3u);
  EXPECT_EQ(payload[0], (nlohmann::json{{"token", files[0].token}, {"name", "a talk.wav"}, {"size", 56}, {"type", "audio/x-wav"}}));
  EXPECT_FALSE(payload[0].contains("path"));  // the page never learns where the file lives

  EXPECT_TRUE(table.grant("").empty());
  EXPECT_TRUE(table.grant("http://example.com/a.wav\n").empty());
}

TEST(DroppedFiles, TheKernelsFilesAreNeverGranted) {
  Scratch s;
  auto ok = s.write("ok.txt", "x");
  fs::create_symlink("/proc/self/environ", s.dir / "environ.txt");
  fs::create_symlink("/sys/kernel/mm", s.dir / "sys-link");
  const std::pair<std::string, bool> drops[] = {
      {uri(ok), true},
      {"file:///proc/self/environ",
       false},  // a regular file to stat(), holding the host's environment
      {"file:///proc/self/status", false},
      {"file:///proc/1/../self/maps", false},
      {uri(s.dir / "environ.txt"), false},  // a link of the user's own pointing there
      {uri(s.dir / "sys-link" / ".." / ".." / ".." / "proc" / "self" / "environ"), false},
      {"file:///sys/kernel/mm/transparent_hugepage/enabled", false},
      {"file:///dev/null", false},
      {"file:///dev/../" + uri(ok).substr(8), true},  // leaves /dev again: an ordinary file
  };
  for (const auto& [drop, granted] : drops) {
    DroppedFiles table;
    EXPECT_EQ(table.grant(drop).size(), granted ? 1u : 0u) << drop;
  }
  for (const char* p : {"/proc", "/proc/self/environ", "/sys/x", "/dev", "/dev/shm/a"})
    EXPECT_TRUE(is_system_path(p)) << p;
  for (const char* p : {"/processes/a", "/device", "/home/u/dev/a", "/"})
    EXPECT_FALSE(is_system_path(p)) << p;
}

TEST(DroppedFiles, ATokenReadsItsFileOnce) {
  Scratch s;
  auto a = s.write("a.wav", "aaaa");
  auto b = s.write("b.wav", "bb");
  DroppedFiles table;
  auto first = table.grant(uri(a));
  auto second = table.grant(uri(b));  // a later drop leaves an unread grant valid
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(table.take("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(table.take(""));
  auto got = table.take(first[0].token);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->path, a);
  EXPECT_FALSE(table.take(first[0].token));
  ASSERT_TRUE(table.take(second[0].token));
}

TEST(DroppedFiles, TokenOfARequestPath) {
  EXPECT_EQ(dropped_token("/__dropped/abc"), "abc");
  EXPECT_EQ(dropped_token("/__dropped/"), "");
  EXPECT_FALSE(dropped_token("/index.html"));
  EXPECT_FALSE(dropped_token("/__dropped"));
  EXPECT_FALSE(dropped_token("/x/__dropped/abc"));
}
