/*
 * Builds the body of one upload part from bytes the page sent, wrapped around a byte range of a
 * granted file. part_body_from checks the page's spec, finds the grant by its token and splits the
 * page bytes into prefix and suffix. FilePartBody::make checks that the range fits the file and
 * opens it once. read then serves any window of prefix, file range and suffix, taking the file
 * bytes through OpenedFile, so a file that changed fails the part instead of sending mixed bytes.
 */
#include "files/part_body.h"

#include <algorithm>
#include <cstring>

namespace lexora {

std::variant<std::shared_ptr<FilePartBody>, FileError> FilePartBody::make(const HostFile& file,
                                                                          std::string prefix,
                                                                          std::uint64_t offset,
                                                                          std::uint64_t length,
                                                                          std::string suffix) {
  // Subtracting instead of adding keeps offset plus length from overflowing; with size 100 and
  // offset 90, a length of 20 fails because 20 > 10.
  if (offset > file.size || length > file.size - offset) {
    return FileError{"the part lies outside the file \"" + file.name + "\""};
  }
  // The descriptor opened here serves every later read of this part, and a file already changed or
  // gone fails before any byte is sent.
  auto opened = OpenedFile::open(file);
  if (auto* err = std::get_if<FileError>(&opened)) return *err;
  return std::shared_ptr<FilePartBody>(new FilePartBody(std::move(std::get<OpenedFile>(opened)),
                                                        std::move(prefix), offset, length,
                                                        std::move(suffix)));
}

// Worked case: prefix 10, length 100, at 8, n 20 gives 2 prefix bytes, then 18 file bytes from
// offset_.
std::optional<std::string> FilePartBody::read(char* out, std::size_t n, std::uint64_t at) {
  // Moves out, n and at forward together, so the next stage starts where this one stopped.
  auto copy_from = [&](const std::string& s, std::uint64_t from) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.size() - from));
    std::memcpy(out, s.data() + from, k);
    out += k;
    n -= k;
    at += k;
  };
  if (at < prefix_.size()) copy_from(prefix_, at);
  if (n > 0 && at < prefix_.size() + length_) {
    const std::uint64_t in_file = at - prefix_.size();
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, length_ - in_file));
    if (auto err = file_.read_exactly(out, k, offset_ + in_file)) return err->message;
    out += k;
    n -= k;
    at += k;
    // The part's last bytes are read: one more look, so a change during the part is not sent.
    if (at == prefix_.size() + length_) {
      if (auto err = file_.check()) return err->message;
    }
  }
  if (n > 0 && at >= prefix_.size() + length_) copy_from(suffix_, at - prefix_.size() - length_);
  return std::nullopt;
}

std::variant<std::shared_ptr<BodySource>, FileError> part_body_from(const HostFiles& files,
                                                                    const nlohmann::json& spec,
                                                                    const std::string& page_bytes) {
  // Negative or non-integer values come back empty, so the spec is reported as malformed.
  auto number = [&](const char* key) -> std::optional<std::uint64_t> {
    if (!spec.is_object() || !spec.contains(key) || !spec[key].is_number_integer())
      return std::nullopt;
    if (spec[key].is_number_unsigned()) return spec[key].get<std::uint64_t>();
    const auto v = spec[key].get<std::int64_t>();
    return v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
  };
  auto offset = number("offset"), length = number("length"), at = number("at");
  // An at equal to the page bytes' size puts all of them before the file range and leaves the
  // suffix empty.
  if (!spec.is_object() || !spec.contains("token") || !spec["token"].is_string() || !offset ||
      !length || !at || *at > page_bytes.size()) {
    return FileError{"malformed file part"};
  }
  auto file = files.find(spec["token"].get<std::string>());
  if (!file) return FileError{"the file is no longer available to this app; choose it again"};
  // Page bytes "HEADtail" with at 4 give the prefix "HEAD" and the suffix "tail".
  auto body = FilePartBody::make(*file, page_bytes.substr(0, *at), *offset, *length,
                                 page_bytes.substr(*at));
  if (auto* err = std::get_if<FileError>(&body)) return *err;
  return std::static_pointer_cast<BodySource>(std::get<std::shared_ptr<FilePartBody>>(body));
}

}  // namespace lexora
