// The folder sink: writes an export into a folder and remembers what it wrote
// in <folder>/.brindlex/export.json, so a later export into the same folder
// knows which files are already there, changed or left over.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/export/sink.h"
#include "internal/vfs/sample.h"

namespace brindlex {

struct exportManifest {
  std::string saved;
  std::map<std::string, vfs::sampled> files;  // relative name, "/" between folders
  // The modification time (Unix nanoseconds) of each copied source as it was
  // when copied ("mod" beside the fingerprint); earlier manifests have none.
  std::map<std::string, int64_t> mods;
};

// The folder's manifest; empty when it is missing or can't be decoded.
exportManifest loadManifest(const std::string& folder);
std::string manifestPath(const std::string& folder);

class dirSink final : public sink {
 public:
  Result<std::string> add(const outFile& f) override { return save(f); }
  Status close() override { return finish(); }
  Status cancel() override {
    cancelled_ = true;
    return finish();
  }
  const saveStats* stats() const override { return &stats_; }

  Result<std::string> save(const outFile& f);
  Status finish();
  void record(const std::string& name, const vfs::sampled& fp, int64_t srcMod = 0);

 private:
  friend Result<std::unique_ptr<dirSink>> newDirSink(const std::string& folder, const std::string& mode);
  bool syncing() const { return !cancelled_ && (mode_ == "sync" || mode_ == "replace"); }
  // Writes or copies the output beside target, checks it and renames it into
  // place, over the earlier file only when replace is set; with flush it
  // reaches the disk before the rename.
  Status place(const outFile& f, const std::string& target, bool replace, bool flush);
  void sweepOnce(const std::string& folder);
  // Whether the file at target holds the output's content, which fingerprints
  // to fp: a copied source whose time moved since the last save, and every
  // output with the whole-file check on, are compared whole.
  bool alreadyThere(const outFile& f, const std::string& name, const std::string& target, const vfs::sampled& fp,
                    int64_t srcMod);

  std::string dir_;
  nameSet names_;
  std::string mode_;
  bool cancelled_ = false;
  exportManifest prev_;
  std::mutex mu_;
  std::map<std::string, vfs::sampled> now_;
  std::map<std::string, int64_t> nowMods_;
  saveStats stats_;
  std::set<std::string> swept_;
  std::set<std::string> keep_;  // failed replacements: their earlier copy and entry stay
};

Result<std::unique_ptr<dirSink>> newDirSink(const std::string& folder, const std::string& mode);

}  // namespace brindlex
