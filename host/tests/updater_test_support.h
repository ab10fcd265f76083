// Scratch directories, minisign keys and signatures made with the real `minisign` tool, and a
// recording App, for the updater tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recording_app.h"

namespace lexora::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view data) {
  // Truncates any existing file and writes the bytes unchanged.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Wraps s in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// stdin comes from /dev/null, so a tool that prompts reads end of input instead of waiting. All
// output is discarded. The result is std::system's status, which is 0 on success.
inline int run(const std::string& cmd) { return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()); }

// Standard Base64 with = padding. For "Ma" the two-byte tail builds v = 0x4D6100 and yields
// "TWE=".
inline std::string base64(std::string_view in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters. One or two leftover bytes are padded
  // in the branches below.
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {k[(v >> 18) & 63], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (in.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {k[(v >> 18) & 63], k[(v >> 12) & 63], '=', '='};
  } else if (in.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {k[(v >> 18) & 63], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lexora-updater-XXXXXX").string();
    // mkdtemp replaces the XXXXXX of tmpl in place and creates the directory.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A minisign key pair made by `minisign -G -W` (no password).
class MinisignKeyPair {
 public:
  MinisignKeyPair(const std::filesystem::path& dir, const std::string& name)
      : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    // Writes <name>.pub and <name>.key into dir. Any non-zero exit, including a missing tool,
    // throws.
    if (run("minisign -G -W -p " + shell_quote(pub_.string()) + " -s " + shell_quote(sec_.string())) != 0) {
      throw std::runtime_error("minisign -G failed (is minisign installed?)");
    }
  }
  // The public key as the profile carries it: Base64 of the whole key file (152 characters).
  std::string public_key_file_base64() const { return base64(read_file(pub_)); }
  // The second line of the key file.
  std::string public_key_line() const {
    const auto text = read_file(pub_);
    const auto nl = text.find('\n');
    // Returns the text between the first and second newline.
    return text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
  }
  // The .minisig text for `file`, with the given trusted comment; `legacy`: an "Ed" signature.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
    const auto sig = file.string() + ".minisig";
    const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(sec_.string()) +
                            " -m " + shell_quote(file.string()) + " -x " + shell_quote(sig) + " -t " +
                            shell_quote(trusted_comment);
    if (run(cmd) != 0) throw std::runtime_error("minisign -S failed");
    return read_file(sig);
  }
  const std::filesystem::path& secret_key_path() const { return sec_; }

 private:
  std::filesystem::path pub_, sec_;
};

}  // namespace lexora::test
