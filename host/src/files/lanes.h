// The HTTP bridge's two lanes. File parts are long (megabytes each, several at once) while
// someone waits on every API call (record list, polling, chat, highlights): each lane has its
// own threads, so an API call never queues behind parts, however many are in flight.
#pragma once

#include <functional>
#include <memory>

#include "shell/content/http_bridge.h"

namespace lexora {

enum class Lane { Api, Parts };

class TransferLanes {
 public:
  TransferLanes(int api_threads, int part_threads)
      : api_(std::make_unique<TransferPool>(api_threads)),
        parts_(std::make_unique<TransferPool>(part_threads)) {}
  void post(Lane lane, std::function<void()> fn) {
    (lane == Lane::Parts ? parts_ : api_)->post(std::move(fn));
  }

 private:
  std::unique_ptr<TransferPool> api_;
  std::unique_ptr<TransferPool> parts_;
};

}  // namespace lexora
