// Change notices to the browser tabs that show a library: features send them
// through this interface, the server delivers them.
#pragma once
#include "internal/base/json.h"

namespace brindlex {

class Library;

class changeNotices {
 public:
  virtual ~changeNotices() = default;
  virtual void broadcast(const Library& lib, Json notice) = 0;
};

}  // namespace brindlex
