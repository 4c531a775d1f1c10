// The notes route, /api/notes, and the hook that hands each change made here
// to the user's other devices.
#pragma once
#include <functional>

#include "core/library/notes.h"

namespace brindlex {

class server;

// Called with every note event made through the route, in a task of its own
// per change, so the reply never waits for it. The group messaging installs
// it; without one nothing is sent and no task is started.
using noteHook = std::function<void(server&, const noteEvent&)>;
void setNoteHook(noteHook h);

}  // namespace brindlex
