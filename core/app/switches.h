// Capability switches: whole features the user can turn off in Settings, or
// for one run with -off, and the gate that refuses their routes while off.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/json.h"

namespace brindlex {

// One row of the switch table.
struct capSwitch {
  std::string_view id;      // lower case; the key in the settings, in -off and in replies
  std::string_view label;   // the switch's title, also used in the refusal
  std::string_view covers;  // what it covers, shown under the label
  bool restart;             // what start-up decided from it changes only at the next start
  bool on;                  // the default when the user has not chosen
  bool later;               // the capability is not built yet
};

// The 13 switches in the order of the settings screen and of every reply.
std::span<const capSwitch> capSwitches();
// The row with that id, or nullptr.
const capSwitch* findSwitch(std::string_view id);

// Forces off, for the rest of the run, the comma-separated switches of the
// -off flag (case and surrounding blanks ignored; unknown names accepted).
void SetRunOff(std::string_view text);

// Where the user's stored choices come from (the app settings' switches):
// answers the choice for an id, or nothing when the user has not chosen.
// Until it is set nobody has chosen anything. switchStates calls it under the
// switches' own lock, so it must not ask for a switch itself.
using SwitchChoices = std::function<std::optional<bool>(const std::string& id)>;
void setSwitchChoicesSource(SwitchChoices source);

// Whether a capability is on: forced off by -off, else the user's choice,
// else the table's default; an id outside the table is on.
bool capOn(std::string_view id);

// The list the settings screen draws: per row id, label, covers, restart,
// later, on and forcedOff, in table order.
Json switchStates();

// The route gate: routes under these prefixes belong to a switch; the first
// matching row decides.
struct switchPrefix {
  std::string_view prefix;
  std::string_view id;
};
std::span<const switchPrefix> switchPrefixes();
// The switch whose prefix matches path (equal, or followed by "/" or "?"), or "".
std::string_view switchFor(std::string_view path);
// The same over another table: the first matching row decides.
std::string_view switchFor(std::string_view path, std::span<const switchPrefix> table);
// The switch that refuses a request for path because it is off, or nothing.
std::optional<std::string> switchRefusing(std::string_view path);
// The refusal's text: the switch's label (the id when unknown) and " is off (Settings, top)".
std::string switchOffMessage(std::string_view id);
// The refusal's JSON body, sent with status 409: `error` and `off` (the id).
Json switchOffReply(std::string_view id);

// Whether background indexing may run; true when the process starts.
bool backgroundOn();
void setBackgroundOn(bool on);
// Sets the background flag from capOn("background"); after start-up's -off
// and after every change of the user's switches.
void refreshBackgroundOn();

#ifdef BRINDLEX_TEST_HOOKS
// Empties the forced-off set and resets the flag; tests only.
void resetSwitchesForTest();
#endif

}  // namespace brindlex
