// An upload part whose bytes the host reads from a granted file: the page sends only the
// multipart head and tail it would have wrapped around the part, and names the file range.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "files/host_files.h"
#include "shell/content/http_bridge.h"

namespace lexora {

class FilePartBody final : public BodySource {
 public:
  // prefix + file[offset, offset + length) + suffix. Fails when the range lies outside the file
  // or the file is no longer the one granted.
  static std::variant<std::shared_ptr<FilePartBody>, FileError> make(const HostFile& file,
                                                                     std::string prefix,
                                                                     std::uint64_t offset,
                                                                     std::uint64_t length,
                                                                     std::string suffix);

  [[nodiscard]] std::uint64_t size() const override {
    return prefix_.size() + length_ + suffix_.size();
  }
  std::optional<std::string> read(char* out, std::size_t n, std::uint64_t offset) override;

 private:
  FilePartBody(OpenedFile file, std::string prefix, std::uint64_t offset, std::uint64_t length,
               std::string suffix)
      : file_(std::move(file)),
        prefix_(std::move(prefix)),
        suffix_(std::move(suffix)),
        offset_(offset),
        length_(length) {}
  OpenedFile file_;
  std::string prefix_, suffix_;
  std::uint64_t offset_, length_;
};

// The body a page asked for with {"token", "offset", "length", "at"}: the page's own bytes are
// split at "at" into the head and the tail around the file's range.
std::variant<std::shared_ptr<BodySource>, FileError> part_body_from(const HostFiles& files,
                                                                    const nlohmann::json& spec,
                                                                    const std::string& page_bytes);

}  // namespace lexora
