// Versions, manifests and minisign keys and signatures (signatures made by the minisign tool).
#include <gtest/gtest.h>

#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/semver.h"
#include "updater/update_error.h"
#include "updater_test_support.h"

namespace lexora::updater {
namespace {

// Each case pairs an input with whether parse must succeed. A leading "v", pre-release and build
// parts are accepted. Refused inputs include leading zeros in a numeric part, empty identifiers, a
// surrounding space, a non-ASCII character and a major number larger than any 64-bit value.
TEST(SemVer, ParsesOnlySemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (auto c : {Case{"0.1.0", true}, Case{"v1.2.3", true}, Case{"1.2.3-rc.1", true},
                 Case{"1.2.3+build.7", true}, Case{"1.2.3-alpha-2.x+b", true}, Case{"", false},
                 Case{"1.2", false}, Case{"1.2.3.4", false}, Case{"01.2.3", false}, Case{"1.2.3-01", false},
                 Case{"1.2.3-", false}, Case{"1.2.3-a..b", false}, Case{"1.2.3+", false}, Case{"1.2.x", false},
                 Case{" 1.2.3", false}, Case{"1.2.3 ", false}, Case{"99999999999999999999.0.0", false},
                 Case{"1.2.3-ä", false}, Case{"-1.2.3", false}}) {
    // Only success or failure is checked here; the case text is streamed so a failing input is
    // named in the report.
    EXPECT_EQ(SemVer::parse(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const std::vector<std::string> order{"0.1.0",        "0.1.1",       "0.2.0",          "1.0.0-alpha",
                                       "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                                       "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",          "1.0.1",
                                       "1.10.0",        "2.0.0"};
  // Each adjacent pair is compared in both directions, so a compare that ignored argument order or
  // returned zero would fail. For example, "beta.2" before "beta.11" requires numeric identifiers
  // to compare as numbers, "alpha" before "alpha.1" requires a shorter equal prefix to rank lower,
  // and "rc.1" before "1.0.0" requires a pre-release to rank below its release.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    // Dereferencing assumes every listed string parses; the previous test covers parse failures.
    const auto a = *SemVer::parse(order[i]);
    const auto b = *SemVer::parse(order[i + 1]);
    EXPECT_TRUE(compare(a, b) < 0) << order[i] << " < " << order[i + 1];
    EXPECT_TRUE(compare(b, a) > 0) << order[i + 1] << " > " << order[i];
  }
  // Build metadata and the leading "v" must not affect precedence.
  EXPECT_TRUE(compare(*SemVer::parse("1.0.0+a"), *SemVer::parse("v1.0.0+b")) == 0);
}

TEST(Manifest, ReadsVersionNotesAndThePlatformEntry) {
  // The second argument selects the platform entry; the windows entry must be ignored.
  const auto m = parse_manifest(
      R"({"version":"0.2.0","notes":"Fixes","pub_date":"2026-01-01T00:00:00Z",
          "platforms":{"windows-x86_64":{"url":"https://x/w.exe","signature":"c2ln"},
                       "linux-x86_64":{"url":"lexora-0.2.0","signature":"c2lnMg=="}}})",
      "linux-x86_64");
  EXPECT_EQ(m.version, "0.2.0");
  EXPECT_EQ(m.notes, "Fixes");
  ASSERT_TRUE(m.platform);
  EXPECT_EQ(m.platform->url, "lexora-0.2.0");
  EXPECT_EQ(m.platform->signature, "c2lnMg==");

  // Missing or null notes give empty text. Missing or empty platforms give no entry, and neither
  // is an error.
  for (auto text : {R"({"version":"0.2.0"})", R"({"version":"0.2.0","notes":null,"platforms":{}})"}) {
    const auto bare = parse_manifest(text, "linux-x86_64");
    EXPECT_EQ(bare.notes, "") << text;
    EXPECT_FALSE(bare.platform) << text;
  }
}

TEST(Manifest, RefusesMalformedManifests) {
  struct Case {
    const char* text;
    const char* says;
    // Separates the two failure modes: UpdateError for the whole manifest, or a readable manifest
    // whose platform_error explains the unusable entry.
    bool entry_only;  // the manifest reads; only the platform entry is unusable
  };
  for (auto c : {Case{"", "not valid JSON", false}, Case{R"({"version":"0.2.0")", "not valid JSON", false},
                 Case{"<html>", "not valid JSON", false}, Case{"[]", "not a JSON object", false},
                 Case{R"({"notes":"x"})", "no \"version\"", false}, Case{R"({"version":2})", "no \"version\"", false},
                 Case{R"({"version":"latest"})", "not a semantic version", false},
                 Case{R"({"version":"0.2.0","notes":5})", "\"notes\" is not text", false},
                 Case{R"({"version":"0.2.0","platforms":[]})", "\"platforms\" is not an object", true},
                 Case{R"({"version":"0.2.0","platforms":{"linux-x86_64":"x"}})", "is not an object", true},
                 Case{R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", "no \"signature\"", true},
                 Case{R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s","url":""}}})",
                      "no \"url\"", true}}) {
    // A case lands in the try body only when parse_manifest returns, and in the catch only when it
    // throws. Either way, the message must contain the case's phrase. An empty url counts as no
    // url.
    try {
      const auto m = parse_manifest(c.text, "linux-x86_64");
      // ASSERT inside the loop ends the whole test at the first wrongly accepted case.
      ASSERT_TRUE(c.entry_only) << "accepted: " << c.text;
      EXPECT_EQ(m.version, "0.2.0");
      EXPECT_FALSE(m.platform) << c.text;
      ASSERT_TRUE(m.platform_error) << c.text;
      EXPECT_NE(m.platform_error->find(c.says), std::string::npos) << c.text << " -> " << *m.platform_error;
    } catch (const UpdateError& e) {
      EXPECT_FALSE(c.entry_only) << c.text << " -> " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << " -> " << e.what();
    }
  }
}

TEST(TrustedComment, NamesTheVersionAsAWholeField) {
  struct Case {
    const char* comment;
    const char* version;
    bool names;
  };
  // A match needs "version:" at the start of a space- or tab-separated field, and the value must
  // equal the version exactly. So "xversion:", "version: 0.2.0" and "0.2.01" are refused either
  // way round.
  for (auto c : {Case{"version:0.2.0", "0.2.0", true}, Case{"lexora version:0.2.0 linux-x86_64", "0.2.0", true},
                 Case{"timestamp:1\tfile:lexora\tversion:1.0.0-rc.1", "1.0.0-rc.1", true},
                 Case{"version:0.2.01", "0.2.0", false}, Case{"version:0.2.0", "0.2.01", false},
                 Case{"xversion:0.2.0", "0.2.0", false}, Case{"0.2.0", "0.2.0", false},
                 Case{"version: 0.2.0", "0.2.0", false}, Case{"", "0.2.0", false}, Case{"version:", "", false}}) {
    EXPECT_EQ(trusted_comment_names_version(c.comment, c.version), c.names) << c.comment << " / " << c.version;
  }
  // The platform the same way: a build of the same version for another machine is not ours.
  const char* signed_comment =
      "version:0.2.0\tfile:lexora-0.2.0-linux-x86_64.tar.gz\tplatform:linux-x86_64";
  EXPECT_TRUE(trusted_comment_names(signed_comment, "platform", "linux-x86_64"));
  EXPECT_FALSE(trusted_comment_names(signed_comment, "platform", "linux-aarch64"));
  EXPECT_FALSE(
      trusted_comment_names("version:0.2.0\tplatform:linux-x86_64x", "platform", "linux-x86_64"));
  // "platform:" that starts inside the file field's value is not a field of its own and must not
  // match.
  EXPECT_FALSE(trusted_comment_names("version:0.2.0\tfile:platform:linux-x86_64", "platform",
                                     "linux-x86_64"));
}

// Each test gets a fresh temporary directory holding two key pairs, "good" and "other", and the
// package file to sign.
class MinisignTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::MinisignKeyPair key{dir.path(), "good"};
  test::MinisignKeyPair other{dir.path(), "other"};
  std::filesystem::path file = dir.path() / "package";

  // The file is 100011 bytes. In 7777-byte pieces that is 12 full pieces and a 6687-byte tail, so
  // verification spans 13 update calls.
  void SetUp() override { test::write_file(file, std::string(100000, 'x') + "the package"); }

  // The trusted comment is checked first, then the file is streamed through the verifier. Tests
  // expect any failure to surface as UpdateError from one of these steps.
  void verify(const MinisignKey& k, const MinisignSignature& sig) {
    verify_trusted_comment(k, sig);
    MinisignFileVerifier v(k, sig);
    const auto data = test::read_file(file);
    // In uneven pieces, as a download arrives.
    for (std::size_t at = 0; at < data.size(); at += 7777) {
      // Clamps the final piece to the bytes that remain.
      const auto n = std::min<std::size_t>(7777, data.size() - at);
      v.update(reinterpret_cast<const std::uint8_t*>(data.data() + at), n);
    }
    v.finish();
  }
};

TEST_F(MinisignTest, PublicKeyInBothForms) {
  // One form is the base64 of the whole .pub file, the other is the single key line. Both must
  // yield the same key and key id.
  const auto from_file = parse_public_key(key.public_key_file_base64());
  const auto from_line = parse_public_key(key.public_key_line());
  EXPECT_EQ(key.public_key_file_base64().size(), 152u);
  EXPECT_EQ(from_file.key, from_line.key);
  EXPECT_EQ(from_file.key_id, from_line.key_id);
  // The key id is what the key file's comment names (minisign prints it without leading zeros).
  const auto pub = test::read_file(dir.path() / "good.pub");
  // Takes the last space-separated word of the .pub file's first line.
  const auto comment_id = pub.substr(pub.rfind(' ', pub.find('\n')) + 1, pub.find('\n') - pub.rfind(' ', pub.find('\n')) - 1);
  // Compared as hex numbers so the missing leading zeros don't matter. key_id_hex itself must
  // always give 16 digits.
  EXPECT_EQ(std::stoull(comment_id, nullptr, 16), std::stoull(key_id_hex(from_file.key_id), nullptr, 16)) << pub;
  EXPECT_EQ(key_id_hex(from_file.key_id).size(), 16u);
}

TEST_F(MinisignTest, MalformedKeysAreRefused) {
  const auto line = key.public_key_line();
  // A well-formed length whose algorithm tag is not "Ed".
  std::string not_ed = test::base64("Xy" + std::string(40, 'a'));
  // The other cases are empty text, non-base64, a truncated line, trailing extra bytes, and file
  // forms with a wrong first line or an extra line.
  for (const auto& text : {std::string(), std::string("not base64!"), line.substr(0, 40), line + "AAAA",
                           not_ed, test::base64("hello\n" + line + "\n"),
                           test::base64("untrusted comment: x\n" + line + "\nextra\n")}) {
    EXPECT_THROW(parse_public_key(text), UpdateError) << text;
  }
}

TEST_F(MinisignTest, PrehashedSignaturesVerifyAndLegacyOnesAreRefused) {
  const auto k = parse_public_key(key.public_key_file_base64());
  const auto text = key.sign(file, "version:0.2.0");
  // Both the raw signature text and its base64 form must parse and verify.
  for (const auto& form : {text, test::base64(text)}) {
    const auto sig = parse_signature(form);
    EXPECT_EQ(sig.trusted_comment, "version:0.2.0");
    EXPECT_NO_THROW(verify(k, sig));
  }
  // An "Ed" signature covers the bytes themselves: checking it means holding the whole file.
  const auto legacy = key.sign(file, "version:0.2.0", true);
  try {
    parse_signature(legacy);
    ADD_FAILURE() << "legacy signature accepted";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("legacy"), std::string::npos) << e.what();
  }
}

TEST_F(MinisignTest, TamperedFileCommentOrKeyIsRefused) {
  const auto k = parse_public_key(key.public_key_file_base64());
  {
    const auto text = key.sign(file, "version:0.2.0");
    // Another key: refused by key id before any cryptography.
    try {
      // The message must name the key id, showing rejection by id rather than by a failed check.
      verify(parse_public_key(other.public_key_line()), parse_signature(text));
      ADD_FAILURE() << "other key accepted";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find("key id"), std::string::npos) << e.what();
    }
    // A changed trusted comment breaks the global signature.
    auto edited = text;
    // Both strings are 13 characters, so only the comment changes. The file signature line stays
    // intact, and only the global signature should fail.
    edited.replace(edited.find("version:0.2.0"), 13, "version:0.3.0");
    EXPECT_THROW(verify_trusted_comment(k, parse_signature(edited)), UpdateError);
    // One changed byte of the file breaks the file signature.
    auto data = test::read_file(file);
    // Flips a single bit of one byte. The second flip below restores the original contents.
    data[5000] ^= 1;
    test::write_file(file, data);
    EXPECT_THROW(verify(k, parse_signature(text)), UpdateError);
    data[5000] ^= 1;
    test::write_file(file, data);
  }
}

TEST_F(MinisignTest, TextsThatAreNotSignaturesAreRefused) {
  const auto text = key.sign(file, "version:0.2.0");
  // Returns line n, counting from zero, by skipping n newlines. A signature has four lines:
  // untrusted comment, signature, trusted comment, global signature.
  auto line = [&](int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\n', at) - at);
  };
  const std::string untrusted = line(0), sig = line(1), trusted = line(2), global = line(3);
  // The bad texts include a missing global line, a wrong first-line prefix, signature and global
  // lines with leading characters cut, a trusted line without its prefix, an unknown algorithm
  // "Xx", and trailing extra text.
  for (const auto& bad : {std::string(), std::string("hello"), test::base64("hello"),
                          untrusted + "\n" + sig + "\n" + trusted + "\n",
                          "comment\n" + sig + "\n" + trusted + "\n" + global + "\n",
                          untrusted + "\n" + sig.substr(4) + "\n" + trusted + "\n" + global + "\n",
                          untrusted + "\n" + sig + "\ncomment: x\n" + global + "\n",
                          untrusted + "\n" + sig + "\n" + trusted + "\n" + global.substr(8) + "\n",
                          untrusted + "\n" + test::base64("Xx" + std::string(72, 'a')) + "\n" + trusted + "\n" +
                              global + "\n",
                          text + "more\n"}) {
    EXPECT_THROW(parse_signature(bad), UpdateError) << bad;
  }
}

}  // namespace
}  // namespace lexora::updater
