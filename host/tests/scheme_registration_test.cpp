/*
 * Tests the code that registers the app as the handler of its URL scheme: the Windows registry
 * values it produces, the desktop entry text and how it quotes the launcher path, the merge of a
 * default handler into mimeapps.list text, and the files a registration writes under scratch XDG
 * directories. Each file test makes its own temporary tree under /tmp and removes it at the end,
 * so no case sees another's files. The pure text builders also supply the expected values for the
 * file tests, so a change to their output moves both sides of those comparisons together.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>

#include "lib/scheme_registration.h"

using namespace lexora;

namespace {
// Reads a whole file as raw bytes and returns an empty string when it cannot be opened, so a
// missing file compares equal to empty text instead of failing the read.
std::string slurp(const std::filesystem::path& p) {
  std::string out;
  if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}
}  // namespace

// Expects exactly four values under the scheme's key, in this order: the default value naming the
// protocol, an empty "URL Protocol" marker, an icon taken from the executable (",0"), and an open
// command that quotes both the path with its spaces and the "%1" argument.
TEST(SchemeRegistration, WindowsRegistryValues) {
  auto values = windows_scheme_registry("C:\\Program Files\\Lexora\\lexora.exe", "com.lexora.app", "lexora-desktop");
  ASSERT_EQ(values.size(), 4u);
  const std::string key = "Software\\Classes\\lexora-desktop";
  EXPECT_EQ(values[0].key, key);
  EXPECT_EQ(values[0].name, "");
  EXPECT_EQ(values[0].value, "URL:com.lexora.app protocol");
  EXPECT_EQ(values[1].key, key);
  EXPECT_EQ(values[1].name, "URL Protocol");
  EXPECT_EQ(values[1].value, "");
  EXPECT_EQ(values[2].key, key + "\\DefaultIcon");
  EXPECT_EQ(values[2].value, "C:\\Program Files\\Lexora\\lexora.exe,0");
  EXPECT_EQ(values[3].key, key + "\\shell\\open\\command");
  EXPECT_EQ(values[3].name, "");
  EXPECT_EQ(values[3].value, "\"C:\\Program Files\\Lexora\\lexora.exe\" \"%1\"");
}

TEST(SchemeRegistration, DesktopEntryQuotesTheExecutable) {
  auto text = desktop_entry_text("/opt/my apps/lexora", "Lexora", "lexora-desktop");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The path holds a space, so Exec must wrap it in double quotes; %u follows as a separate
  // argument.
  EXPECT_NE(text.find("\nExec=\"/opt/my apps/lexora\" %u\n"), std::string::npos);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/lexora-desktop;\n"), std::string::npos);
  // Characters special inside quotes, the string escape of backslashes, and field codes.
  auto odd = desktop_entry_text("/tmp/a\"b$c`d\\e%f/lexora", "Lexora", "lexora-desktop");
  // Expected Exec line once the C++ escapes are undone: Exec="/tmp/a\\"b\\$c\\`d\\\\e%%f/lexora"
  // %u, so each of ", $ and ` gets a doubled backslash before it, a backslash becomes four, and %
  // becomes %%.
  EXPECT_NE(odd.find("\nExec=\"/tmp/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/lexora\" %u\n"), std::string::npos) << odd;
  // A newline in the path would start a new line in the entry, such as a second Exec key, so the
  // builder must throw std::invalid_argument instead of writing it.
  EXPECT_THROW(desktop_entry_text("/tmp/a\nExec=evil", "Lexora", "lexora-desktop"), std::invalid_argument);
}

TEST(SchemeRegistration, MimeappsKeepsOtherEntries) {
  const std::string mime = "x-scheme-handler/lexora-desktop";
  // From empty text both sections are created: the default points at the entry, and the added
  // association lists it with a trailing semicolon.
  EXPECT_EQ(with_default_handler("", mime, "com.lexora.app.desktop"),
            "[Default Applications]\nx-scheme-handler/lexora-desktop=com.lexora.app.desktop\n"
            "[Added Associations]\nx-scheme-handler/lexora-desktop=com.lexora.app.desktop;\n");
  const std::string existing =
      "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/lexora-desktop=old.desktop\n\n"
      "[Added Associations]\nx-scheme-handler/lexora-desktop=old.desktop;other.desktop;\n";
  // The text/html key and the blank line must stay; the old default is replaced, and in Added
  // Associations the new entry goes first with the old ones kept after it.
  auto out = with_default_handler(existing, mime, "com.lexora.app.desktop");
  EXPECT_EQ(out,
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/lexora-desktop=com.lexora.app.desktop\n\n"
            "[Added Associations]\n"
            "x-scheme-handler/lexora-desktop=com.lexora.app.desktop;old.desktop;other.desktop;\n");
  // Idempotent: a second start rewrites the same text.
  EXPECT_EQ(with_default_handler(out, mime, "com.lexora.app.desktop"), out);
}

TEST(SchemeRegistration, WritesFilesAndFailsLoudly) {
  char tmpl[] = "/tmp/lexora-scheme-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path root(tmpl);
  // The third member stays empty here; the last test puts root/system there.
  XdgDirs dirs{root / "data", root / "config", {}};
  register_url_scheme(dirs, "/usr/bin/lexora", "com.lexora.app", "Lexora", "lexora-desktop");
  // A second run must leave mimeapps.list exactly as one run from empty text would, with no
  // repeated entries.
  register_url_scheme(dirs, "/usr/bin/lexora", "com.lexora.app", "Lexora", "lexora-desktop");
  std::string text = slurp(root / "data/applications/com.lexora.app.desktop");
  EXPECT_NE(text.find("Exec=\"/usr/bin/lexora\" %u"), std::string::npos);
  std::string mimeapps = slurp(root / "config/mimeapps.list");
  EXPECT_EQ(mimeapps, with_default_handler("", "x-scheme-handler/lexora-desktop", "com.lexora.app.desktop"));

  // A data home that is a file cannot hold the entry: the error names the cause.
  std::ofstream(root / "blocker") << "x";
  // The data home is a regular file, so no applications folder can be made under it; the thrown
  // std::runtime_error must name that path.
  XdgDirs blocked{root / "blocker", root / "config", {}};
  try {
    register_url_scheme(blocked, "/usr/bin/lexora", "com.lexora.app", "Lexora", "lexora-desktop");
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("blocker"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(root);
}

// The user's mimeapps.list: a symlinked one is updated at its target (the link stays), one we
// cannot read or parse is left byte for byte as it was.
TEST(SchemeRegistration, MimeappsThroughLinksAndLeftAloneWhenUnreadable) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/lexora-scheme-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path root(tmpl);
  XdgDirs dirs{root / "data", root / "config", {}};
  fs::create_directories(root / "config");
  fs::create_directories(root / "dotfiles");
  const std::string mime = "x-scheme-handler/lexora-desktop";
  const std::string mine = "[Default Applications]\ntext/html=firefox.desktop\n";

  // A relative link to a file of a dotfiles tree.
  std::ofstream(root / "dotfiles/mimeapps.list") << mine;
  // The link is relative to the config folder and resolves to root/dotfiles/mimeapps.list;
  // afterwards the link must still exist and its target must hold the merged text.
  fs::create_symlink("../dotfiles/mimeapps.list", root / "config/mimeapps.list");
  register_url_scheme(dirs, "/usr/bin/lexora", "com.lexora.app", "Lexora", "lexora-desktop");
  EXPECT_TRUE(fs::is_symlink(root / "config/mimeapps.list"));
  EXPECT_EQ(slurp(root / "dotfiles/mimeapps.list"), with_default_handler(mine, mime, "com.lexora.app.desktop"));
  // Removes only the link, so each of the following cases starts with no mimeapps.list.
  fs::remove(root / "config/mimeapps.list");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // makes config/mimeapps.list
  };
  // The binary case passes an explicit length because its bytes include zeros that would otherwise
  // end the string early.
  const Case cases[] = {
      {"a directory (read fails)", [](const fs::path& p) { fs::create_directory(p); }},
      {"binary bytes", [](const fs::path& p) { std::ofstream(p) << std::string("\x89PNG\r\n\x1a\n\0\0", 10); }},
      {"a line that is no key", [](const fs::path& p) { std::ofstream(p) << "[Default Applications]\nbroken line\n"; }},
      {"an unclosed header", [](const fs::path& p) { std::ofstream(p) << "[Default Applications\na=b\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path list = root / "config/mimeapps.list";
    c.make(list);
    const bool dir = fs::is_directory(list);
    // A directory cannot be read as text, so for it the check after registration is that it is
    // still an empty directory.
    const std::string before = dir ? "" : slurp(list);
    // Registration must not throw on an unusable list; it has to report "left unchanged" on
    // stderr, captured here.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(register_url_scheme(dirs, "/usr/bin/lexora", "com.lexora.app", "Lexora", "lexora-desktop"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("left unchanged"), std::string::npos) << err;
    if (dir) EXPECT_TRUE(fs::is_directory(list) && fs::is_empty(list));
    else EXPECT_EQ(slurp(list), before);
    // remove_all clears both the file and the directory cases before the next one.
    fs::remove_all(list);
  }
  fs::remove_all(root);
}

// Which entry a start writes: an installed bundle its menu entry, anything else a hidden
// handler, but never over an installed menu entry, and none where the system package's own
// entry is visible (a hidden one of ours would shadow it and is removed).
TEST(SchemeRegistration, EntryNeverCompetesWithAnInstalledOne) {
  namespace fs = std::filesystem;
  // Before is what sits at the user entry path before the run, After is the state the entry must
  // end in.
  enum class Before { None, OursHidden, OldHidden, Installed };
  enum class After { Handler, Menu, Untouched, Removed };
  struct Case {
    const char* name;
    EntryKind kind;
    Before before;
    // Whether an entry of the same name exists in the system data directory.
    bool packaged;
    After after;
  };
  const Case cases[] = {
      {"build tree, nothing installed", EntryKind::Handler, Before::None, false, After::Handler},
      {"build tree, its own entry again", EntryKind::Handler, Before::OursHidden, false,
       After::Handler},
      {"build tree, entry of an earlier version", EntryKind::Handler, Before::OldHidden, false,
       After::Handler},
      {"build tree beside an installed bundle", EntryKind::Handler, Before::Installed, false,
       After::Untouched},
      {"system package", EntryKind::Handler, Before::None, true, After::Removed},
      {"system package after a build tree ran", EntryKind::Handler, Before::OursHidden, true,
       After::Removed},
      {"bundle", EntryKind::Menu, Before::None, false, After::Menu},
      {"bundle beside the system package", EntryKind::Menu, Before::Installed, true, After::Menu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/lexora-scheme-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root(tmpl);
    const auto entry = root / "data/applications/com.lexora.app.desktop";
    fs::create_directories(entry.parent_path());
    fs::create_directories(root / "system/applications");
    if (c.packaged)
      std::ofstream(root / "system/applications/com.lexora.app.desktop") << "[Desktop Entry]\n";
    // The menu entry as an installed bundle writes it; it is both the Before::Installed content
    // and the expected After::Menu text.
    const std::string installed = desktop_entry_text(
        "/home/u/.local/bin/lexora", "Lexora", "lexora-desktop", EntryKind::Menu, "com.lexora.app");
    switch (c.before) {
      case Before::None:
        break;
      case Before::OursHidden:
        std::ofstream(entry) << desktop_entry_text("/old/build/lexora", "Lexora", "lexora-desktop");
        break;
      case Before::OldHidden:
        // Hand-written hidden entry with a key layout differing from the current builder; the case
        // expects it to be replaced by the current handler text.
        std::ofstream(entry)
            << "[Desktop Entry]\nType=Application\nName=Lexora\nExec=\"/old/lexora\" %u\n"
               "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/lexora-desktop;\n";
        break;
      case Before::Installed:
        std::ofstream(entry) << installed;
        break;
    }
    // The system directory goes in the third member so that a packaged entry placed there is
    // visible to the registration.
    XdgDirs dirs{root / "data", root / "config", {root / "system"}};
    // Menu cases use the launcher path named in the installed text, which lets After::Menu compare
    // against that text byte for byte.
    const fs::path launcher =
        c.kind == EntryKind::Menu ? "/home/u/.local/bin/lexora" : "/build/host/lexora";
    register_url_scheme(dirs, launcher, "com.lexora.app", "Lexora", "lexora-desktop", c.kind);
    switch (c.after) {
      case After::Handler:
        EXPECT_EQ(slurp(entry), desktop_entry_text(launcher, "Lexora", "lexora-desktop"));
        break;
      case After::Menu:
        // Also checks the menu entry carries the icon line and no NoDisplay key.
        EXPECT_EQ(slurp(entry), installed);
        EXPECT_NE(slurp(entry).find("\nIcon=com.lexora.app\n"), std::string::npos);
        EXPECT_EQ(slurp(entry).find("NoDisplay"), std::string::npos);
        break;
      case After::Untouched:
        EXPECT_EQ(slurp(entry), installed);
        break;
      case After::Removed:
        // With a visible system entry, no user entry may remain, including one a build-tree run
        // wrote earlier.
        EXPECT_FALSE(fs::exists(entry));
        break;
    }
    // The default handler is set in every case.
    EXPECT_EQ(
        slurp(root / "config/mimeapps.list"),
        with_default_handler("", "x-scheme-handler/lexora-desktop", "com.lexora.app.desktop"));
    fs::remove_all(root);
  }
}
