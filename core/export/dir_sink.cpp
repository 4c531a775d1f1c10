#include "core/export/dir_sink.h"

#include <filesystem>

#include "core/cull/verify.h"
#include "core/export/sample_out.h"
#include "core/library/actions.h"
#include "core/library/no_links.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"
#include "internal/base/paths.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

std::string slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string parentOf(const std::string& p) { return std::filesystem::path(p).parent_path().string(); }

// Streams the file at from into out (the kernel copies between local files).
Status copyInto(const std::string& from, vfs::WFile& out) {
  auto in = vfs::Open(from);
  if (!in.ok()) return in.error();
  ScopeExit closeIn([&] { (void)(*in)->Close(); });
  return vfs::copyData(**in, out);
}

}  // namespace

std::string manifestPath(const std::string& folder) { return folder + "/.brindlex/export.json"; }

exportManifest loadManifest(const std::string& folder) {
  exportManifest m;
  auto raw = vfs::ReadFile(manifestPath(folder));
  if (!raw.ok()) return m;
  auto j = jsonDecode(*raw);
  if (!j.ok() || !j->is_object()) return m;
  if (auto s = j->find("saved"); s != j->end() && s->is_string()) m.saved = s->get<std::string>();
  auto files = j->find("files");
  if (files == j->end() || !files->is_object()) return m;
  for (auto it = files->begin(); it != files->end(); ++it) {
    const Json& v = it.value();
    if (!v.is_object()) continue;
    vfs::sampled fp;
    if (auto s = v.find("size"); s != v.end() && s->is_number_integer()) fp.size = s->get<int64_t>();
    if (auto s = v.find("sample"); s != v.end() && s->is_string()) fp.sample = s->get<std::string>();
    if (auto s = v.find("mod"); s != v.end() && s->is_number_integer()) m.mods[it.key()] = s->get<int64_t>();
    m.files[it.key()] = fp;
  }
  return m;
}

Result<std::unique_ptr<dirSink>> newDirSink(const std::string& folder, const std::string& mode) {
  BD_TRY(vfs::MkdirAll(folder, 0755));
  auto s = std::unique_ptr<dirSink>(new dirSink());
  s->dir_ = folder;
  s->mode_ = mode;
  // A manifest reached through a planted link is no record of this folder's save.
  if (auto meta = vfs::Lstat(folder + "/.brindlex"); !meta.ok() || !isLink(*meta)) {
    if (auto mf = vfs::Lstat(manifestPath(folder)); !mf.ok() || !isLink(*mf)) s->prev_ = loadManifest(folder);
  }
  // Old temporaries go at the start, also when this export finds nothing to write.
  s->sweepOnce(folder);
  return s;
}

void dirSink::record(const std::string& name, const vfs::sampled& fp, int64_t srcMod) {
  std::lock_guard lk(mu_);
  now_[slashed(name)] = fp;
  if (srcMod) nowMods_[slashed(name)] = srcMod;
  else nowMods_.erase(slashed(name));
}

bool dirSink::alreadyThere(const outFile& f, const std::string& name, const std::string& target,
                           const vfs::sampled& fp, int64_t srcMod) {
  auto old = vfs::sampleFile(target);
  if (!old.ok() || !(*old == fp)) return false;
  if (f.data) return !fullCheck(target) || verifyWritten(target, *f.data).ok();
  // An edited RAW keeps its size, and its sampled blocks may not cover the change.
  auto was = prev_.mods.find(slashed(name));
  bool moved = was != prev_.mods.end() && srcMod != 0 && was->second != srcMod;
  if (!moved && !fullCheck(target)) return true;
  if (vfs::IsVolume(target)) return false;  // never read back whole from a mounted volume
  auto a = copySHA(f.path);
  auto b = copySHA(target);
  return a.ok() && b.ok() && *a == *b;
}

void dirSink::sweepOnce(const std::string& folder) {
  if (swept_.insert(folder).second) sweepPartFolder(folder);
}

Status dirSink::place(const outFile& f, const std::string& target, bool replace, bool flush) {
  std::string folder = parentOf(target);
  sweepOnce(folder);
  auto made = createPart(folder, 0644);
  if (!made.ok()) return notWritten(target, "", made.error());
  const std::string part = made->path;
  ScopeExit dropPart([&] {
    if (made->file) made->file->Discard();
    (void)vfs::Remove(part);
  });
  auto written = [&]() -> Status {
    if (f.data) {
      BD_TRY(made->file->Write(f.data->data(), f.data->size()));
    } else {
      BD_TRY(copyInto(f.path, *made->file));
    }
    // A file taking an earlier copy's place is flushed before its rename: a
    // power cut must not leave the name on nothing where a good copy was. A
    // new name has no earlier copy to lose (see finish).
    if (flush) BD_TRY(made->file->Sync());
    BD_TRY(made->file->Close());
    made->file.reset();
    if (f.data) {
      BD_TRY(verifyWritten(part, *f.data));
    } else {
      BD_TRY(verifyCopy(f.path, part, target));
    }
    if (f.mod != std::chrono::system_clock::time_point{}) {
      int64_t ns = unixNanos(f.mod);
      (void)vfs::Chtimes(part, ns, ns);
    }
    return replace ? vfs::Rename(part, target) : vfs::RenameNoReplace(part, target);
  }();
  if (!written.ok()) return notWritten(target, part, written.error());
  dropPart.dismiss();
  return {};
}

Result<std::string> dirSink::save(const outFile& f) {
  // Organise folders can come from downloaded place names: a name must stay inside.
  if (!safeRelPath(slashed(f.name))) return Error("the name leaves the destination folder");
  auto fp = sampleOut(f);
  if (!fp.ok()) return fp.error();
  int64_t srcMod = 0;
  if (!f.data) {
    if (auto st = vfs::Stat(f.path); st.ok()) srcMod = st->modTimeNs;
  }
  std::string name = f.name;
  // The folders on the way are looked at one by one: none may be a link.
  BD_TRY(walkBelow(dir_, relFolder(slashed(name)), false));
  std::string target = dir_ + "/" + name;
  bool replace = false;
  int64_t saveStats::*counter = &saveStats::Added;
  auto there = vfs::Lstat(target);
  if (there.ok() && isLink(*there)) return linkRefused(target, "a file");
  if (there.ok() && !there->isDir()) {
    if (alreadyThere(f, name, target, *fp, srcMod)) {
      names_.add(name);
      record(name, *fp, srcMod);
      stats_.count(&saveStats::Same);
      return name;
    }
    // Only what an earlier save wrote is replaced, and only once per export,
    // so that the user's own files and an earlier output of this export stay.
    if (syncing() && prev_.files.count(slashed(name)) && !names_.has(name)) {
      names_.add(name);
      replace = true;
      counter = &saveStats::Changed;
    } else {
      name = names_.unique(name, [&](const std::string& c) { return vfs::Lstat(dir_ + "/" + c).ok(); });
      target = dir_ + "/" + name;
    }
  } else {
    names_.add(name);
  }
  if (Status s = walkBelow(dir_, relFolder(slashed(name)), true); !s.ok()) {
    if (replace) keep_.insert(slashed(name));
    return notWritten(target, "", s.error());
  }
  if (Status s = place(f, target, replace, replace); !s.ok()) {
    if (replace) keep_.insert(slashed(name));
    return s.error();
  }
  // Counted once the file is in place: the report tells what the folder holds.
  stats_.count(counter);
  record(name, *fp, srcMod);
  return name;
}

Status dirSink::finish() {
  std::map<std::string, vfs::sampled> out;
  std::map<std::string, int64_t> mods;
  {
    std::lock_guard lk(mu_);
    out = now_;
    mods = nowMods_;
  }
  // An earlier entry that stays keeps its fingerprint and its source's time.
  auto keepEarlier = [&](const std::string& name, const vfs::sampled& fp) {
    out[name] = fp;
    if (auto m = prev_.mods.find(name); m != prev_.mods.end()) mods[name] = m->second;
  };
  for (const auto& [name, fp] : prev_.files) {
    if (out.count(name)) continue;
    if (keep_.count(name)) {
      keepEarlier(name, fp);
      continue;
    }
    // The manifest may come from elsewhere: a name reaching outside is never touched.
    if (!safeRelPath(name)) continue;
    std::string path = dir_ + "/" + name;
    // Nor one that leads through a link: only regular files below the folder are removed.
    if (Status w = walkBelow(dir_, relFolder(name), false); !w.ok()) {
      stats_.note(name + ": " + w.error().message());
      keepEarlier(name, fp);
      continue;
    }
    auto there = vfs::Lstat(path);
    if (!there.ok()) continue;
    if (!there->isRegular()) {
      if (syncing()) stats_.note(name + ": not a regular file; left as it is");
      else stats_.count(&saveStats::Left);
      keepEarlier(name, fp);
      continue;
    }
    if (syncing()) {
      if (Status s = vfs::Remove(path); s.ok()) {
        stats_.count(&saveStats::Removed);
        continue;
      } else {
        stats_.note(name + ": " + s.error().message());
      }
    } else {
      stats_.count(&saveStats::Left);
    }
    keepEarlier(name, fp);
  }
  // New files and folders are not flushed: on ext4 any flush here waits for
  // the whole export to reach the device (a second for 1.5 GB, as long as
  // cp's whole copy), for copies of files the library still holds.
  Json files = Json::object();
  for (const auto& [name, fp] : out) {
    Json e = Json::object();
    e["size"] = fp.size;
    e["sample"] = fp.sample;
    if (auto m = mods.find(name); m != mods.end()) e["mod"] = m->second;
    files[name] = e;
  }
  Json m = Json::object();
  m["saved"] = rfc3339Local(std::chrono::system_clock::now());
  m["files"] = files;
  std::string folder = dir_ + "/.brindlex";
  if (Status s = walkBelow(dir_, ".brindlex", true); !s.ok()) return notWritten(manifestPath(dir_), "", s.error());
  outFile mf{".brindlex/export.json", jsonIndent(m, 1) + "\n", "", {}};
  // Flushed only when it takes an earlier manifest's place, as any replacement.
  bool earlier = vfs::Lstat(manifestPath(dir_)).ok();
  BD_TRY(place(mf, manifestPath(dir_), true, earlier));
  return earlier ? vfs::SyncDir(folder) : Status{};
}

}  // namespace brindlex
