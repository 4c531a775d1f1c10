// The global shortcuts: which are wanted comes from the capture settings;
// they are registered with the system's hot-key facility.
#pragma once
#include <functional>
#include <string>

#include "core/app/capture.h"
#include "core/platform/desktop.h"
#include "internal/base/json.h"

namespace brindlex {

class server;

// Registers the wanted shortcuts of the stored settings anew; each press
// runs its action (goToBrindlex, shoot, shoot with an area) on the server.
void applyHotkeys(server& s);
// The same on a given facility and settings; action gets the row's name
// ("focus", "capture", "area") in a task of its own for every press.
void applyHotkeysWith(hotkeyFacility& f, const captureSettings& cs, std::function<void(const std::string&)> action);
// The `hotkeys` member of the capture reply.
Json hotkeyStatus();

#ifdef BRINDLEX_TEST_HOOKS
// Presses taken from the queue of the named row since the start.
int testShortcutPresses(const std::string& name);
#endif

}  // namespace brindlex
