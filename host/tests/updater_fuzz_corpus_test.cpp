// Runs the fuzz target bodies over valid inputs and seeded mutations of them, so every build
// (and the sanitizer build) exercises the parsers on hostile text, not only clang builds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "updater_fuzz_targets.h"
#include "updater_test_support.h"

namespace lexora {
namespace {

std::vector<std::string> mutations(const std::string& seed, unsigned rounds) {
  std::mt19937 rng(12345);
  std::vector<std::string> out{seed};
  for (unsigned i = 0; i < rounds; ++i) {
    std::string s = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[at] = static_cast<char>(rng()); break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        case 2: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 16)); break;
        default: s.resize(at); break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

template <class F>
void run_all(const std::vector<std::string>& inputs, F target) {
  for (const auto& in : inputs) {
    EXPECT_NO_THROW(target(reinterpret_cast<const std::uint8_t*>(in.data()), in.size())) << in;
  }
}

TEST(UpdaterFuzzCorpus, ManifestParserOnlyAcceptsOrRefuses) {
  const std::string seed =
      R"({"version":"1.2.3-rc.1+b","notes":"n\u00e9","pub_date":"2026-01-01T00:00:00Z",)"
      R"("platforms":{"linux-x86_64":{"url":"https://h/p","signature":"c2ln"},"windows-x86_64":{"url":"u","signature":"s"}}})";
  run_all(mutations(seed, 3000), fuzz::manifest);
}

TEST(UpdaterFuzzCorpus, MinisignParsersOnlyAcceptOrRefuse) {
  test::TempDir dir;
  test::MinisignKeyPair key(dir.path(), "k");
  const auto file = dir.path() / "f";
  test::write_file(file, "payload");
  const auto key_text = key.public_key_file_base64();
  for (bool legacy : {false, true}) {  // legacy ones are refused, but parsing them must stay safe
    const auto sig = key.sign(file, "version:0.2.0", legacy);
    run_all(mutations(key_text + "\n" + sig, 2000), fuzz::minisign);
    run_all(mutations(key.public_key_line() + "\n" + test::base64(sig), 1000), fuzz::minisign);
  }
}

}  // namespace
}  // namespace lexora
