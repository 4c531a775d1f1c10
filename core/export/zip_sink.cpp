#include "core/export/zip_sink.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/library/actions.h"
#include "core/library/no_links.h"
#include "core/platform/settings_dir.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/base/paths.h"
#include "internal/base/scope.h"
#include "internal/zip/directory.h"
#include "internal/zip/reader.h"

namespace brindlex {

namespace {

using zip::le16;
using zip::le32;
using zip::le64;
using zip::put16;
using zip::put32;
using zip::put64;

constexpr size_t kCopyBuf = size_t(1) << 20;
constexpr uint64_t kTailMax = 65557;  // an end record with the longest comment
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr char kRecoveryMagic[] = "BRINDLEX-APPEND\n";
constexpr size_t kRecoveryHead = 16 + 3 * 8;

uint64_t pendingBudget = uint64_t(256) << 20;

Error zip64Append() { return Error("zip64: appending in place isn't supported"); }

std::string slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string parentOf(const std::string& p) {
  std::string d = std::filesystem::path(p).parent_path().string();
  return d.empty() ? "." : d;
}


// Streams the file at path to give, 1 MiB at a time.
Status streamFile(const std::string& path, const std::function<Status(const char*, size_t)>& give) {
  auto in = vfs::Open(path);
  if (!in.ok()) return in.error();
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  std::vector<char> buf(kCopyBuf);
  for (;;) {
    auto n = (*in)->Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    BD_TRY(give(buf.data(), *n));
  }
}

// The last end record in tail: its offset within tail, or none.
std::optional<size_t> findEnd(std::string_view tail) {
  if (tail.size() < zip::kEndRecordLen) return std::nullopt;
  for (size_t at = tail.size() - 4 + 1; at-- > 0;) {
    if (le32(tail, at) != zip::kEndRecordSig) continue;
    if (tail.size() - at < zip::kEndRecordLen) return std::nullopt;
    return at;
  }
  return std::nullopt;
}

Result<std::string> readAtRW(vfs::RWFile& f, uint64_t off, uint64_t n) {
  std::string b(n, '\0');
  size_t done = 0;
  while (done < n) {
    auto got = f.ReadAt(b.data() + done, n - done, int64_t(off + done));
    if (!got.ok()) return got.error();
    if (*got == 0) return Error("unexpected EOF");
    done += *got;
  }
  return b;
}

// What an append in place keeps beside the archive while it runs: the old
// archive's size, where its directory began, the entry count the finished
// append has, and the old directory with its end record.
struct recovery {
  uint64_t oldSize = 0, oldDirAt = 0, total = 0;
  std::string tail;
};

std::string encodeRecovery(const recovery& r) {
  std::string s(kRecoveryMagic, 16);
  put64(s, r.oldSize);
  put64(s, r.oldDirAt);
  put64(s, r.total);
  s += r.tail;
  return s;
}

std::optional<recovery> decodeRecovery(std::string_view s) {
  if (s.size() < kRecoveryHead || s.substr(0, 16) != std::string_view(kRecoveryMagic, 16)) return std::nullopt;
  recovery r;
  r.oldSize = le64(s, 16);
  r.oldDirAt = le64(s, 24);
  r.total = le64(s, 32);
  if (r.oldDirAt > r.oldSize || s.size() - kRecoveryHead != r.oldSize - r.oldDirAt) return std::nullopt;
  r.tail.assign(s.substr(kRecoveryHead));
  return r;
}

// Puts the old directory and end record back and cuts the archive to its old size.
Status restoreOld(const std::string& path, const recovery& r) {
  auto f = vfs::OpenRW(path);
  if (!f.ok()) return f.error();
  Status s = (*f)->WriteAt(r.tail.data(), r.tail.size(), int64_t(r.oldDirAt));
  if (s.ok()) s = (*f)->Truncate(int64_t(r.oldSize));
  if (s.ok()) s = (*f)->Sync();
  if (!s.ok() && s.error().is(ErrKind::Unsupported)) s = Status();
  Status c = (*f)->Close();
  return s.ok() ? c : s;
}

// Where the start finds the appends in place that a crash interrupted: one
// small file per archive in the settings folder, naming the archive, made
// before the archive is touched and removed once its recovery file is gone.
std::string appendsDir() {
  std::string d = dataDir();
  return d.empty() ? std::string() : d + "/zip-appends";
}

std::string recordName(const std::string& path) {
  Sha256Digest d = sha256(path);
  return hexEncode(d.data(), 16);
}

std::string appendRecord(const std::string& path) {
  std::string d = appendsDir();
  return d.empty() ? std::string() : d + "/" + recordName(path);
}

// A settings-folder file, written with the system's own calls (writeAtomic flushes it).
Status noteAppend(const std::string& path) {
  std::string rec = appendRecord(path);
  if (rec.empty()) return {};
  BD_TRY(makeDirs(appendsDir(), 0700));
  return writeAtomic(rec, path, 0600);
}

void forgetAppend(const std::string& path) {
  std::string rec = appendRecord(path);
  if (!rec.empty()) ::unlink(rec.c_str());
}

// An append in place that did not finish: the archive keeps its new state
// when the new directory was written whole, and gets its old one back otherwise.
Status recoverAppend(const std::string& path) {
  const std::string rp = appendRecoveryPath(path);
  if (!vfs::Lstat(rp).ok()) {
    forgetAppend(path);
    return {};
  }
  auto raw = vfs::ReadFile(rp);
  if (!raw.ok()) return raw.error();
  // A recovery file that was not written whole was written before the archive was touched.
  if (auto r = decodeRecovery(*raw)) {
    bool whole = false;
    if (auto in = vfs::Open(path); in.ok()) {
      auto d = zip::readDirectory(**in);
      whole = d.ok() && d->entries.size() == r->total && d->offset >= r->oldDirAt;
      (void)(*in)->Close();
    }
    if (!whole) {
      if (Status s = restoreOld(path, *r); !s.ok())
        return Error(path + ": an interrupted append could not be undone (" + s.error().message() + ")");
      logf("export: {} had an interrupted addition; it holds its earlier entries again", path);
    }
  }
  BD_TRY(vfs::Remove(rp));
  forgetAppend(path);
  return {};
}

// The most bytes an entry of n bytes can take in the archive, header and descriptor included.
uint64_t entryBound(const std::string& name, uint64_t n, uint16_t method) {
  uint64_t data = method == zip::kDeflated ? n + n / 1000 + 5 * (n / 16383 + 1) + 64 : n;
  return zip::kLocalHeaderLen + name.size() + 20 + data + 24;
}

}  // namespace

std::string appendRecoveryPath(const std::string& path) { return path + ".append-brindlex"; }

void recoverZipAppends() {
  std::string d = appendsDir();
  if (d.empty() || !pathExists(d)) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(d, ec)) {
    std::string rec = e.path().string();
    auto path = readFile(rec);
    // writeAtomic's own temporaries, and records a crash left half made, go.
    if (!path.ok() || e.path().filename().string() != recordName(*path)) {
      ::unlink(rec.c_str());
      continue;
    }
    if (Status s = recoverAppend(*path); !s.ok()) logf("export: {}", s.error().message());
  }
}

#ifdef BRINDLEX_TEST_HOOKS
void setPendingBudgetForTest(uint64_t bytes) { pendingBudget = bytes ? bytes : uint64_t(256) << 20; }
#endif

Status countWriter::Write(const void* p, size_t len) {
  BD_TRY(w(p, len));
  n += int64_t(len);
  return {};
}

uint16_t zipMethod(const std::string& name) {
  static const char* const kText[] = {".js", ".svg", ".xmp", ".txt", ".pp3", ".dop", ".css", ".html", ".json"};
  std::string lower = asciiLower(name);
  size_t slash = lower.rfind('/');
  size_t dot = lower.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return zip::kStored;
  std::string ext = lower.substr(dot);
  for (const char* t : kText)
    if (ext == t) return zip::kDeflated;
  return zip::kStored;
}

Result<std::pair<uint64_t, uint32_t>> crcOf(const outFile& o) {
  if (o.data) return std::pair<uint64_t, uint32_t>(o.data->size(), uint32_t(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(o.data->data()), o.data->size())));
  uLong crc = crc32(0, nullptr, 0);
  uint64_t n = 0;
  BD_TRY(streamFile(o.path, [&](const char* p, size_t len) -> Status {
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(p), len);
    n += len;
    return {};
  }));
  return std::pair<uint64_t, uint32_t>(n, uint32_t(crc));
}

Status writeEntry(zip::Writer& w, const outFile& o, const std::string& name, std::chrono::system_clock::time_point when,
                  std::optional<std::pair<uint64_t, uint32_t>> known) {
  const uint16_t method = zipMethod(name);
  const auto mod = o.mod != std::chrono::system_clock::time_point{} ? o.mod : when;
  // A stored entry carries its CRC-32 and size in its header, so they are known first.
  std::optional<zip::Writer::Sum> sum;
  if (method == zip::kStored) {
    if (!known) {
      auto sc = crcOf(o);
      if (!sc.ok()) return sc.error();
      known = *sc;
    }
    sum = zip::Writer::Sum{known->first, known->second};
  }
  if (o.data) {
    BD_TRY(w.create(name, mod, method, o.data->size(), sum));
    if (Status s = w.write(o.data->data(), o.data->size()); !s.ok()) {
      w.drop();
      return s;
    }
    return w.finishEntry();
  }
  // Opened before the entry is made, so a missing file leaves no empty entry behind.
  auto in = vfs::Open(o.path);
  if (!in.ok()) return in.error();
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  std::optional<uint64_t> hint;
  if (auto st = (*in)->Stat(); st.ok()) hint = uint64_t(st->size);
  BD_TRY(w.create(name, mod, method, hint, sum));
  std::vector<char> buf(kCopyBuf);
  for (;;) {
    auto n = (*in)->Read(buf.data(), buf.size());
    Status s = n.ok() ? Status() : Status(n.error());
    if (s.ok() && *n == 0) s = w.finishEntry();
    else if (s.ok()) s = w.write(buf.data(), *n);
    if (!s.ok()) {
      // A broken entry is left out of the directory, so the archive stays whole.
      w.drop();
      return s;
    }
    if (*n == 0) return {};
  }
}

bool inPlace(const std::string& path) {
  auto f = vfs::OpenRW(path);
  if (!f.ok()) return false;
  (void)(*f)->Close();
  return true;
}

namespace {

// A writer on a new temporary archive beside path, which takes path's name
// only once it is whole; a crash's leftover is swept by the next export.
Status startTemporary(const std::string& path, std::unique_ptr<vfs::WFile>& f, std::unique_ptr<zip::Writer>& w,
                      std::string& tmp) {
  std::string folder = parentOf(path);
  sweepPartFolder(folder);
  auto made = createPart(folder, 0644);
  if (!made.ok()) return made.error();
  tmp = made->path;
  f = std::move(made->file);
  vfs::WFile* out = f.get();
  w = std::make_unique<zip::Writer>([out](const void* p, size_t n) { return out->Write(p, n); });
  return {};
}

}  // namespace

Result<std::unique_ptr<zipSink>> newZipSink(const std::string& path) {
  BD_TRY(vfs::MkdirAll(parentOf(path), 0755));
  if (vfs::Lstat(path).ok()) return Error(path + " already exists");
  auto s = std::unique_ptr<zipSink>(new zipSink());
  s->path_ = path;
  BD_TRY(startTemporary(path, s->f_, s->w_, s->tmp_));
  return s;
}

Result<std::unique_ptr<zipSink>> openZipSink(const std::string& path, const std::string& mode) {
  // Only the archive itself is written: a link in its place would lead the writes elsewhere.
  if (auto l = vfs::Lstat(path); l.ok() && isLink(*l)) return linkRefused(path, "an archive");
  auto st = vfs::Stat(path);
  if (!st.ok()) {
    if (!st.error().is(ErrKind::NotExist)) return st.error();
    auto s = newZipSink(path);
    if (!s.ok()) return s.error();
    (*s)->mode_ = mode;
    (*s)->stats_ = std::make_unique<saveStats>();
    return s;
  }
  if (st->isDir()) return Error(path + " is a folder");
  BD_TRY(recoverAppend(path));
  auto s = std::unique_ptr<zipSink>(new zipSink());
  s->stats_ = std::make_unique<saveStats>();
  s->path_ = path;
  s->mode_ = mode;
  s->old_.emplace();
  if (Status r = s->readOld(); !r.ok()) return Error(path + ": not a zip Brindlex can add to (" + r.error().message() + ")");
  if (s->syncing() || !inPlace(path)) {
    // A temporary of our own name beside the archive, so that two exports
    // into one archive never share one and a crash's leftover is swept.
    BD_TRY(startTemporary(path, s->f_, s->w_, s->tmp_));
  } else {
    // Every export sweeps its folder's old temporaries, also one that writes none.
    sweepPartFolder(parentOf(path));
    s->appendBuf_ = true;
  }
  return s;
}

zipSink::~zipSink() {
  if (!tmp_.empty() && f_) abort();
  dropSpill();
}

Status zipSink::readOld() {
  auto in = vfs::Open(path_);
  if (!in.ok()) return in.error();
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  auto d = zip::readDirectory(**in);
  if (!d.ok()) return d.error();
  for (const zip::Entry& e : d->entries) (*old_)[e.name] = oldEntry{e.size, e.crc32};
  return {};
}

namespace {

// A full disk in words, and the archive's name in place of its hidden temporary's.
Error inWords(const std::string& path, const std::string& tmp, const Error& e) {
  if (diskFull(e) || (!tmp.empty() && e.message().find(tmp) != std::string::npos)) return notWritten(path, tmp, e);
  return e;
}

}  // namespace

Error zipSink::said(const Error& e) const { return inWords(path_, tmp_, e); }

Result<std::string> zipSink::add(const outFile& o) {
  // A name from a place or a file could hold "..": it must stay inside the archive.
  std::string entry = slashed(o.name);
  if (!safeRelPath(entry)) return Error("the name leaves the archive");
  if (old_) return addExisting(o, entry);
  std::string stored = names_.unique(entry, [](const std::string&) { return false; });
  if (!w_) return Error("the archive is closed");
  if (Status s = writeEntry(*w_, o, stored, when_); !s.ok()) return said(s.error());
  tally(&saveStats::Added);
  return stored;
}

Result<pendingEntry> zipSink::hold(const outFile& o, const std::string& name) {
  pendingEntry p;
  p.o = o;
  p.name = name;
  if (p.o.mod == std::chrono::system_clock::time_point{}) p.o.mod = when_;
  if (!o.data) return p;
  if (held_ + o.data->size() <= pendingBudget) {
    held_ += o.data->size();
    return p;
  }
  // Past the budget the bytes wait in a private temporary file instead of memory.
  if (!spill_) {
    auto f = vfs::CreateTemp("", "brindlex-zip-spill-*");
    if (!f.ok()) return f.error();
    spill_ = std::move(*f);
    spillPath_ = spill_->Name();
  }
  BD_TRY(spill_->Write(o.data->data(), o.data->size()));
  p.spillAt = spillEnd_;
  p.spillLen = o.data->size();
  spillEnd_ += int64_t(o.data->size());
  p.o.data.reset();
  return p;
}

void zipSink::dropSpill() {
  if (spill_) (void)spill_->Close();
  spill_.reset();
  if (!spillPath_.empty()) (void)vfs::Remove(spillPath_);
  spillPath_.clear();
}

Result<std::string> zipSink::addExisting(const outFile& o, const std::string& entry) {
  auto sc = crcOf(o);
  if (!sc.ok()) return sc.error();
  auto takenOld = [&](const std::string& c) { return old_->count(c) > 0; };
  std::string name = entry;
  auto it = old_->find(entry);
  // An earlier output of this export under the same name keeps it; this one gets a free name.
  int64_t saveStats::*counter = &saveStats::Added;
  if (names_.has(entry)) {
    name = names_.unique(entry, takenOld);
  } else if (it != old_->end()) {
    if (it->second.size == sc->first && it->second.crc == sc->second) {
      names_.add(entry);
      kept_.insert(entry);
      stats_->count(&saveStats::Same);
      return entry;
    }
    if (syncing() || zipMethod(entry) == zip::kDeflated) {
      names_.add(entry);
      superseded_.insert(entry);
      counter = &saveStats::Changed;
    } else {
      name = names_.unique(entry, takenOld);
    }
  } else {
    name = names_.unique(entry, takenOld);
  }
  if (!appendBuf_) {
    if (!w_) return Error("the archive is closed");
    if (Status s = writeEntry(*w_, o, name, when_, *sc); !s.ok()) return said(s.error());
    tally(counter);
    return name;
  }
  auto p = hold(o, name);
  if (!p.ok()) return p.error();
  p->sum = *sc;
  pending_.push_back(std::move(*p));
  tally(counter);
  return name;
}

Status zipSink::close() {
  if (!old_) {
    if (!w_) return Error("the archive is already closed");
    Status ws = w_->close();
    w_.reset();
    // Not flushed before its rename, as a folder export's new files are not:
    // a new name has no earlier archive to lose, and the flush would wait for
    // the whole archive to reach the device.
    Status fs = ws.ok() ? f_->Close() : Status();
    if (!ws.ok() || !fs.ok()) {
      Error e = said(ws.ok() ? fs.error() : ws.error());
      abort();
      return e;
    }
    f_.reset();
    if (Status r = vfs::RenameNoReplace(tmp_, path_); !r.ok()) {
      Error e = r.error().is(ErrKind::Exist) ? Error(path_ + " already exists") : said(r.error());
      abort();
      return e;
    }
    tmp_.clear();
    (void)vfs::SyncDir(parentOf(path_));
    commitTally();
    return {};
  }
  const std::string tmp = tmp_;
  Status s = finishExisting();
  if (s.ok()) commitTally();
  written_ = {};
  if (!s.ok()) return inWords(path_, tmp, s.error());
  return s;
}

void zipSink::commitTally() {
  if (stats_) {
    std::lock_guard lk(stats_->mu);
    stats_->Added += written_.Added;
    stats_->Changed += written_.Changed;
    stats_->Removed += written_.Removed;
  }
  written_ = {};
}

Result<std::string> zipSink::earlier(const std::string& name) {
  // In "sync" and "replace" nothing of the earlier save stays but what this export gives again.
  if (!old_ || syncing() || !old_->count(name)) return sink::earlier(name);
  auto in = vfs::Open(path_);
  if (!in.ok()) return in.error();
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  auto d = zip::readDirectory(**in);
  if (!d.ok()) return d.error();
  const zip::Entry* found = nullptr;
  for (const zip::Entry& e : d->entries)
    if (e.name == name) found = &e;  // the last of a name is the one readers show
  if (!found) return sink::earlier(name);
  return zip::readEntry(**in, *found, uint64_t(64) << 20);
}

Status zipSink::finishExisting() {
  if (appendBuf_) {
    for (const auto& [name, e] : *old_)
      if (!kept_.count(name) && !superseded_.count(name)) stats_->count(&saveStats::Left);
    if (pending_.empty()) return {};
    if (spill_) {
      Status s = spill_->Close();
      spill_.reset();
      if (!s.ok()) {
        dropSpill();
        return s;
      }
    }
    Status s = zipAppend(path_, pending_, superseded_, spillPath_);
    pending_.clear();
    dropSpill();
    return s;
  }
  if (!w_) return Error("the archive is already closed");
  auto in = vfs::Open(path_);
  if (!in.ok()) {
    abort();
    return in.error();
  }
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  auto d = zip::readDirectory(**in);
  if (!d.ok()) {
    abort();
    return d.error();
  }
  for (const zip::Entry& e : d->entries) {
    if (superseded_.count(e.name)) continue;
    if (!kept_.count(e.name)) {
      if (syncing()) {
        tally(&saveStats::Removed);
        continue;
      }
      stats_->count(&saveStats::Left);
    }
    // The stored bytes go over as they are, header and descriptor too.
    Status c = w_->copy(e, [&](const zip::Writer::Out& out) -> Status {
      std::vector<char> buf(kCopyBuf);
      for (uint64_t at = e.headerOffset; at < e.recordEnd;) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), e.recordEnd - at));
        BD_TRY((*in)->readFull(buf.data(), n, int64_t(at)));
        BD_TRY(out(buf.data(), n));
        at += n;
      }
      return {};
    });
    if (!c.ok()) {
      abort();
      return c;
    }
  }
  Status ws = w_->close();
  w_.reset();
  // On disk before the rename: a crash must not leave an empty archive in the old one's place.
  Status fs = ws.ok() ? f_->Sync() : Status();
  if (ws.ok() && fs.ok()) fs = f_->Close();
  if (!ws.ok() || !fs.ok()) {
    abort();
    return ws.ok() ? fs : ws;
  }
  f_.reset();
  if (auto l = vfs::Lstat(path_); l.ok() && isLink(*l)) {
    abort();
    return linkRefused(path_, "an archive");
  }
  BD_TRY(vfs::Rename(tmp_, path_));
  tmp_.clear();
  (void)vfs::SyncDir(parentOf(path_));
  return {};
}

void zipSink::abort() {
  written_ = {};
  w_.reset();
  if (f_) f_->Discard();
  f_.reset();
  if (!tmp_.empty()) (void)vfs::Remove(tmp_);
  tmp_.clear();
  pending_.clear();
  dropSpill();
}

Status zipAppend(const std::string& path, const std::vector<pendingEntry>& pending,
                 const std::set<std::string>& superseded, const std::string& spillPath) {
  auto st = vfs::Stat(path);
  if (!st.ok()) return st.error();
  const uint64_t size = uint64_t(st->size);
  auto opened = vfs::OpenRW(path);
  if (!opened.ok()) return opened.error();
  std::unique_ptr<vfs::RWFile> f = std::move(*opened);
  ScopeExit closeF([&] {
    if (f) (void)f->Close();
  });

  const uint64_t tailLen = std::min(size, kTailMax);
  auto tail = readAtRW(*f, size - tailLen, tailLen);
  if (!tail.ok()) return tail.error();
  auto endAt = findEnd(*tail);
  if (!endAt) return Error("no end of central directory");
  std::string_view end = std::string_view(*tail).substr(*endAt);
  uint64_t total = le16(end, 10), dirSize = le32(end, 12), dirAt = le32(end, 16);
  bool locator = *endAt >= zip::kEnd64LocatorLen && le32(*tail, *endAt - zip::kEnd64LocatorLen) == zip::kEnd64LocatorSig;
  if (total == 0xFFFF || dirSize == kMax32 || dirAt == kMax32 || locator) return zip64Append();
  if (dirAt > size || dirSize > size - dirAt) return Error("bad central directory");
  auto dir = readAtRW(*f, dirAt, dirSize);
  if (!dir.ok()) return dir.error();

  std::string keptRecs;
  uint64_t keptCount = 0;
  for (size_t at = 0; dir->size() - at >= zip::kCentralHeaderLen;) {
    std::string_view d = *dir;
    if (le32(d, at) != zip::kCentralHeaderSig) return Error("bad central directory");
    size_t nameLen = le16(d, at + 28);
    size_t len = zip::kCentralHeaderLen + nameLen + le16(d, at + 30) + le16(d, at + 32);
    if (len > d.size() - at) return Error("bad central directory");
    if (!superseded.count(std::string(d.substr(at + zip::kCentralHeaderLen, nameLen)))) {
      keptRecs.append(d.substr(at, len));
      keptCount++;
    }
    at += len;
  }

  // The limits are checked before anything is written, on the largest size
  // the new entries can take, so a refused append leaves the archive as it was.
  const uint64_t newTotal = pending.size() + keptCount;
  if (newTotal >= 0xFFFF) return zip64Append();
  uint64_t bound = dirAt, newDirBound = 0;
  for (const pendingEntry& p : pending) {
    uint64_t n = p.o.data ? p.o.data->size() : p.spillAt >= 0 ? p.spillLen : 0;
    if (!p.o.data && p.spillAt < 0) {
      auto ps = vfs::Stat(p.o.path);
      if (!ps.ok()) return ps.error();
      n = uint64_t(ps->size);
    }
    bound += entryBound(p.name, n, zipMethod(p.name));
    newDirBound += zip::kCentralHeaderLen + p.name.size() + 28;
  }
  if (bound >= kMax32 || keptRecs.size() + newDirBound >= kMax32) return zip64Append();

  // Before the old directory is overwritten it is kept, with the old size,
  // beside the archive: whatever happens next, the next opening can put it back.
  recovery rec{size, dirAt, newTotal, std::string()};
  {
    auto t = readAtRW(*f, dirAt, size - dirAt);
    if (!t.ok()) return t.error();
    rec.tail = std::move(*t);
  }
  const std::string rp = appendRecoveryPath(path);
  // The start looks for interrupted appends here; noted before anything of the archive changes.
  BD_TRY(noteAppend(path));
  {
    auto rf = vfs::CreateMarked(rp, 0600);
    if (!rf.ok()) return rf.error();
    std::string enc = encodeRecovery(rec);
    Status s = (*rf)->Write(enc.data(), enc.size());
    if (s.ok()) s = (*rf)->Sync();
    if (s.ok()) s = (*rf)->Close();
    else (*rf)->Discard();
    if (s.ok()) s = vfs::SyncDir(parentOf(rp));
    if (!s.ok()) {
      (void)vfs::Remove(rp);
      forgetAppend(path);
      return s;
    }
  }
  bool done = false;
  ScopeExit undo([&] {
    if (done) return;
    if (f) (void)f->Close();
    f.reset();
    // When the old state can't be put back the recovery file stays for the next start.
    if (restoreOld(path, rec).ok() && vfs::Remove(rp).ok()) forgetAppend(path);
  });

  std::unique_ptr<vfs::File> spill;
  if (!spillPath.empty()) {
    auto sp = vfs::Open(spillPath);
    if (!sp.ok()) return sp.error();
    spill = std::move(*sp);
  }
  uint64_t pos = dirAt;
  countWriter cw{[&](const void* p, size_t n) -> Status {
    BD_TRY(f->WriteAt(p, n, int64_t(pos)));
    pos += n;
    return {};
  }};
  zip::Writer w([&](const void* p, size_t n) { return cw.Write(p, n); }, dirAt);
  for (const pendingEntry& p : pending) {
    if (p.spillAt >= 0) {
      const uint16_t method = zipMethod(p.name);
      std::optional<zip::Writer::Sum> sum;
      if (method == zip::kStored) sum = zip::Writer::Sum{p.sum.first, p.sum.second};
      BD_TRY(w.create(p.name, p.o.mod, method, p.spillLen, sum));
      std::vector<char> buf(kCopyBuf);
      for (uint64_t done2 = 0; done2 < p.spillLen;) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), p.spillLen - done2));
        BD_TRY(spill->readFull(buf.data(), n, p.spillAt + int64_t(done2)));
        BD_TRY(w.write(buf.data(), n));
        done2 += n;
      }
      BD_TRY(w.finishEntry());
    } else {
      BD_TRY(writeEntry(w, p.o, p.name, p.o.mod, p.sum));
    }
  }
  BD_TRY(w.close());
  // The new entries reach the disk before the directory that points to them.
  if (Status s = f->Sync(); !s.ok() && !s.error().is(ErrKind::Unsupported)) return s;

  const uint64_t newEnd = dirAt + uint64_t(cw.n);
  const uint64_t nTail = std::min(newEnd, kTailMax);
  auto ntail = readAtRW(*f, newEnd - nTail, nTail);
  if (!ntail.ok()) return ntail.error();
  auto nEndAt = findEnd(*ntail);
  if (!nEndAt) return Error("no new end of central directory");
  std::string_view nend = std::string_view(*ntail).substr(*nEndAt);
  uint64_t newDirSize = le32(nend, 12), newDirAt = le32(nend, 16);
  if (newDirAt > newEnd || newDirSize > newEnd - newDirAt) return Error("no new end of central directory");
  auto newDir = readAtRW(*f, newDirAt, newDirSize);
  if (!newDir.ok()) return newDir.error();
  if (newTotal >= 0xFFFF || keptRecs.size() + newDirSize >= kMax32 || newDirAt >= kMax32) return zip64Append();

  std::string combined = keptRecs + *newDir;
  const uint64_t combinedSize = combined.size();
  put32(combined, zip::kEndRecordSig);
  put16(combined, 0);
  put16(combined, 0);
  put16(combined, uint16_t(newTotal));
  put16(combined, uint16_t(newTotal));
  put32(combined, uint32_t(combinedSize));
  put32(combined, uint32_t(newDirAt));
  put16(combined, 0);
  BD_TRY(f->WriteAt(combined.data(), combined.size(), int64_t(newDirAt)));
  BD_TRY(f->Truncate(int64_t(newDirAt + combined.size())));
  if (Status s = f->Sync(); !s.ok() && !s.error().is(ErrKind::Unsupported)) return s;
  Status c = f->Close();
  f.reset();
  if (!c.ok()) return c;
  BD_TRY(vfs::Remove(rp));
  done = true;
  forgetAppend(path);
  return {};
}

}  // namespace brindlex
