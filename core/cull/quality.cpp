/*
 * Measures how usable photos look and turns the numbers into a flag and a reason. qualityOf first
 * looks up records by file version, then shares the misses among worker threads. There
 * analyzeQuality gets JPEG bytes, decodes them, halves the luma and runs exposure, sharpness and
 * judge, in an order that matters because judge reads what the other two wrote. The cache is
 * shared by the whole process and guarded by its mutex, which is not held while a photo is
 * decoded.
 */
#include "core/cull/quality.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/frame/pace.h"
#include "core/frame/threads.h"
#include "core/imaging/jpeg_codec.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// Per file version, oldest dropped first once full.
struct qualityCache {
  std::mutex mu;
  std::unordered_map<std::string, Quality> byKey;
  // Holds each key of byKey once, oldest insertion at the front.
  std::deque<std::string> order;
};

// The cache is never deleted, so no destructor runs on it at process exit.
qualityCache& cache() {
  static qualityCache* c = new qualityCache;
  return *c;
}

std::atomic<int64_t> analysed{0};

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
int64_t testQualityAnalysed() { return analysed.load(); }
#endif

// TooSmall is not written out; it shows through "why", which can therefore be present while "flag"
// is empty.
Json qualityJson(const Quality& q) {
  Json j = Json::object();
  j["mean"] = q.Mean;
  j["dark"] = q.Dark;
  j["bright"] = q.Bright;
  j["spread"] = q.Spread;
  j["sharp"] = q.Sharp;
  j["sharpAF"] = q.SharpAF;
  j["flag"] = q.Flag;
  if (!q.Why.empty()) j["why"] = q.Why;
  return j;
}

void exposure(Quality& q, const lumaSamples& s) {
  double sum = 0, sum2 = 0;
  int64_t dark = 0, bright = 0;
  for (float x : s.v) {
    sum += x;
    sum2 += double(x) * double(x);
    dark += x < 20;
    bright += x > 245;
  }
  double n = double(s.v.size());
  // Without samples the measures keep their defaults instead of dividing by zero.
  if (n == 0) return;
  q.Mean = float(sum / n);
  q.Dark = float(double(dark) / n);
  q.Bright = float(double(bright) / n);
  // Standard deviation: samples 10 and 30 give 500 - 400 = 100, so 10. Rounding can push a flat
  // picture's variance just below zero, and the clamp keeps sqrt from returning NaN.
  q.Spread = float(std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))));
}

void sharpness(Quality& q, const lumaSamples& s, const Meta& m) {
  std::vector<float> tiles = focusTiles(s);
  q.TooSmall = tiles.empty();
  if (tiles.empty()) {
    q.Sharp = 0;
    q.SharpAF = -1;
    return;
  }
  std::vector<float> sorted = tiles;
  std::sort(sorted.begin(), sorted.end());
  // With 144 tiles the index is int(0.95 × 143) = 135, so a few extreme tiles do not set the
  // result.
  q.Sharp = sorted[size_t(0.95 * double(sorted.size() - 1))];
  float af = -1;
  if (!m.AF.empty()) {
    const AFBox& b = m.AF[0];
    // The products are truncated toward zero, as the boxes were measured.
    int r0 = std::max(int(12 * b.Y), 0), r1 = std::min(int(12 * (b.Y + b.H)), 11);
    int c0 = std::max(int(12 * b.X), 0), c1 = std::min(int(12 * (b.X + b.W)), 11);
    // A box with X 0.5 and W 0.2 covers columns 6 to 8. A box wholly outside the frame leaves the
    // range empty and af at -1, so judge falls back on Sharp.
    for (int r = r0; r <= r1; r++)
      for (int c = c0; c <= c1; c++) af = std::max(af, tiles[size_t(r) * kFocusTiles + size_t(c)]);
  }
  q.SharpAF = af;
}

// Clears its own output first, so judging a record again, as qualityOf does, gives the same
// answer.
void judge(Quality& q) {
  q.Flag.clear();
  q.Why.clear();
  double s = q.SharpAF >= 0 ? q.SharpAF : q.Sharp;
  // The first match wins. A black frame also has a spread under 4, so the exposure tests must come
  // before the blank one.
  if (q.Dark >= 0.97) q.Flag = "black", q.Why = "almost all black";
  else if (q.Bright >= 0.95) q.Flag = "white", q.Why = "almost all white";
  else if (q.Spread < 4) q.Flag = "blank", q.Why = "no detail at all";
  // A picture whose tiles are too small says nothing about its focus: it is
  // not called blurry (phone thumbnails and small web pictures would be).
  else if (q.TooSmall) q.Why = "too small to judge";
  else if (s < 0.15)
    q.Flag = "blurry", q.Why = std::string("nothing sharp ") + (q.SharpAF >= 0 ? "at the focus point" : "anywhere");
}

Result<Quality> analyzeQuality(const Format& f, const std::string& path, const Meta& m) {
  std::string bytes;
  if (f.Preview) {
    auto r = f.Preview(path, 1200);
    // A failed preview is not an error here: bytes stays empty and a photo-kind format falls back
    // to the whole file.
    if (r.ok()) bytes = std::move(r->Data);
  }
  if (bytes.empty() && f.Kind == Kind::Photo) {
    auto data = vfs::ReadFile(path);
    if (!data.ok()) return data.error();
    bytes = std::move(*data);
  }
  // The stream's own planes: Y exactly as decoded, with no colour round trip.
  auto pic = decodeJPEGPlanes(bytes, 0);
  if (!pic.ok()) return pic.error();
  lumaSamples s = lumaHalf(**pic);
  if (s.v.empty()) return Error("the picture is too small to judge");
  Quality q;
  exposure(q, s);
  sharpness(q, s, m);
  judge(q);
  return q;
}

std::vector<std::optional<Quality>> qualityOf(const std::vector<std::string>& paths) {
  std::vector<std::optional<Quality>> out(paths.size());
  // Cached records are taken on this thread first: a second check of the
  // same files then starts no workers and never queues on the cache lock.
  struct todo {
    size_t i;
    const Format* f;
    std::string key;
  };
  std::vector<todo> work;
  {
    std::vector<std::pair<size_t, std::pair<const Format*, std::string>>> asked;
    for (size_t i = 0; i < paths.size(); i++) {
      const std::string& path = paths[i];
      if (path.empty()) continue;
      auto fi = vfs::Stat(path);
      const Format* f = formatOf(path);
      if (!fi.ok() || !f || f->Kind == Kind::Video || f->Kind == Kind::Document) continue;
      // The key includes modification time and size, so an edited file misses its old record.
      asked.push_back({i, {f, metaKey(path, fi->modTimeNs, fi->size)}});
    }
    std::lock_guard l(cache().mu);
    for (auto& [i, fk] : asked) {
      auto it = cache().byKey.find(fk.second);
      if (it != cache().byKey.end()) {
        out[i] = it->second;
      } else {
        work.push_back({i, fk.first, std::move(fk.second)});
      }
    }
  }
  for (auto& q : out)
    if (q) judge(*q);
  // Metadata serves the analysis only, so it is read for the misses alone:
  // a check of unchanged files then costs one look-up per file.
  std::vector<Meta> metas;
  if (!work.empty()) {
    std::vector<std::string> missed;
    missed.reserve(work.size());
    for (const todo& t : work) missed.push_back(paths[t.i]);
    metas = fillMeta(missed);
  }
  std::atomic<size_t> nextIdx{0};
  auto worker = [&] {
    for (;;) {
      size_t k = nextIdx.fetch_add(1);
      if (k >= work.size()) return;
      auto start = paceClock::now();
      const todo& t = work[k];
      analysed++;
      auto r = analyzeQuality(*t.f, paths[t.i], metas[k]);
      // A failure leaves this path's slot empty and is not cached, so the next call tries again.
      if (!r.ok()) {
        pace(start);
        continue;
      }
      Quality q = std::move(*r);
      {
        std::lock_guard l(cache().mu);
        auto& c = cache();
        // Replacing an existing key adds nothing to order; a second entry would later evict the
        // wrong record.
        if (c.byKey.insert_or_assign(t.key, q).second) {
          c.order.push_back(t.key);
          while (c.byKey.size() > kQualityCacheMax) {
            c.byKey.erase(c.order.front());
            c.order.pop_front();
          }
        }
      }
      judge(q);
      // Needs no lock: fetch_add gives each k to one worker, and no two work items share an index
      // into out.
      out[t.i] = std::move(q);
      pace(start);
    }
  };
  int n = std::max(1, std::min<int>(allowedThreads(), int(work.size())));
  std::vector<std::thread> ts;
  if (!work.empty())
    for (int k = 1; k < n; k++) ts.emplace_back(worker);
  // The calling thread is a worker too, so only n - 1 threads are started. With no work it returns
  // at once.
  worker();
  for (auto& t : ts) t.join();
  return out;
}

}  // namespace brindlex
