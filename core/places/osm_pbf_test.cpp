/*
 * Checks the PBF reader in three ways: against the XML reader on one shared fixture, against
 * hand-built bytes for rare or broken layouts, and step by step on its decoding functions. The
 * small writers nest as the format does, varints into fields, fields into groups, groups into
 * blocks, and framed wraps a blob for a file. Whole-file cases go through disk to readPBFFile,
 * while the wire, blob and block tests hand their bytes straight to the decoder.
 */
#include "core/places/osm_pbf.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/places/osm_testutil.h"
#include "core/places/osm_xml.h"

namespace brindlex {
namespace {

using namespace brindlex::testing;

// A minimal protocol-buffer writer for blocks osmium would never write.
std::string varintBytes(uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    // The low seven bits go first, with the high bit set as long as more follow: 300 gives 0xac
    // (0x2c with the high bit), then 300 >> 7 = 2.
    s += char(uint8_t(v) | 0x80);
    v >>= 7;
  }
  return s + char(v);
}
std::string fieldVarint(int num, uint64_t v) { return varintBytes(uint64_t(num) << 3) + varintBytes(v); }
std::string fieldBytes(int num, const std::string& b) {
  // Type 2 is length-delimited. Nested messages, strings and packed lists share it, so the result
  // of one call can be the payload of the next.
  return varintBytes(uint64_t(num) << 3 | 2) + varintBytes(b.size()) + b;
}
// The right shift spreads the sign over all 64 bits, so small negatives stay short: -2 becomes 3
// and 2 becomes 4.
uint64_t zz(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
std::string packedOf(const std::vector<uint64_t>& vs) {
  std::string s;
  for (uint64_t v : vs) s += varintBytes(v);
  return s;
}
std::string deltas(const std::vector<int64_t>& vs) {
  std::vector<uint64_t> out;
  int64_t prev = 0;
  // Each value is stored as its distance from the one before, the first from 0: {100, 101, 102}
  // becomes 100, 1, 1, then 200, 2, 2 after zigzag.
  for (int64_t v : vs) out.push_back(zz(v - prev)), prev = v;
  return packedOf(out);
}
std::string zlibOf(const std::string& s) {
  uLongf n = compressBound(uLong(s.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()));
  out.resize(n);
  return out;
}
// A file item: the 4-byte length, the BlobHeader, the Blob.
std::string framed(const std::string& type, const std::string& blob) {
  // Field 3 announces the length of the blob, while the four bytes in front count the header
  // alone. Both are needed to find the next item.
  std::string h = fieldBytes(1, type) + fieldVarint(3, blob.size());
  uint32_t n = uint32_t(h.size());
  std::string len{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return len + h + blob;
}
std::string stringTable(const std::vector<std::string>& s) {
  std::string t;
  // Position is the only index a string has, so the callers put an empty string first: 0 ends a
  // node's tags in dense data and must not name a real key.
  for (const auto& e : s) t += fieldBytes(1, e);
  return fieldBytes(1, t);
}
// Dense nodes at granularity 100, coordinates in 1e-7 degrees.
std::string denseGroup(const std::vector<int64_t>& ids, const std::vector<int64_t>& lats,
                       const std::vector<int64_t>& lons, const std::vector<uint64_t>* kv = nullptr) {
  std::string d = fieldBytes(1, deltas(ids)) + fieldBytes(8, deltas(lats)) + fieldBytes(9, deltas(lons));
  if (kv) d += fieldBytes(10, packedOf(*kv));
  return fieldBytes(2, fieldBytes(2, d));
}
std::string wayGroup(int64_t id, const std::vector<int64_t>& refs, const std::vector<uint64_t>& keys,
                     const std::vector<uint64_t>& vals) {
  std::string w = fieldVarint(1, uint64_t(id)) + fieldBytes(2, packedOf(keys)) + fieldBytes(3, packedOf(vals)) +
                  fieldBytes(8, deltas(refs));
  return fieldBytes(2, fieldBytes(3, w));
}

Result<osmData> readPBFBytes(const tempDir& d, const std::string& bytes) {
  writeBytes(d / "t.osm.pbf", bytes);
  return readPBFFile(d / "t.osm.pbf");
}

TEST(OsmPbf, SameAsXMLAndOsmium) {
  tempDir d;
  writeBytes(d / "f.osm", fixtureXML());
  auto xml = readOSMXML(readBytes(d / "f.osm"));
  ASSERT_TRUE(xml.ok()) << xml.error().message();
  std::vector<std::string> want = canon(*xml);

  // What the fixture must give: each level, the museum, the two-loop
  // multipolygon, the town with a missing node; not the benches, the building,
  // the three-id way, the route or the inner ring.
  std::vector<std::string> names;
  for (const auto& l : want) names.push_back(l.substr(0, l.find('|', l.find('|') + 1)));
  std::vector<std::string> wantNames{
      "point area|Oldquarter", "point area|Twin Lakes",  "point country|Italy", "point poi|Cafe Nero",
      "point poi|Museum",       "point state|Lombardy", "point town|Bigcity",
      "point town|Ringtown",   "point town|Smallville",  "shape area|Twin Lakes", "shape poi|Museum",
      "shape town|Ringtown"};
  EXPECT_EQ(names, wantNames);
  for (const osmPoint& p : xml->points)
    if (p.P.Name == "Bigcity") {
      EXPECT_EQ(p.P.Pop, 250000);
    }
  for (const gShape& s : xml->shapes) {
    if (s.Name == "Twin Lakes") {
      ASSERT_EQ(s.Rings.size(), 2u);  // the inner square is left out
      EXPECT_FLOAT_EQ(s.Box[0], 10.0f);
      EXPECT_FLOAT_EQ(s.Box[3], 46.6f);
    }
    if (s.Name == "Ringtown") {
      ASSERT_EQ(s.Rings.size(), 1u);
      EXPECT_EQ(s.Rings[0].size(), 5u);  // node 999 gives no vertex
    }
  }

  struct {
    const char* name;
    std::vector<std::string> format;
  } rows[] = {
      {"dense.osm.pbf", {}},
      {"sparse.osm.pbf", {"-f", "pbf,pbf_dense_nodes=false"}},
      {"raw.osm.pbf", {"-f", "pbf,pbf_compression=none"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    osmiumCat(d / "f.osm", d / r.name, r.format);
    auto got = readPBFFile(d / r.name);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(canon(*got), want);
    // osmium's own XML of the PBF reads the same too.
    osmiumCat(d / r.name, d / "back.osm");
    auto back = readOSMXML(readBytes(d / "back.osm"));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(canon(*back), want);
  }
}

TEST(OsmPbf, WireReader) {
  struct {
    std::string bytes;
    bool ok;
    uint64_t value;
  } rows[] = {
      {"\x01", true, 1},
      {"\xac\x02", true, 300},
      {std::string(9, '\xff') + "\x01", true, ~uint64_t(0)},
      {std::string(9, '\xff') + "\x02", false, 0},  // a 10th byte above 1
      {std::string(10, '\xff') + "\x00", false, 0},  // more than 10 bytes
      {"\x80", false, 0},                          // ends inside
      {"", false, 0},
  };
  for (const auto& r : rows) {
    // Nine bytes carry 63 bits, which leaves a tenth byte room for one bit: ff nine times and then
    // 01 is the largest value, and 02 does not fit.
    pbuf p{r.bytes};
    uint64_t v = 0;
    EXPECT_EQ(p.varint(&v), r.ok) << ::testing::PrintToString(r.bytes);
    if (r.ok) {
      EXPECT_EQ(v, r.value);
    }
  }
  // Field kinds: a view for bytes, fixed widths little-endian, groups refused.
  std::string b = fieldBytes(3, "abc") + "\x0d\x01\x02\x03\x04" + "\x09" + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
  pbuf p{b};
  pbField f;
  ASSERT_TRUE(p.next(&f));
  EXPECT_EQ(f.num, 3u);
  EXPECT_EQ(f.bytes, "abc");
  // One key byte and one length byte precede the text, so offset 2 shows that the view points into
  // b, which must outlive it.
  EXPECT_EQ(f.bytes.data(), b.data() + 2);
  ASSERT_TRUE(p.next(&f));
  EXPECT_EQ(f.value, 0x04030201u);
  ASSERT_TRUE(p.next(&f));
  EXPECT_EQ(f.value, 0x0102030405060708u);
  EXPECT_FALSE(p.more());
  for (std::string bad : {std::string("\x0b"), std::string("\x0a\x05" "ab"), std::string("\x0d\x01")}) {
    // In turn: a group start, a length of 5 with two bytes left, and a four-byte field with one
    // byte left.
    pbuf q{bad};
    EXPECT_FALSE(q.next(&f));
  }
  // A list that ends inside a varint keeps the values read before it, and packed reports no error.
  EXPECT_EQ(packed("\x01\x02\x80"), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(zigzag(3), -2);
  EXPECT_EQ(zigzag(4), 2);
  EXPECT_EQ(zigzag(~uint64_t(0)), INT64_MIN);
}

TEST(OsmPbf, EdgeCases) {
  tempDir d;
  writeBytes(d / "f.osm", fixtureXML());
  osmiumCat(d / "f.osm", d / "f.osm.pbf");
  const std::string fixture = readBytes(d / "f.osm.pbf");
  const std::string damaged = "osm.pbf: damaged";

  // The blocks of the test: four corners in dense nodes, without keys_vals,
  // and a closed museum way over them.
  std::string strs = stringTable({"", "name", "Hall", "tourism", "museum"});
  // At 100 nanodegrees a unit, 450000000 is 45.00 degrees and 450100000 is 45.01, so the corners
  // span a hundredth of a degree each way.
  std::string nodes = strs + denseGroup({1, 2, 3, 4}, {450000000, 450000000, 450100000, 450100000},
                                        {90000000, 90100000, 90100000, 90000000});
  // Node 1 comes first and last, which closes the way. Keys 1 and 3 with values 2 and 4 read
  // name=Hall and tourism=museum.
  std::string way = strs + wayGroup(10, {1, 2, 3, 4, 1}, {1, 3}, {2, 4});
  std::string hall = framed("OSMHeader", fieldBytes(1, "x")) + framed("OSMData", fieldBytes(1, nodes)) +
                     framed("OSMData", fieldBytes(1, way));
  // The same with node 1 in a second block too (last writer wins).
  std::string twice = hall + framed("OSMData", fieldBytes(1, strs + denseGroup({1}, {450000000}, {90000000})));

  // The length reads as 0x00010001 = 65537, one above 64 KiB, and that many bytes do follow, so
  // this is not a short file. The explicit count of 4 keeps the zero bytes in the string.
  std::string bigHeader = std::string("\x00\x01\x00\x01", 4) + std::string(65537, '\0');
  std::string bigBlob = [] {
    // 67108865 is 64 MiB plus one. No blob follows the header, yet the expected error is damaged
    // and not end of file, so the size has to be tested before the body is read.
    std::string h = fieldBytes(1, "OSMData") + fieldVarint(3, 67108865);
    return std::string{0, 0, 0, char(h.size())} + h;
  }();
  std::string lz4Path = d / "lz4.osm.pbf";
  osmiumCat(d / "f.osm", lz4Path, {"-f", "pbf,pbf_compression=lz4"});

  struct row {
    const char* name;
    std::string bytes;
    std::string err;  // empty: success
    size_t points, shapes;
  } rows[] = {
      {"empty file", "", "", 0, 0},
      {"header length 65537", bigHeader, damaged, 0, 0},
      {"datasize over 64 MiB", bigBlob, damaged, 0, 0},
      {"1 to 3 bytes of a length", fixture + std::string(2, '\0'), "osm.pbf: unexpected end of file", 0, 0},
      {"zstd blob", framed("OSMData", fieldVarint(2, 10) + fieldBytes(7, "zzzz")), kPBFCompression, 0, 0},
      {"lz4 extract", readBytes(lz4Path), kPBFCompression, 0, 0},
      {"damaged varint in a block", framed("OSMData", fieldBytes(1, std::string(10, '\xff'))), damaged, 0, 0},
      {"dense nodes without keys_vals", hall, "", 1, 1},
      {"one node id in two blocks", twice, "", 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = readPBFBytes(d, r.bytes);
    if (r.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->points.size(), r.points);
      EXPECT_EQ(got->shapes.size(), r.shapes);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), r.err);
    }
  }
  auto h = readPBFBytes(d, hall);
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(h->shapes.size(), 1u);
  EXPECT_EQ(h->shapes[0].Name, "Hall");
  EXPECT_EQ(h->shapes[0].Level, "poi");
  EXPECT_EQ(h->shapes[0].Rings[0].size(), 5u);
  EXPECT_FLOAT_EQ(h->shapes[0].Box[2], 9.01f);
  EXPECT_FLOAT_EQ(h->shapes[0].Box[3], 45.01f);

  // Cut anywhere inside the last blob: an error and no data.
  size_t pos = 0, last = 0;
  while (pos < fixture.size()) {
    last = pos;
    uint32_t n = uint32_t(uint8_t(fixture[pos])) << 24 | uint32_t(uint8_t(fixture[pos + 1])) << 16 |
                 uint32_t(uint8_t(fixture[pos + 2])) << 8 | uint8_t(fixture[pos + 3]);
    pbuf hp{std::string_view(fixture).substr(pos + 4, n)};
    pbField f;
    uint64_t size = 0;
    while (hp.more() && hp.next(&f))
      if (f.num == 3) size = f.value;
    pos += 4 + n + size;
  }
  ASSERT_EQ(pos, fixture.size());
  // Starts one past last, because a cut exactly at last falls between two items and leaves a
  // complete, shorter file.
  for (size_t cut = last + 1; cut < fixture.size(); cut++) {
    auto got = readPBFBytes(d, fixture.substr(0, cut));
    EXPECT_FALSE(got.ok()) << "cut at " << cut;
  }
}

TEST(OsmPbf, BlobData) {
  std::string zxyz = zlibOf("xyz");
  auto both = blobData(fieldBytes(1, "abc") + fieldVarint(2, 3) + fieldBytes(3, zxyz));
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(*both, "abc");
  auto z = blobData(fieldVarint(2, 3) + fieldBytes(3, zxyz));
  ASSERT_TRUE(z.ok()) << z.error().message();
  EXPECT_EQ(*z, "xyz");
  // A declared size of 2^31 reserves nothing near it.
  auto huge = blobData(fieldVarint(2, uint64_t(1) << 31) + fieldBytes(3, zxyz));
  ASSERT_TRUE(huge.ok());
  EXPECT_EQ(*huge, "xyz");
  EXPECT_LT(huge->capacity(), size_t(1) << 20);
  // Obsolete bzip2 data is passed over; lzma, lz4 and zstd are refused.
  EXPECT_EQ(*blobData(fieldBytes(5, "bz") + fieldBytes(1, "r")), "r");
  // The refused field comes first with usable raw data after it, so the refusal must win over the
  // fallback.
  for (int f : {4, 6, 7}) {
    auto r = blobData(fieldBytes(f, "x") + fieldBytes(1, "r"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), kPBFCompression);
  }
  EXPECT_FALSE(blobData(fieldVarint(2, 3)).ok());                          // no zlib stream
  // A zlib stream ends in a four-byte checksum, so dropping three bytes can leave the whole text
  // decodable; the missing end must still count as an error.
  EXPECT_FALSE(blobData(fieldBytes(3, zxyz.substr(0, zxyz.size() - 3))).ok());  // cut short
  EXPECT_FALSE(blobData(fieldBytes(3, "not zlib")).ok());
}

TEST(OsmPbf, VisitDecodesOnlyWhatIsAsked) {
  std::string strs = stringTable({"", "name", "Hall", "place", "town", "outer"});
  // Dense tags up to each 0; the id list shorter than the lat list keeps its last value.
  std::vector<uint64_t> kv{1, 2, 3, 4, 0, 0, 1, 2};
  // Split at the zeros, the list gives node 5 two tags, node 6 none and the third node one, whose
  // closing 0 is left out.
  std::string dense = denseGroup({5, 6}, {1, 2, 3}, {10, 20, 30}, &kv);
  // Member type 1 is a way and 0 a node, so 101 drops out. Three members but two roles leave the
  // last without one, which reads as empty.
  std::string rel = fieldVarint(1, 7) + fieldBytes(2, packedOf({1})) + fieldBytes(3, packedOf({2})) +
                    fieldBytes(8, packedOf({5, 0})) + fieldBytes(9, deltas({100, 101, 102})) +
                    fieldBytes(10, packedOf({1, 0, 1}));
  // Granularity and offsets are written after the groups, so a reader that decoded nodes as they
  // came would use the defaults.
  std::string block = strs + dense + fieldBytes(2, fieldBytes(4, rel)) + fieldVarint(17, 1000) +
                      fieldVarint(19, 5) + fieldVarint(20, 7);
  auto b = parseBlock(block);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->granularity, 1000);
  EXPECT_EQ(b->str(99), "");
  std::vector<std::tuple<int64_t, size_t, double, double>> nodes;
  std::vector<std::pair<std::vector<int64_t>, std::vector<std::string>>> rels;
  pbfVisit v;
  v.node = [&](int64_t id, const osmTags* t, double lat, double lon) {
    nodes.emplace_back(id, t ? t->size() : 0, lat, lon);
  };
  ASSERT_TRUE(visit(*b, v).ok());
  ASSERT_EQ(nodes.size(), 3u);
  // The tuple compares doubles exactly, so the expected value repeats the sum offset + granularity
  // * value before scaling: 5 + 1000 * 1 = 1005 nanodegrees of latitude.
  EXPECT_EQ(nodes[0], std::make_tuple(int64_t(5), size_t(2), (5 + 1000 * 1) * 1e-9, (7 + 1000 * 10) * 1e-9));
  EXPECT_EQ(std::get<0>(nodes[2]), 6);  // the last running id stays
  EXPECT_EQ(std::get<1>(nodes[1]), 0u);
  EXPECT_EQ(std::get<1>(nodes[2]), 1u);
  EXPECT_TRUE(rels.empty());
  pbfVisit rv;
  rv.relation = [&](int64_t, const osmTags*, const std::vector<int64_t>& ways, const std::vector<std::string_view>& roles) {
    rels.push_back({ways, std::vector<std::string>(roles.begin(), roles.end())});
  };
  ASSERT_TRUE(visit(*b, rv).ok());
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0].first, (std::vector<int64_t>{100, 102}));
  EXPECT_EQ(rels[0].second, (std::vector<std::string>{"outer", ""}));
}

}  // namespace
}  // namespace brindlex
