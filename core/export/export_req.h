// One export as the browser asks for it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cull/organize.h"
#include "core/library/item.h"

namespace brindlex {

struct exportReq {
  std::string op;  // "zip" or "copy"
  std::string dest;
  std::vector<PhotoRef> items;
  bool jpeg = false;
  bool keepCase = false;
  int64_t maxw = 0, maxh = 0;
  std::string crop;  // "WxH" or empty
  std::string mode;  // "", "append", "sync" or "replace"
  bool gallery = false;
  std::vector<std::string> org;
  // Filled in by the route.
  std::optional<organize> plan;
  int cropW = 0, cropH = 0;
};

}  // namespace brindlex
