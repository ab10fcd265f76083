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
