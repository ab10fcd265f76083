// The download file-name rule and the no-replace move into the download folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/content/downloads.h"

using namespace lexora;
namespace fs = std::filesystem;

TEST(DownloadName, MadeSafe) {
  const std::string long_stem(300, 'a');
  const std::string long_cjk = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "字";  // 3 bytes each
    return s;
  }();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.txt", "notes.txt"},
      {"Meeting 12:30 — résumé.md", "Meeting 12:30 — résumé.md"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a/b\\c.txt", "a_b_c.txt"},
      {"/abs.txt", "_abs.txt"},
      {".bashrc", "bashrc"},
      {"...hidden.txt", "hidden.txt"},
      {". . .x", "x"},
      {"..", "download"},
      {"", "download"},
      {"   ", "download"},
      {"tab\there\nnew\rline\x7f.txt", "tabherenewline.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"bad\xff\xfeutf8.txt", "badutf8.txt"},
      {"c1\xc2\x85"
       "control.txt",
       "c1control.txt"},
      {"  padded.txt  ", "padded.txt"},
      {"invoice\u202Etxt.exe", "invoicetxt.exe"},              // right-to-left override
      {"a\u200Bb\u200Dc\u2066d\u2069\uFEFF.txt", "abcd.txt"},  // zero-width and isolates
      {"\u200E.hidden", "hidden"},                             // a mark before the dot hid nothing
      {long_stem + ".srt", std::string(196, 'a') + ".srt"},
      {long_stem, std::string(200, 'a')},
      {long_stem + ".thisisnotanextension", std::string(200, 'a')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safe_download_name(in), want) << in;

  // Cut at a character boundary: never half a character.
  auto cjk = safe_download_name(long_cjk + ".txt");
  EXPECT_LE(cjk.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(cjk, long_cjk.substr(0, 195) + ".txt");
}

TEST(DownloadName, Numbered) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"a.txt", 1, "a.txt"},
      {"a.txt", 2, "a (2).txt"},
      {"a.txt", 11, "a (11).txt"},
      {"README", 3, "README (3)"},
      {"x.tar.gz", 2, "x.tar (2).gz"},
  };
  for (const auto& [name, n, want] : cases) EXPECT_EQ(numbered_name(name, n), want) << name << " " << n;
}

class MoveToFreeName : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lexora-dl-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  std::string read(const fs::path& p) {
    std::ifstream f(p);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(MoveToFreeName, NeverReplacesAnExistingFile) {
  write("a.txt", "first");
  write("a (2).txt", "second");
  std::string error;
  auto p = move_to_free_name(write(".a.txt.part", "third"), dir_, "a.txt", error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(*p, dir_ / "a (3).txt");
  EXPECT_EQ(read(dir_ / "a.txt"), "first");
  EXPECT_EQ(read(dir_ / "a (2).txt"), "second");
  EXPECT_EQ(read(*p), "third");
  EXPECT_FALSE(fs::exists(dir_ / ".a.txt.part"));
  // A directory of that name is taken too.
  fs::create_directory(dir_ / "b.txt");
  p = move_to_free_name(write(".b.part", "x"), dir_, "b.txt", error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(*p, dir_ / "b (2).txt");
}

TEST_F(MoveToFreeName, AMissingTemporaryFileIsAnError) {
  std::string error;
  EXPECT_FALSE(move_to_free_name(dir_ / "gone.part", dir_, "a.txt", error));
  EXPECT_NE(error.find("cannot save"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
}
