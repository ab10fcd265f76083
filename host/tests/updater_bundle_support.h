// Update bundles for the updater tests: gzip'd tar archives written with libarchive, so that
// a test can also make the entries no honest packager would (absolute paths, "..", links out
// of the folder, devices, hard links).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "updater_test_support.h"

namespace lexora::test {

struct TarEntry {
  enum Type { File, Dir, Link, HardLink, CharDevice, Fifo };
  std::string path;
  Type type = File;
  std::string data{};  // File: the bytes; Link and HardLink: the target
  int mode = 0644;
};

inline std::string tar_gz(const std::filesystem::path& scratch,
                          const std::vector<TarEntry>& entries) {
  const auto file = scratch / "bundle.tar.gz";
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_open");
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_perm(en, static_cast<mode_t>(e.mode));
    switch (e.type) {
      case TarEntry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case TarEntry::Link:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.data.c_str());
        break;
      case TarEntry::HardLink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.data.c_str());
        break;
      case TarEntry::CharDevice:
        archive_entry_set_filetype(en, AE_IFCHR);
        archive_entry_set_rdev(en, makedev(1, 3));
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(en, AE_IFIFO);
        break;
    }
    archive_write_header(a, en);
    if (e.type == TarEntry::File) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  auto bytes = read_file(file);
  std::filesystem::remove(file);
  return bytes;
}

// A small program for this machine (the system's `true`), and the same bytes claiming another
// machine in their ELF header.
inline std::string native_program() { return read_file("/bin/true"); }
inline std::string foreign_program() {
  auto bytes = native_program();
  const unsigned short native =
      static_cast<unsigned char>(bytes[18]) | (static_cast<unsigned char>(bytes[19]) << 8);
  const unsigned short other = native == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  bytes[18] = static_cast<char>(other & 0xff);
  bytes[19] = static_cast<char>(other >> 8);
  return bytes;
}

// A whole bundle of `version` with the given program.
inline std::vector<TarEntry> bundle_entries(const std::string& version,
                                            const std::string& program) {
  const std::string top = "lexora-" + version;
  return {
      {top, TarEntry::Dir, "", 0755},
      {top + "/lexora", TarEntry::File, program, 0755},
      {top + "/web-extensions", TarEntry::Dir, "", 0755},
      {top + "/web-extensions/liblexora_capture_guard.so", TarEntry::File, program, 0644},
      {top + "/share/VERSION", TarEntry::File, version + "\n", 0644},
      {top + "/share/current-version", TarEntry::Link, "VERSION"},
  };
}

}  // namespace lexora::test
