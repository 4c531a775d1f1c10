/*
 * Turns an OpenStreetMap PBF extract into points and shapes. The calling thread reads the file's
 * frames and queues the data blobs, while workers inflate each one, parse it and hand its nodes,
 * ways and relations to the visitor's callbacks. Callbacks thus run on several threads at once and
 * in no fixed order, so whatever they share needs its own protection. readPBFFile goes over the
 * file three times: relations first, then the ways they name, then the nodes those ways use. The
 * order can't change, since each pass picks by what the one before kept.
 */
#include "core/places/osm_pbf.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/frame/threads.h"

namespace brindlex {

namespace {

constexpr uint64_t kMaxBlob = 67108864;
constexpr uint32_t kMaxHeader = 65536;
// Blobs that may wait in the queue; with the 64 MiB bound on each that is at most 512 MiB of
// stored data.
constexpr size_t kQueue = 8;

}  // namespace

const Error& pbfDamaged() {
  static const Error e("osm.pbf: damaged");
  return e;
}
const char* const kPBFCompression = "osm.pbf: lzma/lz4/zstd blocks aren't read; use a zlib extract (Geofabrik's are)";

namespace {

void appendPacked(const pbField& f, std::vector<uint64_t>& out) {
  if (f.wire == 2) eachPacked(f.bytes, [&](uint64_t v) { out.push_back(v); });
  else if (f.wire == 0) out.push_back(f.value);
}

// Delta-coded sint64 values; the sums wrap rather than overflow on damaged data.
void appendDelta(const pbField& f, std::vector<int64_t>& out) {
  // Continues from the last value already there, so a field in several pieces goes on where it
  // stopped. Deltas 5, 3 and -1 give 5, 8 and 7.
  uint64_t sum = out.empty() ? 0 : uint64_t(out.back());
  auto add = [&](uint64_t v) {
    sum += uint64_t(zigzag(v));
    out.push_back(int64_t(sum));
  };
  if (f.wire == 2) eachPacked(f.bytes, add);
  else if (f.wire == 0) add(f.value);
}

// Degrees from a count of granularity steps, each in nanodegrees: with offset 0 and granularity
// 100, 450000000 gives 45.0. The unsigned sum wraps on damaged input, where a signed one would be
// undefined.
double coord(int64_t offset, int64_t gran, int64_t v) {
  return double(int64_t(uint64_t(offset) + uint64_t(gran) * uint64_t(v))) * 1e-9;
}

}  // namespace


// Indexes vals by the position in keys, so callers first check that both have the same length. Of
// a repeated key the last value stays.
osmTags pbBlock::tags(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& vals) const {
  osmTags t;
  for (size_t i = 0; i < keys.size(); i++) t[std::string(str(keys[i]))] = std::string(str(vals[i]));
  return t;
}

// Uncompressed data wins over zlib data if a blob has both. A blob with neither reaches the
// inflater with no input and ends as an unexpected end of stream.
Result<std::string> blobData(std::string_view blob) {
  pbuf p{blob};
  bool haveRaw = false, haveZlib = false;
  std::string_view raw, zdata;
  uint64_t rawSize = 0;
  pbField f;
  while (p.more()) {
    if (!p.next(&f)) return pbfDamaged();
    switch (f.num) {
      case 1:
        if (f.wire == 2) haveRaw = true, raw = f.bytes;
        break;
      case 2:
        if (f.wire == 0) rawSize = f.value;
        break;
      case 3:
        if (f.wire == 2) haveZlib = true, zdata = f.bytes;
        break;
      case 4:
      case 6:
      case 7:
        return Error(kPBFCompression);
      default:
        break;
    }
  }
  if (haveRaw) return std::string(raw);
  (void)haveZlib;
  // The declared size only caps the first buffer, and the compressed size
  // bounds it further, so a damaged raw_size reserves nothing the data does not fill.
  size_t cap = size_t(std::min<uint64_t>({rawSize, kMaxBlob, uint64_t(zdata.size()) * 8 + 4096}));
  std::string out;
  // At least 4096 bytes, since doubling an empty buffer would never make room. A blob of 1000
  // compressed bytes starts at 12096 bytes at most, whatever size it declares.
  out.resize(std::max<size_t>(cap, 4096));
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Error("osm.pbf: zlib: can't start the inflater");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zdata.data()));
  z.avail_in = uInt(zdata.size());
  size_t have = 0;
  int rc = Z_OK;
  while (have < kMaxBlob) {
    if (have == out.size()) out.resize(std::min<size_t>(out.size() * 2, kMaxBlob));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = uInt(out.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    have = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // With input left, Z_BUF_ERROR only calls for more room, which the next round makes; with none
    // left the stream was cut short.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      rc = Z_DATA_ERROR;  // the stream ends before its end
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  const char* msg = z.msg;
  inflateEnd(&z);
  out.resize(have);
  if (rc == Z_STREAM_END || (have >= kMaxBlob && (rc == Z_OK || rc == Z_BUF_ERROR))) return out;
  if (rc == Z_DATA_ERROR && !msg) return Error("osm.pbf: zlib: unexpected end of stream");
  return Error(fmt::format("osm.pbf: zlib: {}", msg ? msg : "inflate failed"));
}

// Only splits the block: the groups stay undecoded until visit, so the granularity and offsets are
// known before a coordinate is computed, even when they follow the groups.
Result<pbBlock> parseBlock(std::string_view block) {
  pbBlock out;
  pbuf p{block};
  pbField f;
  while (p.more()) {
    if (!p.next(&f)) return pbfDamaged();
    switch (f.num) {
      case 1: {
        if (f.wire != 2) break;
        pbuf s{f.bytes};
        pbField g;
        while (s.more()) {
          if (!s.next(&g)) return pbfDamaged();
          // Empty strings are kept too, because tags and roles refer to strings by position.
          if (g.num == 1 && g.wire == 2) out.strings.push_back(g.bytes);
        }
        break;
      }
      case 2:
        if (f.wire == 2) out.groups.push_back(f.bytes);
        break;
      case 17:
        if (f.wire == 0) out.granularity = int64_t(f.value);
        break;
      case 19:
        if (f.wire == 0) out.latOffset = int64_t(f.value);
        break;
      case 20:
        if (f.wire == 0) out.lonOffset = int64_t(f.value);
        break;
      default:
        break;
    }
  }
  return out;
}

namespace {

bool visitNode(const pbBlock& b, std::string_view m, const pbfVisit& v) {
  pbuf p{m};
  pbField f;
  int64_t id = 0, lat = 0, lon = 0;
  std::vector<uint64_t> keys, vals;
  while (p.more()) {
    if (!p.next(&f)) return false;
    if (f.num == 1 && f.wire == 0) id = zigzag(f.value);
    else if (f.num == 2) appendPacked(f, keys);
    else if (f.num == 3) appendPacked(f, vals);
    else if (f.num == 8 && f.wire == 0) lat = zigzag(f.value);
    else if (f.num == 9 && f.wire == 0) lon = zigzag(f.value);
  }
  osmTags t;
  // Keys and values that don't pair up leave the node untagged but still reported, as a way may
  // need its position.
  bool tagged = !keys.empty() && keys.size() == vals.size();
  if (tagged) t = b.tags(keys, vals);
  v.node(id, tagged ? &t : nullptr, coord(b.latOffset, b.granularity, lat), coord(b.lonOffset, b.granularity, lon));
  return true;
}

// Nodes stored as columns: ids, latitudes and longitudes are delta-coded lists, and one more list
// holds the tags of all nodes as key and value pairs with a 0 after each node. The list 5 6 0 0 7
// 8 0 gives the first node one tag, the second none and the third one.
bool visitDense(const pbBlock& b, std::string_view m, const pbfVisit& v) {
  pbuf p{m};
  pbField f;
  std::vector<int64_t> ids, lats, lons;
  std::vector<uint64_t> kv;
  while (p.more()) {
    if (!p.next(&f)) return false;
    if (f.num == 1) appendDelta(f, ids);
    else if (f.num == 8) appendDelta(f, lats);
    else if (f.num == 9) appendDelta(f, lons);
    else if (f.num == 10) appendPacked(f, kv);
  }
  size_t kp = 0;
  int64_t id = 0, lon = 0;
  osmTags t;
  for (size_t i = 0; i < lats.size(); i++) {
    if (i < ids.size()) id = ids[i];
    if (i < lons.size()) lon = lons[i];
    bool tagged = false;
    t.clear();
    while (kp < kv.size()) {
      if (kv[kp] == 0) {
        kp++;
        break;
      }
      if (kv.size() - kp < 2) {
        kp = kv.size();
        break;
      }
      t[std::string(b.str(kv[kp]))] = std::string(b.str(kv[kp + 1]));
      tagged = true;
      kp += 2;
    }
    v.node(id, tagged ? &t : nullptr, coord(b.latOffset, b.granularity, lats[i]),
           coord(b.lonOffset, b.granularity, lon));
  }
  return true;
}

bool visitWay(const pbBlock& b, std::string_view m, const pbfVisit& v) {
  pbuf p{m};
  pbField f;
  int64_t id = 0;
  std::vector<uint64_t> keys, vals;
  std::vector<int64_t> refs;
  while (p.more()) {
    if (!p.next(&f)) return false;
    if (f.num == 1 && f.wire == 0) id = int64_t(f.value);
    else if (f.num == 2) appendPacked(f, keys);
    else if (f.num == 3) appendPacked(f, vals);
    else if (f.num == 8) appendDelta(f, refs);
  }
  osmTags t;
  bool tagged = !keys.empty() && keys.size() == vals.size();
  if (tagged) t = b.tags(keys, vals);
  v.way(id, tagged ? &t : nullptr, refs);
  return true;
}

bool visitRelation(const pbBlock& b, std::string_view m, const pbfVisit& v) {
  pbuf p{m};
  pbField f;
  int64_t id = 0;
  std::vector<uint64_t> keys, vals, roles, types;
  std::vector<int64_t> memids;
  while (p.more()) {
    if (!p.next(&f)) return false;
    if (f.num == 1 && f.wire == 0) id = int64_t(f.value);
    else if (f.num == 2) appendPacked(f, keys);
    else if (f.num == 3) appendPacked(f, vals);
    else if (f.num == 8) appendPacked(f, roles);
    else if (f.num == 9) appendDelta(f, memids);
    else if (f.num == 10) appendPacked(f, types);
  }
  // Keeps only the members that are ways. ways and wayRoles grow together, so callbacks can index
  // both alike, and a missing role counts as empty.
  std::vector<int64_t> ways;
  std::vector<std::string_view> wayRoles;
  for (size_t i = 0; i < memids.size(); i++) {
    if (i >= types.size() || types[i] != 1) continue;
    ways.push_back(memids[i]);
    wayRoles.push_back(i < roles.size() ? b.str(roles[i]) : std::string_view());
  }
  osmTags t;
  bool tagged = !keys.empty() && keys.size() == vals.size();
  if (tagged) t = b.tags(keys, vals);
  v.relation(id, tagged ? &t : nullptr, ways, wayRoles);
  return true;
}

}  // namespace

// Records whose callback isn't set are skipped undecoded, which spares readPBFFile's passes, with
// one callback each, most of the work.
Status visit(const pbBlock& b, const pbfVisit& v) {
  for (std::string_view g : b.groups) {
    pbuf p{g};
    pbField f;
    while (p.more()) {
      if (!p.next(&f)) return pbfDamaged();
      if (f.wire != 2) continue;
      bool ok = true;
      if (f.num == 1 && v.node) ok = visitNode(b, f.bytes, v);
      else if (f.num == 2 && v.node) ok = visitDense(b, f.bytes, v);
      else if (f.num == 3 && v.way) ok = visitWay(b, f.bytes, v);
      else if (f.num == 4 && v.relation) ok = visitRelation(b, f.bytes, v);
      if (!ok) return pbfDamaged();
    }
  }
  return okStatus();
}

namespace {

// Reads exactly n bytes: "end of file" when none came, "unexpected end of file" when some did.
Status readFull(std::FILE* f, char* dst, size_t n, bool eofOk = false) {
  size_t got = std::fread(dst, 1, n, f);
  if (got == n) return okStatus();
  if (std::ferror(f)) return errnoError(errno ? errno : EIO);
  if (got == 0 && eofOk) return Error("end of file");
  return Error("osm.pbf: unexpected end of file");
}

// Bounded hand-over from the reading thread to the workers. A full queue makes put wait, which
// limits the memory held; after close, take still gives out what is queued and then returns false.
class blobQueue {
 public:
  bool put(std::string b) {
    std::unique_lock l(mu_);
    notFull_.wait(l, [&] { return q_.size() < kQueue; });
    q_.push_back(std::move(b));
    notEmpty_.notify_one();
    return true;
  }
  bool take(std::string* b) {
    std::unique_lock l(mu_);
    notEmpty_.wait(l, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return false;
    *b = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard l(mu_);
    closed_ = true;
    notEmpty_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<std::string> q_;
  bool closed_ = false;
};

// Each frame is a 4-byte big-endian length, a header of that length and a blob whose size the
// header gives. The file may only end between frames; an end anywhere else is an error.
Status readLoop(std::FILE* f, blobQueue& q) {
  std::string header, blob;
  for (;;) {
    unsigned char len[4];
    size_t got = std::fread(len, 1, 4, f);
    if (got == 0 && !std::ferror(f)) return okStatus();
    if (got < 4) {
      if (std::ferror(f)) return errnoError(errno ? errno : EIO);
      return Error("osm.pbf: unexpected end of file");
    }
    uint32_t n = uint32_t(len[0]) << 24 | uint32_t(len[1]) << 16 | uint32_t(len[2]) << 8 | uint32_t(len[3]);
    if (n > kMaxHeader) return pbfDamaged();
    header.resize(n);
    BD_TRY(readFull(f, header.data(), n));
    pbuf p{header};
    pbField fl;
    std::string_view type;
    uint64_t size = 0;
    while (p.more()) {
      if (!p.next(&fl)) return pbfDamaged();
      if (fl.num == 1 && fl.wire == 2) type = fl.bytes;
      else if (fl.num == 3 && fl.wire == 0) size = fl.value;
    }
    if (size > kMaxBlob) return pbfDamaged();
    blob.resize(size);
    BD_TRY(readFull(f, blob.data(), size));
    // type points into header, so header must stay unchanged up to here. Blobs of other types are
    // read as well, to get to the next frame, and dropped.
    if (type == "OSMData") q.put(std::move(blob)), blob = std::string();
  }
}

}  // namespace

// fn is called from several threads at once, and its data lives only during the call. A failure in
// fn doesn't stop the reading; its first error is returned at the end, unless reading itself
// failed.
Status pbfBlobs(const std::string& path, const std::function<Status(std::string_view)>& fn) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return pathErrno("open", path, errno);
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  std::setvbuf(f, buf.get(), _IOFBF, 1 << 20);

  blobQueue q;
  std::mutex errMu;
  std::optional<Error> firstErr;
  int n = std::max(1, allowedThreads());
  std::vector<std::jthread> workers;
  workers.reserve(size_t(n));
  for (int i = 0; i < n; i++)
    workers.emplace_back([&] {
      std::string blob;
      // Goes on taking blobs after an error; if the workers stopped, the reader would wait in put
      // for ever once the queue is full.
      while (q.take(&blob)) {
        Status st = okStatus();
        auto data = blobData(blob);
        if (!data.ok()) st = data.error();
        else st = fn(*data);
        if (!st.ok()) {
          std::lock_guard l(errMu);
          if (!firstErr) firstErr = st.error();
        }
      }
    });
  Status loop = readLoop(f, q);
  // The order matters: close lets the workers run out, clear joins them, and only then can
  // firstErr be read without its lock.
  q.close();
  workers.clear();
  std::fclose(f);
  if (!loop.ok()) return loop;
  if (firstErr) return *firstErr;
  return okStatus();
}

Status eachBlock(const std::string& path, const pbfVisit& v) {
  return pbfBlobs(path, [&](std::string_view data) -> Status {
    auto b = parseBlock(data);
    if (!b.ok()) return b.error();
    return visit(*b, v);
  });
}

namespace {

struct keptRel {
  osmTags tags;
  std::vector<int64_t> ways;
};
// Null tags mark a way kept only as a piece of some relation's ring.
struct keptWay {
  std::unique_ptr<osmTags> tags;  // only for a closed way with a level
  std::vector<int64_t> refs;
};

// Both coordinates as 32-bit floats in one word, so that a node id present
// twice in a damaged file is last-writer-wins rather than a data race.
uint64_t packCoord(float lon, float lat) {
  return uint64_t(std::bit_cast<uint32_t>(lon)) << 32 | std::bit_cast<uint32_t>(lat);
}

bool isMultipolygon(const osmTags& t) {
  auto it = t.find("type");
  return it != t.end() && (it->second == "multipolygon" || it->second == "boundary");
}

}  // namespace

Result<osmData> readPBFFile(const std::string& path) {
  std::mutex mu;  // guards rels, needed, ways and out.points across the passes
  std::vector<keptRel> rels;
  std::unordered_set<int64_t> needed;
  std::unordered_map<int64_t, keptWay> ways;
  osmData out;

  pbfVisit p1;
  p1.relation = [&](int64_t, const osmTags* tags, const std::vector<int64_t>& ids,
                    const std::vector<std::string_view>& roles) {
    if (!tags || !isMultipolygon(*tags)) return;
    std::string level = osmLevel(*tags);
    if (level != "town" && level != "area" && level != "poi") return;
    keptRel r{*tags, {}};
    // Members with another role, such as inner, are left out, so holes don't become rings.
    for (size_t i = 0; i < ids.size(); i++)
      if (roles[i] == "outer" || roles[i].empty()) r.ways.push_back(ids[i]);
    std::lock_guard l(mu);
    for (int64_t id : r.ways) needed.insert(id);
    rels.push_back(std::move(r));
  };
  BD_TRY(eachBlock(path, p1));

  pbfVisit p2;
  p2.way = [&](int64_t id, const osmTags* tags, const std::vector<int64_t>& refs) {
    // Four refs are the least for a closed ring: a triangle is a, b, c and a again.
    bool closed = tags && refs.size() > 3 && refs.front() == refs.back() && !osmLevel(*tags).empty();
    std::lock_guard l(mu);
    if (closed) ways[id] = keptWay{std::make_unique<osmTags>(*tags), refs};
    else if (needed.count(id)) ways[id] = keptWay{nullptr, refs};
  };
  BD_TRY(eachBlock(path, p2));

  // The node ids that the kept ways use, sorted and without repeats; an id's position is its slot
  // in table. ids doesn't change during the third pass, so the workers search it without a lock.
  std::vector<int64_t> ids;
  for (const auto& [id, w] : ways) ids.insert(ids.end(), w.refs.begin(), w.refs.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // NaN marks a node that the extract doesn't hold; vertices leaves such a node out of the ring.
  const uint64_t missing = packCoord(NAN, NAN);
  std::unique_ptr<std::atomic<uint64_t>[]> table(new std::atomic<uint64_t>[ids.size()]);
  // Relaxed order is enough: each slot stands alone, and joining the workers at the end of the
  // pass makes their stores visible to the loads below.
  for (size_t i = 0; i < ids.size(); i++) table[i].store(missing, std::memory_order_relaxed);

  pbfVisit p3;
  p3.node = [&](int64_t id, const osmTags* tags, double lat, double lon) {
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    if (it != ids.end() && *it == id)
      table[size_t(it - ids.begin())].store(packCoord(float(lon), float(lat)), std::memory_order_relaxed);
    if (!tags) return;
    auto [pt, ok] = osmPointOf(*tags, lat, lon);
    if (!ok) return;
    std::lock_guard l(mu);
    out.points.push_back(std::move(pt));
  };
  BD_TRY(eachBlock(path, p3));

  auto vertices = [&](const std::vector<int64_t>& refs) {
    std::vector<vertex> vs;
    vs.reserve(refs.size());
    for (int64_t r : refs) {
      // The search can't miss, because ids was built from the refs of these same ways.
      auto it = std::lower_bound(ids.begin(), ids.end(), r);
      uint64_t c = table[size_t(it - ids.begin())].load(std::memory_order_relaxed);
      float lon = std::bit_cast<float>(uint32_t(c >> 32)), lat = std::bit_cast<float>(uint32_t(c));
      if (std::isnan(lon) || std::isnan(lat)) continue;
      vs.emplace_back(double(lon), double(lat));
    }
    return vs;
  };
  // A shape also gives a point, its centre; a result that isn't ok gives neither.
  auto keep = [&](shapeResult s) {
    if (!s.ok) return;
    out.shapes.push_back(std::move(s.shape));
    out.points.push_back(std::move(s.centre));
  };
  for (const auto& [id, w] : ways)
    if (w.tags) keep(shapeOf(*w.tags, {vertices(w.refs)}));
  for (const keptRel& r : rels) {
    std::vector<std::vector<vertex>> lists;
    for (int64_t id : r.ways)
      if (auto it = ways.find(id); it != ways.end()) lists.push_back(vertices(it->second.refs));
    keep(shapeOf(r.tags, joinRings(lists)));
  }
  return out;
}

}  // namespace brindlex
