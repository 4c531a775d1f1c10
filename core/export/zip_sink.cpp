#include "core/export/zip_sink.h"

#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/library/actions.h"
#include "internal/base/gofmt.h"
#include "internal/base/paths.h"
#include "internal/base/scope.h"
#include "internal/zip/directory.h"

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

// An append in place that did not finish: the archive keeps its new state
// when the new directory was written whole, and gets its old one back otherwise.
Status recoverAppend(const std::string& path) {
  const std::string rp = appendRecoveryPath(path);
  if (!vfs::Lstat(rp).ok()) return {};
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
    }
  }
  return vfs::Remove(rp);
}

// The most bytes an entry of n bytes can take in the archive, header and descriptor included.
uint64_t entryBound(const std::string& name, uint64_t n, uint16_t method) {
  uint64_t data = method == zip::kDeflated ? n + n / 1000 + 5 * (n / 16383 + 1) + 64 : n;
  return zip::kLocalHeaderLen + name.size() + 20 + data + 24;
}

}  // namespace

std::string appendRecoveryPath(const std::string& path) { return path + ".append-brindlex"; }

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

Status writeEntry(zip::Writer& w, const outFile& o, const std::string& name) {
  if (o.data) {
    BD_TRY(w.create(name, o.mod, zipMethod(name), o.data->size()));
    return w.write(o.data->data(), o.data->size());
  }
  // Opened before the entry is made, so a missing file leaves no empty entry behind.
  auto in = vfs::Open(o.path);
  if (!in.ok()) return in.error();
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  std::optional<uint64_t> hint;
  if (auto st = (*in)->Stat(); st.ok()) hint = uint64_t(st->size);
  BD_TRY(w.create(name, o.mod, zipMethod(name), hint));
  std::vector<char> buf(kCopyBuf);
  for (;;) {
    auto n = (*in)->Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    BD_TRY(w.write(buf.data(), *n));
  }
}

bool inPlace(const std::string& path) {
  auto f = vfs::OpenRW(path);
  if (!f.ok()) return false;
  (void)(*f)->Close();
  return true;
}

Result<std::unique_ptr<zipSink>> newZipSink(const std::string& path) {
  BD_TRY(vfs::MkdirAll(parentOf(path), 0755));
  auto f = vfs::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!f.ok()) {
    if (f.error().is(ErrKind::Exist)) return Error(path + " already exists");
    return f.error();
  }
  auto s = std::unique_ptr<zipSink>(new zipSink());
  s->path_ = path;
  s->f_ = std::move(*f);
  vfs::WFile* out = s->f_.get();
  s->w_ = std::make_unique<zip::Writer>([out](const void* p, size_t n) { return out->Write(p, n); });
  return s;
}

Result<std::unique_ptr<zipSink>> openZipSink(const std::string& path, const std::string& mode) {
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
    std::string folder = parentOf(path);
    sweepPartFolder(folder);
    auto made = createPart(folder, 0644);
    if (!made.ok()) return made.error();
    s->tmp_ = made->path;
    s->f_ = std::move(made->file);
    vfs::WFile* out = s->f_.get();
    s->w_ = std::make_unique<zip::Writer>([out](const void* p, size_t n) { return out->Write(p, n); });
  } else {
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

Result<std::string> zipSink::add(const outFile& o) {
  // A name from a place or a file could hold "..": it must stay inside the archive.
  std::string entry = slashed(o.name);
  if (!safeRelPath(entry)) return Error("the name leaves the archive");
  if (old_) return addExisting(o, entry);
  std::string stored = names_.unique(entry, [](const std::string&) { return false; });
  if (stats_) stats_->count(&saveStats::Added);
  if (!w_) return Error("the archive is closed");
  BD_TRY(writeEntry(*w_, o, stored));
  return stored;
}

Result<pendingEntry> zipSink::hold(const outFile& o, const std::string& name) {
  pendingEntry p{o, name};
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
  if (names_.has(entry)) {
    name = names_.unique(entry, takenOld);
    stats_->count(&saveStats::Added);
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
      stats_->count(&saveStats::Changed);
    } else {
      name = names_.unique(entry, takenOld);
      stats_->count(&saveStats::Added);
    }
  } else {
    name = names_.unique(entry, takenOld);
    stats_->count(&saveStats::Added);
  }
  if (!appendBuf_) {
    if (!w_) return Error("the archive is closed");
    BD_TRY(writeEntry(*w_, o, name));
    return name;
  }
  auto p = hold(o, name);
  if (!p.ok()) return p.error();
  pending_.push_back(std::move(*p));
  return name;
}

Status zipSink::close() {
  if (!old_) {
    if (!w_) return Error("the archive is already closed");
    Status ws = w_->close();
    w_.reset();
    Status fs = f_->Close();
    f_.reset();
    return ws.ok() ? fs : ws;
  }
  return finishExisting();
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
        stats_->count(&saveStats::Removed);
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
  BD_TRY(vfs::Rename(tmp_, path_));
  tmp_.clear();
  (void)vfs::SyncDir(parentOf(path_));
  return {};
}

void zipSink::abort() {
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
      return s;
    }
  }
  bool done = false;
  ScopeExit undo([&] {
    if (done) return;
    if (f) (void)f->Close();
    f.reset();
    // When the old state can't be put back the recovery file stays for the next opening.
    if (restoreOld(path, rec).ok()) (void)vfs::Remove(rp);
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
      BD_TRY(w.create(p.name, p.o.mod, zipMethod(p.name), p.spillLen));
      std::vector<char> buf(kCopyBuf);
      for (uint64_t done2 = 0; done2 < p.spillLen;) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), p.spillLen - done2));
        BD_TRY(spill->readFull(buf.data(), n, p.spillAt + int64_t(done2)));
        BD_TRY(w.write(buf.data(), n));
        done2 += n;
      }
    } else {
      BD_TRY(writeEntry(w, p.o, p.name));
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
  return {};
}

}  // namespace brindlex
