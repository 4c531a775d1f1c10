/*
 * Remembers facts about photo files per folder, in memory and in index.json, so that a file of
 * unchanged size and time need not be read again. Library::factsOf gets the folder's shared
 * folderIndex from indexFor, returns a matching entry, or reads the file and puts the result. put
 * only marks the index dirty; flush writes it, called by an indexing pass after each folder or by
 * the Flusher after a delay. Indexing passes run on their own threads and stop once indexGen no
 * longer equals the number they were started with.
 */
#include "core/library/file_index.h"

#include <sys/stat.h>

#include <condition_variable>
#include <thread>
#include <unordered_map>

#include "core/media/meta.h"
#include "core/library/library.h"
#include "core/library/metadata_dir.h"
#include "core/library/replace_file.h"
#include "core/media/formats.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

std::string indexPath(const std::string& folder) { return joinPath(joinPath(folder, kMetaDirName), "index.json"); }

std::map<std::string, fileFacts> readIndexFile(const std::string& folder) {
  std::map<std::string, fileFacts> out;
  auto data = vfs::ReadFile(indexPath(folder));
  if (!data.ok()) return out;
  auto j = jsonDecode(*data);
  if (!j.ok() || !j->is_object()) return out;
  const Json* files = jsonField(*j, "files");
  if (!files || files->is_null()) return out;
  if (!files->is_object()) return out;
  for (auto it = files->begin(); it != files->end(); ++it) {
    auto f = factsFromJson(*it);
    // An empty map only costs reading the files again, so nothing is kept from a file with one bad
    // entry.
    if (!f) return {};  // a broken file counts as none
    out[it.key()] = std::move(*f);
  }
  return out;
}

// Users copy a hook under mu and call it after unlocking, so a slow hook blocks nobody and a hook
// may itself set hooks.
struct Hooks {
  std::mutex mu;
  FactsStoredHook stored;
  CopiesHook copies;
  std::function<bool()> background;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}

// One index object per folder for the whole process, so all users of a folder see each other's
// facts.
struct IndexTable {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<folderIndex>> byFolder;
};
IndexTable& table() {
  static IndexTable t;
  return t;
}

// Flushes scheduled indexes after a delay, on a task of its own.
class Flusher {
 public:
  // Stops the thread without writing what is still pending; flushIndexes has to be called before
  // the end of the run to keep it.
  ~Flusher() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void schedule(std::shared_ptr<folderIndex> idx) {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the first index of a batch sets the time, so steady scheduling cannot put the flush
    // off: with a delay of 2000 ms, indexes scheduled at 0 and 1500 ms are both due at 2000.
    if (pending_.empty()) due_ = std::chrono::steady_clock::now() + delay_;
    pending_.emplace(idx->folder(), std::move(idx));
    // The thread starts with the first scheduled index, under the lock, so two callers cannot
    // start two.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
  }

  void flushNow() {
    std::map<std::string, std::shared_ptr<folderIndex>> batch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The batch is taken out under the lock and written after it, so schedule never waits for
      // the disk.
      batch.swap(pending_);
    }
    for (auto& [folder, idx] : batch) idx->flush();
  }

  void setDelay(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    delay_ = d;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      // Only stop_ ends this wait early; a wake-up from schedule goes back to waiting until due_.
      // If flushNow emptied pending_ meanwhile, the batch is empty and the loop waits for new
      // work.
      if (cv_.wait_until(lock, due_, [&] { return stop_; })) return;
      std::map<std::string, std::shared_ptr<folderIndex>> batch;
      batch.swap(pending_);
      lock.unlock();
      for (auto& [folder, idx] : batch) idx->flush();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<folderIndex>> pending_;
  std::chrono::steady_clock::time_point due_;
  std::chrono::milliseconds delay_{2000};
  bool stop_ = false;
  std::thread thread_;
};
Flusher& flusher() {
  static Flusher f;
  return f;
}

}  // namespace

folderIndex::folderIndex(std::string folder, bool save) : folder_(std::move(folder)), save_(save) {}

// An entry counts only while both size and modification time match; a changed file gives nothing,
// which makes the caller read it again.
std::optional<fileFacts> folderIndex::get(const std::string& name, const vfs::FileInfo& st) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_.find(name);
  if (it == files_.end() || it->second.size != st.size || it->second.mtime != st.modTimeNs) return std::nullopt;
  return it->second;
}

void folderIndex::put(const std::string& name, const fileFacts& f) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    files_[name] = f;
    dirty_ = true;
  }
  // The hook runs with neither mu_ nor the hooks' lock held, so it may call back into this index.
  FactsStoredHook h;
  {
    std::lock_guard<std::mutex> lock(hooks().mu);
    h = hooks().stored;
  }
  if (h) h(joinPath(folder_, name), f);
}

bool folderIndex::dirty() {
  std::lock_guard<std::mutex> lock(mu_);
  return dirty_;
}

// Holds mu_ during the write, so get and put on this folder wait for it. Each early return leaves
// dirty_ set, and a later flush tries again.
void folderIndex::flush() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!dirty_ || !save_) return;
  // The metadata folder is not created for the index's sake; without it the facts stay in memory
  // only.
  if (!vfs::Stat(joinPath(folder_, kMetaDirName)).ok()) return;
  // Entries of files that were renamed, moved or erased are dropped here, so the index does not
  // grow with names that are gone.
  for (auto it = files_.begin(); it != files_.end();) {
    if (!vfs::Lstat(joinPath(folder_, it->first)).ok()) {
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  Json files = Json::object();
  for (const auto& [name, f] : files_) files[name] = factsJson(f);
  Json j = Json::object();
  j["files"] = std::move(files);
  // Another program instance may flush the same folder's index at once.
  if (!writeReplace(indexPath(folder_), jsonEncode(j, {1, false, true}), 0644).ok()) return;
  dirty_ = false;
}

std::shared_ptr<folderIndex> indexFor(const std::string& folder, bool mayWrite) {
  IndexTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.byFolder.find(folder);
  if (it != t.byFolder.end()) {
    if (mayWrite) it->second->save_ = true;
    return it->second;
  }
  auto idx = std::make_shared<folderIndex>(folder, mayWrite);
  // Read with the table locked, so a second caller for the same folder waits and gets the filled
  // object instead of reading the file again.
  idx->files_ = readIndexFile(folder);
  t.byFolder.emplace(folder, idx);
  return idx;
}

void scheduleIndexFlush(std::shared_ptr<folderIndex> idx) {
  if (idx) flusher().schedule(std::move(idx));
}
void flushIndexes() { flusher().flushNow(); }
void setIndexFlushDelay(std::chrono::milliseconds d) { flusher().setDelay(d); }

Json copyJson(const Copy& c) {
  Json j = Json::object();
  j["path"] = c.path;
  j["device"] = c.device;
  j["seen"] = rfc3339NanoLocal(c.seen);
  j["verified"] = c.verified;
  return j;
}

void setFactsStoredHook(FactsStoredHook h) {
  std::lock_guard<std::mutex> lock(hooks().mu);
  hooks().stored = std::move(h);
}
void setCopiesHook(CopiesHook h) {
  std::lock_guard<std::mutex> lock(hooks().mu);
  hooks().copies = std::move(h);
}
void setBackgroundOnSource(std::function<bool()> source) {
  std::lock_guard<std::mutex> lock(hooks().mu);
  hooks().background = std::move(source);
}
bool indexingAllowed() {
  std::function<bool()> f;
  {
    std::lock_guard<std::mutex> lock(hooks().mu);
    f = hooks().background;
  }
  // Without a source installed, indexing is allowed.
  return f ? f() : true;
}

std::optional<fileFacts> Library::factsOf(const std::string& path) const {
  auto st = vfs::Stat(path);
  if (!st.ok() || !st->isRegular()) return std::nullopt;
  // The folder is cleaned so that different spellings of one path share an index.
  std::string folder = cleanPath(dirName(path)), name = baseName(path);
  auto idx = indexFor(folder, writable(folder));
  if (auto known = idx->get(name, *st)) return known;
  auto facts = quickFacts(path);
  if (!facts.ok()) return std::nullopt;
  if (auto m = cachedMeta(path)) {
    facts->taken = m->TS;
    facts->camera = m->Cam;
    facts->w = m->W;
    facts->h = m->H;
  }
  idx->put(name, *facts);
  return *facts;
}

std::vector<Copy> Library::CopiesOf(const std::string& path) const {
  auto facts = factsOf(path);
  if (!facts) return {};
  CopiesHook h;
  {
    std::lock_guard<std::mutex> lock(hooks().mu);
    h = hooks().copies;
  }
  return h ? h(path, *facts) : std::vector<Copy>{};
}

void Library::indexLibrary(uint64_t gen) {
  if (!indexingAllowed()) return;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> folders;
  {
    // The folder list is copied under mu and the lock released before any file is read, so a long
    // pass does not hold up the library.
    std::lock_guard<std::mutex> lock(mu);
    for (int i = 0; i < int(roots.size()); ++i) {
      folders.push_back(roots[size_t(i)]);
      for (const char* pile : {"Good", "Bad", "Delete", "Public"}) folders.push_back(dir(i, pile));
    }
  }
  size_t count = 0;
  for (const std::string& folder : folders) {
    auto list = vfs::ReadDir(folder);
    if (!list.ok()) continue;
    for (const vfs::DirEntry& e : *list) {
      // Checked before every entry, so an outdated pass ends within one file. It leaves the
      // current folder unflushed, with its new facts kept in memory.
      if (indexGen.load() != gen) return;
      if (e.name.empty() || e.name[0] == '.' || (e.type & S_IFMT) != S_IFREG) continue;
      const Format* f = formatOf(e.name);
      if (!f || f->Kind == Kind::Sidecar) continue;
      if (factsOf(joinPath(folder, e.name))) ++count;
    }
    indexFor(folder, writable(folder))->flush();
  }
  if (count > 0) {
    auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    logf("indexed {} files in {}", count, goDuration(took));
  }
}

void Library::startIndexing(uint64_t gen) {
  std::lock_guard<std::mutex> lock(tasksMu_);
  // Passes that ended are joined (at once) and dropped.
  for (auto it = indexTasks_.begin(); it != indexTasks_.end();) {
    // done is set as the thread's last act, so this join hardly waits. It cannot be left out:
    // destroying a std::thread that is still joinable ends the program.
    if (it->done->load()) {
      it->thread.join();
      it = indexTasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  indexTasks_.push_back({std::thread([this, gen, done] {
                           indexLibrary(gen);
                           done->store(true);
                         }),
                         done});
}

void Library::waitForIndexing() {
  std::vector<IndexTask> tasks;
  {
    std::lock_guard<std::mutex> lock(tasksMu_);
    // The tasks are taken out first, so tasksMu_ is not held while waiting for a pass to end.
    tasks.swap(indexTasks_);
  }
  for (IndexTask& t : tasks) t.thread.join();
}

Library::~Library() {
  // The number has to change before the join, or the destructor would wait for whole passes. The
  // join itself is needed because the threads use this object.
  ++indexGen;  // running passes stop at their next file
  waitForIndexing();
}

Json copiesReply(Library& lib, std::string_view rootQuery, const std::string& folder, const std::string& stem) {
  int root = 0;
  {
    // Accepts an optional sign and digits, and anything else means root 0: "2" gives 2, "-1" gives
    // -1, while "", "-" and "2x" give 0.
    int64_t v = 0;
    bool ok = !rootQuery.empty();
    size_t i = (ok && (rootQuery[0] == '-' || rootQuery[0] == '+')) ? 1 : 0;
    if (i == rootQuery.size()) ok = false;
    for (; ok && i < rootQuery.size(); ++i) {
      if (rootQuery[i] < '0' || rootQuery[i] > '9' || v > 1000000000) {
        ok = false;
        break;
      }
      v = v * 10 + (rootQuery[i] - '0');
    }
    if (ok) root = int(rootQuery[0] == '-' ? -v : v);
  }
  std::map<std::string, Json> byName;  // sorted by name, as a map is written
  for (const std::string& path : lib.Files(folder, stem, root)) {
    std::vector<Copy> list = lib.CopiesOf(path);
    // Files without copies are left out, so a photo without any gives an empty "copies" object.
    if (list.empty()) continue;
    Json a = Json::array();
    for (const Copy& c : list) a.push_back(copyJson(c));
    byName[baseName(path)] = std::move(a);
  }
  Json copies = Json::object();
  for (auto& [name, a] : byName) copies[name] = std::move(a);
  Json j = Json::object();
  j["copies"] = std::move(copies);
  return j;
}

}  // namespace brindlex
