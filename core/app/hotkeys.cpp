/*
 * Swaps the registered global shortcuts for the set the capture settings ask for, and reports the
 * outcome. Each apply drops the old keys and starts one detached waiting thread per new key, which
 * hands every press to a further thread running the action. Applying and status reading share one
 * state under one lock, so a status reply shows a finished apply, not a half-done one.
 */
#include "core/app/hotkeys.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app/server.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

struct shortcutRow {
  const char* name;
  const char* label;
  unsigned mods;
  char key;
  bool captureRow;  // wanted with captureKey, else with focusKey
};

constexpr shortcutRow kShortcuts[] = {
    {"focus", "Ctrl+Alt+G", kModControl | kModAlt, 'g', false},
    {"capture", "Ctrl+Alt+C", kModControl | kModAlt, 'c', true},
    {"area", "Ctrl+Alt+Shift+C", kModControl | kModAlt | kModShift, 'c', true},
};

struct shortcutState {
  std::mutex mu;  // the shortcuts lock
  hotkeyFacility* facility = nullptr;
  std::vector<std::shared_ptr<pressQueue>> registered;
  std::vector<std::string> active;
  std::string lastError;
};

// Made on first use and not deleted, so no destructor runs at exit while another thread may still
// hold the lock.
shortcutState& state() {
  static shortcutState* s = new shortcutState;
  return *s;
}

#ifdef BRINDLEX_TEST_HOOKS
std::mutex countMu;
std::map<std::string, int> pressCounts;
#endif

void countPress([[maybe_unused]] const std::string& name) {
#ifdef BRINDLEX_TEST_HOOKS
  int n;
  {
    std::lock_guard l(countMu);
    n = ++pressCounts[name];
  }
  if (const char* v = std::getenv("BRINDLEX_TEST_SHORTCUT_LOG"); v && *v == '1') logf("test: shortcut {} press {}", name, n);
#endif
}

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
int testShortcutPresses(const std::string& name) {
  std::lock_guard l(countMu);
  return pressCounts[name];
}
#endif

void applyHotkeysWith(hotkeyFacility& f, const captureSettings& cs, std::function<void(const std::string&)> action) {
  shortcutState& st = state();
  std::lock_guard l(st.mu);
  // Old keys go back to the facility that registered them, so this must run before st.facility is
  // replaced. On the first call the list is empty and the null facility isn't touched.
  for (auto& q : st.registered) st.facility->unregisterKey(q);
  st.registered.clear();
  st.active.clear();
  st.lastError.clear();
  st.facility = &f;
  if (!cs.focusKey && !cs.captureKey) return;
  for (const shortcutRow& row : kShortcuts) {
    if (!(row.captureRow ? cs.captureKey : cs.focusKey)) continue;
    auto q = f.registerKey(row.mods, row.key);
    // A refused key doesn't stop the rows after it; with several refusals, the last message is the
    // one the status reports.
    if (!q) {
      st.lastError = q.error().message();
      logf("shortcut {}: {}", row.label, st.lastError);
      continue;
    }
    st.registered.push_back(*q);
    st.active.push_back(row.label);
    std::string name = row.name;
    // One waiting task per key; each press gets a task of its own, so a
    // press never waits for the one before.
    std::thread([q = *q, name, action] {
      while (q->wait()) {
        countPress(name);
        // Presses can overlap, so action must bear running on several threads at once.
        std::thread(action, name).detach();
      }
    }).detach();
  }
  if (!st.active.empty()) {
    std::string joined;
    for (auto& a : st.active) joined += (joined.empty() ? "" : ", ") + a;
    logf("Shortcuts anywhere: {}", joined);
  }
}

void applyHotkeys(server& s) {
  // The server is held by reference and used from detached threads, so it must outlive them.
  applyHotkeysWith(hotkeys(), loadCaptureSettings(), [&s](const std::string& name) {
    if (name == "focus") {
      s.goToBrindlex();
    } else {
      (void)s.shoot(name == "area");
    }
  });
}

Json hotkeyStatus() {
  shortcutState& st = state();
  std::lock_guard l(st.mu);
  Json out = Json::object();
  out["supported"] = true;
  out["active"] = st.active.empty() ? Json(nullptr) : Json(st.active);
  Json keys = Json::object();
  for (const shortcutRow& row : kShortcuts) keys[row.name] = row.label;
  out["keys"] = keys;
  if (!st.lastError.empty()) {
    out["error"] = st.lastError;
    // The hint is read from the error's wording, so rewording that message elsewhere loses it.
    if (st.lastError.find("Accessibility") != std::string::npos) {
      out["needs"] = "accessibility";
    } else if (st.lastError.find("restart") != std::string::npos) {
      out["needs"] = "restart";
    }
  }
  return out;
}

}  // namespace brindlex
