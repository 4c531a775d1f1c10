// The zip sink: writes an export into a zip archive, either a new one, an
// existing one rewritten through a temporary archive beside it, or an
// existing one extended in place (only the new entries and a new central
// directory are written at its end). Existing entries are compared with the
// outputs by size and CRC-32.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/export/sink.h"
#include "internal/vfs/vfs.h"
#include "internal/zip/writer.h"

namespace brindlex {

struct oldEntry {
  uint64_t size = 0;
  uint32_t crc = 0;
};

struct pendingEntry {
  outFile o;
  std::string name;
  // Bytes moved out of memory: where they lie in the sink's spill file.
  int64_t spillAt = -1;
  uint64_t spillLen = 0;
  std::pair<uint64_t, uint32_t> sum;  // size and CRC-32 of the content
};

// Counts the bytes passed on to w.
struct countWriter {
  zip::Writer::Out w;
  int64_t n = 0;
  Status Write(const void* p, size_t len);
};

class zipSink final : public sink {
 public:
  ~zipSink() override;
  Result<std::string> add(const outFile& o) override;
  Status close() override;
  Status cancel() override {
    cancelled_ = true;
    return close();
  }
  const saveStats* stats() const override { return stats_.get(); }
  // The content of an entry of the archive that stays after this export.
  Result<std::string> earlier(const std::string& name) override;
  // Drops the temporary archive of a rewrite; the old archive stays as it was.
  void abort();

 private:
  friend Result<std::unique_ptr<zipSink>> openZipSink(const std::string& path, const std::string& mode);
  friend Result<std::unique_ptr<zipSink>> newZipSink(const std::string& path);
  bool syncing() const { return !cancelled_ && (mode_ == "sync" || mode_ == "replace"); }
  Status readOld();
  Result<std::string> addExisting(const outFile& o, const std::string& entry);
  Status finishExisting();
  Result<pendingEntry> hold(const outFile& o, const std::string& name);
  void dropSpill();
  // Counts of entries written now, given to the stats only once the archive holds them.
  void tally(int64_t saveStats::*counter) {
    ++(counter == &saveStats::Changed ? written_.Changed : counter == &saveStats::Removed ? written_.Removed : written_.Added);
  }
  void commitTally();
  Error said(const Error& e) const;

  std::unique_ptr<vfs::WFile> f_;
  std::unique_ptr<zip::Writer> w_;
  nameSet names_;
  std::unique_ptr<saveStats> stats_;
  std::string path_, mode_;
  bool cancelled_ = false;
  std::optional<std::map<std::string, oldEntry>> old_;
  std::set<std::string> kept_, superseded_;
  std::vector<pendingEntry> pending_;
  bool appendBuf_ = false;
  std::string tmp_;
  uint64_t held_ = 0;  // bytes of pending outputs kept in memory
  std::unique_ptr<vfs::WFile> spill_;
  std::string spillPath_;
  int64_t spillEnd_ = 0;
  std::chrono::system_clock::time_point when_ = std::chrono::system_clock::now();  // the export's time
  struct counts {
    int64_t Added = 0, Changed = 0, Removed = 0;
  } written_;
};

Result<std::unique_ptr<zipSink>> openZipSink(const std::string& path, const std::string& mode);
Result<std::unique_ptr<zipSink>> newZipSink(const std::string& path);

uint16_t zipMethod(const std::string& name);
// The size and CRC-32 of an output's content.
Result<std::pair<uint64_t, uint32_t>> crcOf(const outFile& o);
// An output without a time of its own gets when. A stored entry's size and
// CRC-32 come from known, or are read first.
Status writeEntry(zip::Writer& w, const outFile& o, const std::string& name, std::chrono::system_clock::time_point when,
                  std::optional<std::pair<uint64_t, uint32_t>> known = std::nullopt);
bool inPlace(const std::string& path);
Status zipAppend(const std::string& path, const std::vector<pendingEntry>& pending,
                 const std::set<std::string>& superseded, const std::string& spillPath = "");
// The recovery file an append in place keeps beside the archive while it runs.
std::string appendRecoveryPath(const std::string& path);
// At start: puts right every archive whose append in place a crash or a kill
// interrupted, so that it reads whole without waiting for the next export.
void recoverZipAppends();

#ifdef BRINDLEX_TEST_HOOKS
// Pending bytes kept in memory before they go to the spill file (0: the default).
void setPendingBudgetForTest(uint64_t bytes);
#endif

}  // namespace brindlex
