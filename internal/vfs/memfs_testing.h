// For tests: a storage backend in memory that logs every call and fails on
// demand, and a temporary folder that cleans up after itself.
#pragma once
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/vfs/errors.h"
#include "internal/vfs/fs.h"

namespace brindlex::vfs::testing {

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "bdvfsXXXXXX").string();
    // mkdtemp replaces the six X's in place, so t holds the real name afterwards.
    if (!::mkdtemp(t.data())) std::abort();
    path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which a destructor must not let
    // escape.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Points the user's cache folder at a fresh temporary folder for this test
// program; must run before the layer first asks for its cache folder.
inline const std::string& useTestCacheHome() {
  // Runs once, on the first call; later calls return the same folder.
  static const std::string home = [] {
    std::string t = (std::filesystem::temp_directory_path() / "bdvfscacheXXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    ::setenv("XDG_CACHE_HOME", t.c_str(), 1);
    // atexit takes a plain function, which cannot capture t, so the path is read back from the
    // environment.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::getenv("XDG_CACHE_HOME"), ec);
    });
    return t;
  }();
  return home;
}

// Maps absolute paths to nodes under one mutex. The Backend methods pass through enter(), which
// logs the call and then applies any failure set for it, so failed calls are counted too. The
// set-up methods bypass both.
class MemBackend : public Backend {
 public:
  struct Node {
    std::string data;
    int64_t mtime = 0;
    bool dir = false;
  };

  // The root has to exist from the start, since makeParents never creates it.
  MemBackend() { nodes_["/"] = Node{"", 0, true}; }

  // Setting up and looking (not logged).
  void put(const std::string& p, std::string data, int64_t mtime = 1700000000000000000) {
    std::lock_guard lk(mu_);
    makeParents(p);
    // Replaces whatever was at p, including its time.
    nodes_[p] = Node{std::move(data), mtime, false};
  }
  void mkdir(const std::string& p) {
    std::lock_guard lk(mu_);
    makeParents(p);
    nodes_[p] = Node{"", 0, true};
  }
  std::optional<std::string> get(const std::string& p) const {
    std::lock_guard lk(mu_);
    auto it = nodes_.find(p);
    // A folder gives nothing, just like a missing path; node() tells the two apart.
    if (it == nodes_.end() || it->second.dir) return std::nullopt;
    return it->second.data;
  }
  std::optional<Node> node(const std::string& p) const {
    std::lock_guard lk(mu_);
    auto it = nodes_.find(p);
    if (it == nodes_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }
  // Matches the whole operation word: the space after it keeps "Read" from counting "ReadDir /a".
  // Reads on opened files are not logged.
  int count(std::string_view op) const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& c : calls_)
      if (c.compare(0, op.size(), op) == 0 && c.size() > op.size() && c[op.size()] == ' ') n++;
    return n;
  }
  // Makes every later call of op ("Stat", "Open", "Read" of opened files,
  // "Store", ...) fail with err, until clearFailures.
  void failOn(const std::string& op, Error err) {
    std::lock_guard lk(mu_);
    // A second failure for the same op replaces the first.
    fail_.insert_or_assign(op, std::move(err));
  }
  void clearFailures() {
    std::lock_guard lk(mu_);
    fail_.clear();
  }

  // The backend.
  Status Chtimes(const std::string& p, int64_t mt) override {
    std::lock_guard lk(mu_);
    BD_TRY(enter("Chtimes", p));
    auto it = nodes_.find(p);
    if (it == nodes_.end()) return pathErrno("chtimes", p, ENOENT);
    it->second.mtime = mt;
    return {};
  }
  Status MkdirAll(const std::string& p) override {
    std::lock_guard lk(mu_);
    BD_TRY(enter("MkdirAll", p));
    makeParents(p);
    // Leaves a node that already exists at p as it is.
    nodes_.try_emplace(p, Node{"", 0, true});
    return {};
  }
  Result<std::unique_ptr<File>> Open(const std::string& p) override {
    std::lock_guard lk(mu_);
    BD_TRY(enter("Open", p));
    auto it = nodes_.find(p);
    if (it == nodes_.end()) return pathErrno("open", p, ENOENT);
    std::optional<Error> readFail;
    // The read failure is fixed at opening: failOn("Read") does not reach files already open, and
    // clearFailures does not heal them.
    if (auto f = fail_.find("Read"); f != fail_.end()) readFail = f->second;
    // The file gets its own copy of the data, so a later put or Remove does not change what an
    // open handle reads.
    return std::unique_ptr<File>(new MemFile(infoLocked(p, it->second), it->second.data, readFail));
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string& p) override {
    std::lock_guard lk(mu_);
    BD_TRY(enter("ReadDir", p));
    auto it = nodes_.find(p);
    if (it == nodes_.end()) return pathErrno("readdir", p, ENOENT);
    if (!it->second.dir) return pathErrno("readdir", p, ENOTDIR);
    std::string pre = p == "/" ? "/" : p + "/";
    std::vector<DirEntry> out;
    for (auto& [k, n] : nodes_) {
      // Skips p itself and paths outside it; the next line skips deeper ones. For "/a", "/a/b" is
      // listed but "/a/b/c" is not. Entries come out in the map's path order.
      if (k.size() <= pre.size() || k.compare(0, pre.size(), pre) != 0) continue;
      if (k.find('/', pre.size()) != std::string::npos) continue;
      out.push_back(DirEntry::fromInfo(infoLocked(k, n)));
    }
    return out;
  }
  Status Remove(const std::string& p) override {
    std::lock_guard lk(mu_);
    BD_TRY(enter("Remove", p));
    auto it = nodes_.find(p);
    if (it == nodes_.end()) return pathErrno("remove", p, ENOENT);
    if (it->second.dir) {
      // With the slash, "/ab" does not count as content of "/a".
      std::string pre = p + "/";
      for (auto& [k, n] : nodes_)
        if (k.compare(0, pre.size(), pre) == 0) return pathErrno("remove", p, ENOTEMPTY);
    }
    nodes_.erase(it);
    return {};
  }
  Status Rename(const std::string& o, const std::string& n) override {
    std::lock_guard lk(mu_);
    // Both paths go into one log entry, so a rename counts once.
    BD_TRY(enter("Rename", o + " " + n));
    auto it = nodes_.find(o);
    if (it == nodes_.end()) return pathErrno("rename", o, ENOENT);
    // Taken out before the erase, which invalidates it. A node already at n is overwritten.
    Node moved = it->second;
    nodes_.erase(it);
    makeParents(n);
    nodes_[n] = std::move(moved);
    return {};
  }
  Result<FileInfo> Stat(const std::string& p) override {
    std::lock_guard lk(mu_);
    BD_TRY(enter("Stat", p));
    auto it = nodes_.find(p);
    if (it == nodes_.end()) return pathErrno("stat", p, ENOENT);
    return infoLocked(p, it->second);
  }
  Status Store(const std::string& local, const std::string& p) override {
    {
      // The lock ends with this block because put() below takes the same mutex, which is not
      // recursive; holding it on would deadlock.
      std::lock_guard lk(mu_);
      BD_TRY(enter("Store", p));
    }
    auto data = readFile(local);
    if (!data) return data.error();
    // A fixed time, one second after put's default, so stored content can be told from content set
    // up by a test.
    put(p, std::move(*data), 1700000001000000000);
    return {};
  }

 private:
  class MemFile final : public File {
   public:
    MemFile(FileInfo fi, std::string data, std::optional<Error> fail)
        : fi_(std::move(fi)), data_(std::move(data)), fail_(std::move(fail)) {}
    Result<size_t> Read(void* buf, size_t n) override {
      auto r = ReadAt(buf, n, pos_);
      // The position moves only after a successful read, and by the bytes actually delivered.
      if (r) pos_ += int64_t(*r);
      return r;
    }
    Result<size_t> ReadAt(void* buf, size_t n, int64_t off) override {
      // Checked before the injected failure, so a closed file reports that it is closed even while
      // reads are set to fail.
      if (closed_) return pathError("read", fi_.name, errClosed());
      if (fail_) return *fail_;
      if (off < 0) return Error("negative offset");
      if (size_t(off) >= data_.size()) return size_t(0);
      // Cut to what is left: with 10 bytes of data, n = 8 and off = 6 give 4. The check above
      // keeps the subtraction from wrapping.
      size_t k = std::min(n, data_.size() - size_t(off));
      std::memcpy(buf, data_.data() + off, k);
      return k;
    }
    Result<int64_t> Seek(int64_t off, int whence) override {
      // Anything other than SEEK_SET and SEEK_CUR counts from the end.
      int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : int64_t(data_.size());
      pos_ = base + off;
      return pos_;
    }
    Result<FileInfo> Stat() override { return fi_; }
    Status Close() override {
      if (closed_) return pathError("close", fi_.name, errClosed());
      closed_ = true;
      return {};
    }
    int64_t size() const override { return int64_t(data_.size()); }

   private:
    FileInfo fi_;
    std::string data_;
    std::optional<Error> fail_;
    int64_t pos_ = 0;
    bool closed_ = false;
  };

  // The caller must hold mu_, since this touches both the log and the failure table.
  Status enter(const std::string& op, const std::string& p) {
    calls_.push_back(op + " " + p);
    if (auto f = fail_.find(op); f != fail_.end()) return f->second;
    return {};
  }
  // Adds the folders above p but not p itself: "/a/b/c" gives "/a" and "/a/b". The search starts
  // at 1 to step over the leading slash, and existing nodes stay unchanged. The caller holds mu_.
  void makeParents(const std::string& p) {
    for (size_t i = p.find('/', 1); i != std::string::npos; i = p.find('/', i + 1))
      nodes_.try_emplace(p.substr(0, i), Node{"", 0, true});
  }
  // Names the record by the last path element, "b.txt" for "/a/b.txt"; the root is special because
  // nothing follows its slash. The caller holds mu_ while n is read.
  static FileInfo infoLocked(const std::string& p, const Node& n) {
    std::string name = p == "/" ? "/" : p.substr(p.rfind('/') + 1);
    return n.dir ? FileInfo::dir(name, n.mtime) : FileInfo::file(name, int64_t(n.data.size()), n.mtime);
  }

  // Mutable so that the const look-up methods can lock it.
  mutable std::mutex mu_;
  std::map<std::string, Node> nodes_;
  std::vector<std::string> calls_;
  std::map<std::string, Error> fail_;
};

}  // namespace brindlex::vfs::testing
