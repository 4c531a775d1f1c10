// Plugs the culling tools into the library, which sits below them and so
// cannot call them by name: sidecar reading and writing and storing edits.
#pragma once

namespace brindlex {

// Called once at start, before any library opens.
void installCullHooks();

}  // namespace brindlex
