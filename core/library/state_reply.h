// The reply of /api/state: a library's whole listing with its counts and
// options, for one browser session.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/library/library.h"
#include "internal/base/json.h"

namespace brindlex {

// What the reply takes from the server.
struct StateInputs {
  std::string session;  // the session's id
  int64_t sessions = 0;  // how many sessions there are
  std::string raw;      // the RAW engine text
  std::string profile;  // the profile name
  int threads = 0;      // threads the listing may use; 0: one per processor
};

struct StateReply {
  int status = 200;  // 500 when the library could not be listed, with `error`
  Json body;
};

// The state of lib for the session (writeState), as a JSON tree built from a
// fresh listing.
StateReply stateReply(Library& lib, const StateInputs& in);
// The same reply written as the bytes writeJSON would send for it (compact,
// a newline at the end), handed to sink in pieces; returns the status.
using JsonSink = std::function<void(std::string_view)>;
int writeStateReply(Library& lib, const StateInputs& in, const JsonSink& sink);
// The reply before any folder is open: setup, raw, an empty items list, sessions.
Json setupStateReply(const std::string& raw, int64_t sessions);

// A folder, and a library's options, in the form shown to the user.
std::string shownFolder(const std::string& path);
Options shownOpts(const Options& o);

}  // namespace brindlex
