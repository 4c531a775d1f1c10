// Event mode: several photographers' Good folders culled together into a
// separate event folder. event.json in the event folder's .brindlex keeps
// every input the event ever had, with whether it takes part now.
#pragma once
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct EventInput {
  std::string dir;  // absolute folder path
  bool on = false;
};

struct eventMeta {
  std::string created;  // RFC 3339, local time, seconds
  std::string updated;
  std::vector<EventInput> inputs;
};

Json eventMetaJson(const eventMeta& m);
// Empty when the file is missing or does not parse.
eventMeta loadEvent(const std::string& eventDir);
// The given inputs that are not empty when there are any; otherwise the
// event file's inputs that are on, in file order.
std::vector<std::string> eventInputs(const std::string& eventDir, const std::vector<std::string>& given);
// Marks exactly the given inputs on (adding new ones at the end) and writes the file.
Status saveEventInputs(const std::string& eventDir, const std::vector<std::string>& inputs);

}  // namespace brindlex
