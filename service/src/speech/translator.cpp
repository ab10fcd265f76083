/*
 * Translates text between languages by running Apertium pipelines described by ".mode" files in
 * one directory. ApertiumTranslator turns client language codes into a mode name, reads that mode
 * file on the first request for it, and keeps one Pipeline per mode for the life of the
 * translator; the map of modes is guarded by one mutex and each pipeline by its own. A Pipeline
 * spawns its stage processes on first use, writes each text escaped and NUL-terminated, and reads
 * back up to the next NUL; on failure it kills the stages so the next call starts them again. An
 * unknown pair or a failed pipeline yields a bracketed notice instead of a translation.
 */
#include "translator.h"

#include "text/sentences.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

// Passed to posix_spawnp so the stages inherit the service's environment, including PATH for
// finding the stage programs.
extern char** environ;

namespace lexora::speech {
namespace {

// Two-letter codes the clients use → Apertium's three-letter codes.
const std::map<std::string, std::string>& iso3_codes() {
  static const std::map<std::string, std::string> codes = {
      {"en", "eng"}, {"es", "spa"}, {"ca", "cat"}, {"fr", "fra"}, {"pt", "por"}, {"it", "ita"},
      {"gl", "glg"}, {"eu", "eus"}, {"oc", "oci"}, {"ro", "ron"}, {"de", "deu"}, {"nl", "nld"},
      {"sv", "swe"}, {"da", "dan"}, {"nb", "nob"}, {"nn", "nno"}, {"is", "isl"}, {"eo", "epo"},
      {"cy", "cym"}, {"br", "bre"}, {"ga", "gle"}, {"mt", "mlt"}, {"ar", "ara"}, {"ru", "rus"},
      {"uk", "ukr"}, {"be", "bel"}, {"bg", "bul"}, {"mk", "mkd"}, {"sr", "srp"}, {"hr", "hbs"},
      {"sl", "slv"}, {"kk", "kaz"}, {"tt", "tat"}, {"id", "ind"}, {"ms", "msa"}, {"hi", "hin"},
      {"ur", "urd"}, {"af", "afr"}, {"zh", "zho"}, {"ja", "jpn"}, {"ko", "kor"}, {"tr", "tur"},
      {"el", "ell"}, {"pl", "pol"}, {"cs", "ces"}, {"sk", "slk"}, {"fi", "fin"}, {"hu", "hun"},
  };
  return codes;
}

// Returns an empty name when either language is unmapped; e.g. from "en-US" and to "ES" give
// "eng-spa".
std::string mode_name(const std::string& from, const std::string& to) {
  const auto& codes = iso3_codes();
  auto f = codes.find(primary_subtag(from));
  auto t = codes.find(primary_subtag(to));
  if (f == codes.end() || t == codes.end()) return {};
  return f->second + "-" + t->second;
}

// Splits one stage of a mode file into arguments (single and double quotes, no expansion).
std::vector<std::string> split_args(const std::string& stage) {
  std::vector<std::string> args;
  std::string cur;
  bool have = false;
  char quote = 0;
  for (char c : stage) {
    if (quote) {
      if (c == quote) quote = 0;
      else cur += c;
    } else if (c == '\'' || c == '"') {
      // Opening a quote marks an argument as present, so '' yields an empty argument rather than
      // none.
      quote = c;
      have = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) args.push_back(cur);
  return args;
}

// Characters Apertium's stream format reserves; plain text must escape them.
bool reserved(char c) {
  switch (c) {
    case '\\': case '[': case ']': case '{': case '}': case '^': case '$': case '/': case '@':
    case '<': case '>': case '*': case '#':
      return true;
    default:
      return false;
  }
}

// One running pipeline: stage processes chained by pipes, fed and read through socket pairs so
// a dead stage gives EPIPE (MSG_NOSIGNAL) instead of killing the service.
class Pipeline {
 public:
  explicit Pipeline(std::vector<std::vector<std::string>> stages) : stages_(std::move(stages)) {}
  ~Pipeline() { stop(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The translation, or nothing when the pipeline failed (it is then restarted next time).
  std::optional<std::string> translate(const std::string& text) {
    // Stages are spawned lazily here, so a pipeline stopped after a failure is restarted by the
    // next request.
    if (in_fd_ < 0 && !start()) return std::nullopt;
    std::string input;
    input.reserve(text.size() + 8);
    for (char c : text) {
      // Every stage runs with "-z", where NUL ends a request; a NUL or line break inside the text
      // would split it, so they become spaces.
      if (c == '\n' || c == '\r' || c == '\0') c = ' ';
      if (reserved(c)) input += '\\';
      input += c;
    }
    // The newline closes the sentence and the NUL makes each stage flush its reply.
    input += '\n';
    input += '\0';
    if (!write_all(input)) {
      stop();
      return std::nullopt;
    }
    std::string out;
    if (!read_until_nul(out)) {
      stop();
      return std::nullopt;
    }
    std::string plain;
    for (size_t i = 0; i < out.size(); ++i) {
      // Undoes the escaping of reserved characters: a backslash keeps the next byte as is, while a
      // backslash that is the last byte stays.
      if (out[i] == '\\' && i + 1 < out.size()) {
        plain += out[++i];
      } else {
        plain += out[i];
      }
    }
    while (!plain.empty() && (plain.back() == '\n' || plain.back() == ' ')) plain.pop_back();
    return plain;
  }

 private:
  // Wires the chain: the parent writes into in_pair[0], stage 0 reads in_pair[1], each stage
  // writes into a pipe read by the next, and the last stage writes out_pair[1], which the parent
  // reads through out_pair[0].
  bool start() {
    int in_pair[2];
    int out_pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return false;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out_pair) != 0) {
      close(in_pair[0]);
      close(in_pair[1]);
      return false;
    }
    // Stage stderr is discarded; if /dev/null cannot be opened the stages keep the service's
    // stderr.
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int prev_read = in_pair[1];  // the first stage reads from here
    bool ok = true;
    for (size_t i = 0; i < stages_.size() && ok; ++i) {
      int next_read = -1;
      int write_fd;
      if (i + 1 == stages_.size()) {
        write_fd = out_pair[1];
      } else {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
          ok = false;
          break;
        }
        next_read = p[0];
        write_fd = p[1];
      }
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, prev_read, 0);
      posix_spawn_file_actions_adddup2(&actions, write_fd, 1);
      if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 2);
      // Stages live as long as their pipeline, possibly longer than the service: they must not
      // hold its listening socket, connections or database open.
      posix_spawn_file_actions_addclosefrom_np(&actions, 3);
      std::vector<char*> argv;
      for (auto& a : stages_[i]) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        pids_.push_back(pid);
      } else {
        ok = false;
      }
      posix_spawn_file_actions_destroy(&actions);
      // The parent drops its copies of the child-side ends so only the stages hold them and
      // end-of-file reaches each stage when its writer exits.
      close(prev_read);
      if (i + 1 != stages_.size()) close(write_fd);
      prev_read = next_read;
    }
    // After a full loop prev_read is -1; this closes a read end left open when the loop stops
    // early.
    if (prev_read >= 0 && prev_read != in_pair[1]) close(prev_read);
    close(out_pair[1]);
    if (devnull >= 0) close(devnull);
    in_fd_ = in_pair[0];
    out_fd_ = out_pair[0];
    // The parent ends are stored even on failure so that stop() closes them and reaps the stages
    // that did start.
    if (!ok) {
      stop();
      return false;
    }
    return true;
  }

  void stop() {
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
    in_fd_ = out_fd_ = -1;
    // Each stage gets SIGTERM and is then waited for, so no zombie processes remain.
    for (pid_t pid : pids_) kill(pid, SIGTERM);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    pids_.clear();
    // Bytes buffered from the dead pipeline must not be taken as the start of the next reply.
    pending_.clear();
  }

  bool write_all(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = send(in_fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // Any error other than EINTR, or a zero-byte send, fails the request and the caller stops
      // the pipeline.
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  bool read_until_nul(std::string& out) {
    constexpr int kTimeoutMs = 10000;  // a sentence takes milliseconds; this is a hung stage
    // The deadline covers the whole reply, not each recv: a stage trickling bytes still fails
    // after 10 s in total.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
      // Some stages flush an extra NUL; a reply always holds at least the newline, so NULs before
      // any text belong to the previous reply.
      size_t skip = 0;
      while (skip < pending_.size() && pending_[skip] == '\0' && out.empty()) ++skip;
      pending_.erase(0, skip);
      auto nul = pending_.find('\0');
      if (nul != std::string::npos) {
        out += pending_.substr(0, nul);
        // Bytes after the NUL stay in pending_ and are examined first by the next call.
        pending_.erase(0, nul + 1);
        return true;
      }
      out += pending_;
      pending_.clear();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd pfd{out_fd_, POLLIN, 0};
      int r = poll(&pfd, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char buf[4096];
      ssize_t n = recv(out_fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  std::vector<std::vector<std::string>> stages_;
  std::vector<pid_t> pids_;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

class ApertiumTranslator final : public Translator {
 public:
  explicit ApertiumTranslator(std::string modes_dir) : modes_dir_(std::move(modes_dir)) {}

  std::string translate(const std::string& text, const std::string& from,
                        const std::string& to) override {
    // Languages with the same primary subtag need no mode, so the text is returned unchanged, e.g.
    // "en-GB" to "en-US".
    if (primary_subtag(from) == primary_subtag(to)) return text;
    std::string mode = mode_name(from, to);
    Entry* entry = nullptr;
    {
      std::lock_guard lock(map_mutex_);
      auto it = entries_.find(mode);
      if (it == entries_.end()) {
        // An empty mode name or an unreadable file still leaves an entry, with no pipeline, so
        // later requests for that pair return the notice without reading the directory again.
        auto stages = mode.empty() ? std::nullopt : load_mode(mode);
        auto fresh = std::make_unique<Entry>();
        if (stages) fresh->pipeline = std::make_unique<Pipeline>(std::move(*stages));
        it = entries_.emplace(mode, std::move(fresh)).first;
      }
      // Entries are never erased, so this pointer stays valid after the map lock is released.
      entry = it->second.get();
    }
    if (!entry->pipeline) return no_translation_notice(from, to);
    // The per-entry mutex keeps each request and its reply paired on one pipeline, while different
    // language pairs translate in parallel.
    std::lock_guard lock(entry->mutex);
    auto out = entry->pipeline->translate(text);
    if (!out) return no_translation_notice(from, to);
    // Whether the source ended as a question is taken from the original text, not from the
    // translation.
    return text::format_sentence(*out, to, text::ends_as_question(text));
  }

  bool has_pair(const std::string& from, const std::string& to) const override {
    std::string mode = mode_name(from, to);
    // Only checks that the mode file exists; its contents are read by the first translate() for
    // the pair.
    return !mode.empty() && std::filesystem::exists(modes_dir_ + "/" + mode + ".mode");
  }

 private:
  struct Entry {
    std::mutex mutex;
    std::unique_ptr<Pipeline> pipeline;
  };

  // Each '|'-separated stage becomes an argument list with "-z" inserted after the program; e.g.
  // "lt-proc $1 a.bin | cg-proc b.bin" gives ["lt-proc","-z","-n","a.bin"] and
  // ["cg-proc","-z","b.bin"].
  std::optional<std::vector<std::vector<std::string>>> load_mode(const std::string& mode) const {
    std::ifstream in(modes_dir_ + "/" + mode + ".mode");
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::vector<std::vector<std::string>> stages;
    size_t pos = 0;
    // The "<=" lets the text after the last bar be parsed as a stage; blank stages give no
    // arguments and are dropped.
    while (pos <= text.size()) {
      size_t bar = text.find('|', pos);
      std::string stage = text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
      auto args = split_args(stage);
      if (!args.empty()) {
        std::vector<std::string> fixed{args[0], "-z"};
        for (size_t i = 1; i < args.size(); ++i) {
          // $1: no unknown-word marks; $2: the tagger's extra option, unset by default.
          if (args[i] == "$1") fixed.emplace_back("-n");
          else if (args[i] != "$2") fixed.push_back(args[i]);
        }
        stages.push_back(std::move(fixed));
      }
      if (bar == std::string::npos) break;
      pos = bar + 1;
    }
    // A mode file with no stages counts as missing, so its pair gets the notice.
    if (stages.empty()) return std::nullopt;
    return stages;
  }

  std::string modes_dir_;
  std::mutex map_mutex_;
  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace

// Keeps the part before the first '-' or '_' and lower-cases ASCII letters only; e.g. "PT_br"
// gives "pt" and "" gives "".
std::string primary_subtag(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == '_') break;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

std::string no_translation_notice(const std::string& from, const std::string& to) {
  // Ends with a space so that notices of consecutive sentences stay apart.
  return "[No translation from " + primary_subtag(from) + " to " + primary_subtag(to) + " on this service] ";
}

// Each call returns a separate translator with its own pipelines and stage processes.
std::shared_ptr<Translator> make_translator(const std::string& modes_dir) {
  return std::make_shared<ApertiumTranslator>(modes_dir);
}

}  // namespace lexora::speech
