/*
 * Turns a pile name into a folder and remembers the middle pile's folder name per base for the
 * whole process. pileDir asks middleDirName, which answers from the mutex-guarded cache or works
 * the name out from stickyPile, the folders on disk and globalMiddlePile. SetFolderPile and
 * preparePile can change what that answer rests on, so they drop the base's entry.
 */
#include "core/library/piles.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "core/library/app_settings.h"
#include "core/library/replace_file.h"
#include "internal/vfs/vfs.h"
#include "core/library/metadata_dir.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"

namespace brindlex {

namespace {

// Bounds how long a folder made or renamed by another program goes unnoticed.
constexpr auto kPileTrust = std::chrono::seconds(3);

struct pileEntry {
  std::string name;
  std::chrono::steady_clock::time_point at;
};

struct PileCache {
  std::mutex mu;
  // Keyed by the base string as given: two spellings of one folder are two entries, and forgetPile
  // drops just the one it is passed.
  std::unordered_map<std::string, pileEntry> byBase;
};

PileCache& pileCache() {
  static PileCache c;
  return c;
}

std::string folderConfPath(const std::string& base) { return metaPath(base, "folder.json", ""); }

}  // namespace

bool validPile(std::string_view pile) {
  return pile.empty() || pile == "Good" || pile == "Bad" || pile == "Delete" || pile == "Public";
}

std::string globalMiddlePile() { return getAppSettings().middlePile == "Bad" ? "Bad" : "OK"; }

// A missing file, bad JSON, a wrong type and an unknown value such as "Delete" all read as no
// choice, so middleDirName goes on to look at the disk.
std::string stickyPile(const std::string& base) {
  auto data = vfs::ReadFile(folderConfPath(base));
  if (!data.ok()) return "";
  auto j = jsonDecode(*data);
  if (!j.ok() || !j->is_object()) return "";
  auto it = j->find("pile");
  if (it == j->end() || !it->is_string()) return "";
  std::string p = it->get<std::string>();
  return p == "OK" || p == "Bad" ? p : "";
}

Status SetFolderPile(const std::string& base, const std::string& pile) {
  // Checked before anything is touched, so a refused value leaves the record and the cache as they
  // were.
  if (!pile.empty() && pile != "OK" && pile != "Bad") return Error("the middle pile is \"OK\" or \"Bad\"");
  std::string path = folderConfPath(base);
  Json conf = Json::object();
  if (auto data = vfs::ReadFile(path); data.ok()) {
    if (auto j = jsonDecode(*data); j.ok() && j->is_object()) {
      // The record has the one field; an unparsable file is simply rewritten.
      if (auto it = j->find("pile"); it != j->end() && it->is_string()) conf["pile"] = *it;
    }
  }
  if (pile.empty()) {
    // Removing the choice leaves a record of {} and doesn't delete the file.
    conf.erase("pile");
  } else {
    conf["pile"] = pile;
  }
  BD_TRY(ensureMetaDir(base));
  forgetPile(base);
  return writeReplace(path, jsonIndent(conf, 1), 0644);
}

void forgetPile(const std::string& base) {
  PileCache& c = pileCache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.byBase.erase(base);
}

void forgetAllPiles() {
  PileCache& c = pileCache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.byBase.clear();
}

bool isDirAt(const std::string& path) {
  auto fi = vfs::Stat(path);
  return fi.ok() && fi->isDir();
}

std::string middleDirName(const std::string& base) {
  PileCache& c = pileCache();
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.byBase.find(base);
    if (it != c.byBase.end() && now - it->second.at < kPileTrust) return it->second.name;
  }
  // File reads happen outside the cache lock, and the app settings' lock is
  // never taken inside it.
  std::string name = stickyPile(base);
  if (name.empty()) {
    name = globalMiddlePile();
    bool ok = isDirAt(joinPath(base, "OK")), bad = isDirAt(joinPath(base, "Bad"));
    // With a global "OK" and only Bad on disk, ok != bad holds and the name becomes "Bad". With
    // both folders or neither, the global choice stands.
    if (ok != bad) name = ok ? "OK" : "Bad";
  }
  std::lock_guard<std::mutex> lock(c.mu);
  c.byBase[base] = pileEntry{name, now};
  return name;
}

std::string pileDir(const std::string& base, const std::string& pile) {
  if (pile == "Bad") return joinPath(base, middleDirName(base));
  return joinPath(base, pile);
}

void preparePile(const std::string& base) {
  if (!stickyPile(base).empty()) return;
  std::string name = globalMiddlePile();
  std::string other = name == "OK" ? "Bad" : "OK";
  std::string from = joinPath(base, other), to = joinPath(base, name);
  // Renaming only when the target folder is absent keeps two existing piles from being mixed. If
  // the rename fails, the old folder stays the only one and middleDirName keeps choosing it.
  if (isDirAt(from) && !isDirAt(to)) {
    if (Status s = vfs::Rename(from, to); s.ok()) {
      logf("folders: {} renamed to {} (Settings \u25b8 Folders)", from, name);
    } else {
      logf("folders: couldn't rename {} to {}: {}", from, name, s.error().message());
    }
  }
  forgetPile(base);
}

}  // namespace brindlex
