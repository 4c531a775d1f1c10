// The per-folder file index: the fingerprints of a folder's files, kept in
// memory for the whole run and in index.json of the folder's metadata
// folder. Facts are computed on demand; a background pass at every opening
// of a library fills the indexes of all its folders.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/fingerprints.h"
#include "internal/base/json.h"
#include "internal/vfs/fs.h"

namespace brindlex {

class Library;

// The index of one folder. Each method holds the index's own lock for its whole run.
class folderIndex {
 public:
  folderIndex(std::string folder, bool save);

  // The stored facts when they match the file's size and modification time.
  std::optional<fileFacts> get(const std::string& name, const vfs::FileInfo& st);
  // Stores a copy, then tells the facts-stored hook.
  void put(const std::string& name, const fileFacts& f);
  // Writes index.json when changed and allowed (never making the metadata
  // folder), dropping entries of files that are gone. Failures are silent
  // and leave the index changed for the next flush.
  void flush();

  const std::string& folder() const { return folder_; }
  bool dirty();

 private:
  friend std::shared_ptr<folderIndex> indexFor(const std::string& folder, bool mayWrite);
  std::mutex mu_;
  const std::string folder_;
  std::atomic<bool> save_;
  std::map<std::string, fileFacts> files_;
  bool dirty_ = false;
};

// The index of folder from the process-wide table, read from its index.json
// on first use. mayWrite raises the index's permission to write (never lowers it).
std::shared_ptr<folderIndex> indexFor(const std::string& folder, bool mayWrite);

// Writes are batched: a scheduled index is flushed after the flush delay
// (2 seconds unless set), and flushIndexes flushes every scheduled one now.
// Start-up calls flushIndexes on its ways out so that nothing is lost.
void scheduleIndexFlush(std::shared_ptr<folderIndex> idx);
void flushIndexes();
void setIndexFlushDelay(std::chrono::milliseconds d);

// A known copy of a file elsewhere.
struct Copy {
  std::string path;
  std::string device;
  std::chrono::system_clock::time_point seen;
  bool verified = false;
};
Json copyJson(const Copy& c);

// Hooks that other subsystems set at start. The facts-stored hook hears every
// put (full path, facts); the copies hook answers the known copies of a file
// (none until storage sets it). backgroundOn says whether the background pass
// may run (true until set).
using FactsStoredHook = std::function<void(const std::string& path, const fileFacts& f)>;
using CopiesHook = std::function<std::vector<Copy>(const std::string& path, const fileFacts& f)>;
void setFactsStoredHook(FactsStoredHook h);
void setCopiesHook(CopiesHook h);
void setBackgroundOnSource(std::function<bool()> source);
bool indexingAllowed();

// The reply of /api/copies for the query values root (a number, anything
// else reads as 0), folder and stem: {"copies": {base name: [Copy, ...]}},
// only names with at least one copy.
Json copiesReply(Library& lib, std::string_view rootQuery, const std::string& folder, const std::string& stem);

}  // namespace brindlex
