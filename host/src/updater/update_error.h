// The error type of the updater facility: its text is what follows the message prefix
// ("检查更新失败: ", "下载安装失败: ", ...) shown to users.
#pragma once

#include <stdexcept>
#include <string>

namespace lexora::updater {

class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lexora::updater
