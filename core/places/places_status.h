// What /api/places shows and saves: the place-name settings, the local
// data, and the state of the download job.
#pragma once
#include <string>

#include "internal/base/json.h"

namespace brindlex {

struct placesReply {
  int status = 200;
  std::string err;  // set: the reply is {"error": err}
  Json body;
};

// The status; with sizes, also whether every GeoNames file is present and
// the download size of the missing ones.
Json placesStatus(bool sizes);
// Saves a placesConf body (folders trimmed, each empty or whole), publishes
// it, and answers with the status.
placesReply savePlaces(const std::string& body, bool sizes);

}  // namespace brindlex
