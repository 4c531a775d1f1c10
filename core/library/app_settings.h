// app-settings.json in the settings folder: the global name of the middle
// pile's folder and the user's capability switches. One process-wide copy
// behind one lock; no other lock is ever taken while it is held.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct AppSettings {
  std::string middlePile;              // "OK", "Bad" or empty
  std::map<std::string, bool> switches;  // switch id -> on
};

std::string appSettingsPath();
// A copy of the settings, read from the file on first use (missing or
// unreadable: empty, and not read again).
AppSettings getAppSettings();
// The user's choice for one capability switch, if any; for capOn.
std::optional<bool> appSwitchChoice(std::string_view id);
// Replaces the settings and writes the file (through a temporary name, 0600).
Status putAppSettings(const std::string& middlePile, const std::map<std::string, bool>& switches);

Json appSettingsJson(const AppSettings& s);

// Records a synchronised setting (key, value) for the user's other devices;
// set once at start by the synchronised-settings store, unset until then.
using SyncNoteFunc = std::function<void(const std::string& key, const Json& value)>;
void setSyncNoteHook(SyncNoteFunc f);

// For tests: forgets the process-wide copy, so the next use reads the file again.
void resetAppSettingsForTest();

}  // namespace brindlex
