/*
 * Writes MP4 files through the writer and checks them in two ways: field by field with a box
 * walker, and by letting ffprobe and ffmpeg read and decode them. Parsed keeps the whole file
 * beside a map from box path to box, so a test can fetch a box body and read big-endian fields at
 * fixed offsets. Made-up NAL units are enough for the layout and error tests. The playback tests
 * need real HEVC, which encode produces and cuts into parameter sets and pictures. Files are
 * parsed after close, because the moov box is written there.
 */
#include "core/media/mp4_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/media/bmff.h"
#include "core/media/media_test_util.h"
#include "core/media/video_info.h"

namespace brindlex {
namespace {

using testutil::TempDir;

// Bytes pass through uint8_t first: a plain char may be signed, and 0x90 would otherwise widen to
// a negative number and set the upper bits. The caller must make sure that at + 3 lies inside the
// string.
uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}
uint64_t be64(const std::string& s, size_t at) { return uint64_t(be32(s, at)) << 32 | be32(s, at + 4); }
uint16_t be16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) << 8 | uint8_t(s[at + 1])); }

// The file read back through the box walker of the readers.
struct Parsed {
  std::string bytes;
  std::map<std::string, bmffBox> boxes;  // by path, e.g. "moov/trak/tkhd"

  // Body starts after the box header, so offsets used by the tests count from there; in a full box
  // the first four bytes are version and flags. A path that was not found makes at() throw, which
  // fails the test.
  std::string body(const std::string& path) const {
    const bmffBox& b = boxes.at(path);
    return bytes.substr(size_t(b.Body), size_t(b.end() - b.Body));
  }
};

Parsed parse(const std::string& path) {
  Parsed p;
  p.bytes = testutil::readAll(path);
  MemReader r(p.bytes);
  // A std::function, since the lambda calls itself for nested boxes.
  std::function<void(int64_t, int64_t, const std::string&)> walk = [&](int64_t from, int64_t to,
                                                                        const std::string& prefix) {
    for (const bmffBox& b : bmffBoxes(r, from, to)) {
      std::string name = prefix + b.Type;
      // The path is the key, so of two sibling boxes with the same type the later one replaces the
      // earlier. That is enough for a file with one track.
      p.boxes[name] = b;
      // Boxes that hold other boxes, with the number of body bytes before the first child. dref
      // and stsd have version, flags and an entry count (4 + 4 = 8); the hvc1 sample entry has 78
      // bytes of fixed fields. A box type not listed here is recorded but not entered.
      static const std::map<std::string, int64_t> inner = {
          {"moov", 0}, {"trak", 0}, {"mdia", 0}, {"minf", 0}, {"dinf", 0}, {"stbl", 0}, {"dref", 8},
          {"stsd", 8}, {"hvc1", 78}};
      if (auto it = inner.find(b.Type); it != inner.end()) walk(b.Body + it->second, b.end(), name + "/");
    }
  };
  walk(0, int64_t(p.bytes.size()), "");
  return p;
}

const std::string kStbl = "moov/trak/mdia/minf/stbl/";

// Reads the time-to-sample table as (sample count, duration) pairs. The entry count is at 4, after
// version and flags, and pair i starts at 8 + 8 * i.
std::vector<std::pair<uint32_t, uint32_t>> sttsRuns(const Parsed& p) {
  std::string b = p.body(kStbl + "stts");
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (uint32_t i = 0; i < be32(b, 4); i++) runs.push_back({be32(b, 8 + 8 * i), be32(b, 12 + 8 * i)});
  return runs;
}

// Takes the complete box, header included: 4 bytes of size, 4 of type and 1 of record version come
// before the 12 bytes of profile, compatibility, constraint flags and level.
std::string profileOf(const std::string& hvcCBox) { return hvcCBox.substr(9, 12); }

const std::string kVPS("\x40\x01\x0c\x01", 4);
const std::string kPPS("\x44\x01\xc1\x72", 4);

TEST(Mp4Writer, LayoutReadsBack) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<int64_t> durations;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    uint32_t total;
  };
  // Neighbours with equal durations share a run, but a value that returns later opens a new one:
  // 3000, 3000, 500, 3000 gives three runs. In the last row 0 and -5 both count as 1 ms, so the
  // total is 1 + 1 + 7 = 9.
  std::vector<Case> cases = {
      {"three", {3000, 3000, 500}, {{2, 3000}, {1, 500}}, 6500},
      {"runs", {3000, 3000, 500, 3000}, {{2, 3000}, {1, 500}, {1, 3000}}, 9500},
      {"tiny", {0, -5, 7}, {{2, 1}, {1, 7}}, 9},
  };
  for (const Case& c : cases) {
    std::string path = dir.file(c.name + ".mp4");
    auto w = newMP4(path, 1920, 1080);
    ASSERT_TRUE(w.ok()) << w.error().message();
    (*w)->vps = kVPS;
    (*w)->sps = std::string("\x42\x01\x01\x01\x60\x00\x00\x00\x90\x00\x00\x00\x00\x00\x5d\xa0", 16);
    (*w)->pps = kPPS;
    std::vector<uint32_t> sizes;
    for (size_t i = 0; i < c.durations.size(); i++) {
      // The first unit grows with i so that sample sizes differ and a mixed-up size or offset
      // shows. With a 4-byte length before each unit, the samples take 4 + 10 + 4 + 3 = 21 bytes,
      // then 22, then 23.
      std::vector<std::string> nals = {std::string(10 + i, char('a' + i)), std::string(3, 'z')};
      sizes.push_back(uint32_t(4 + nals[0].size() + 4 + nals[1].size()));
      ASSERT_TRUE((*w)->add(nals, c.durations[i]).ok());
    }
    ASSERT_TRUE((*w)->close().ok()) << c.name;

    Parsed p = parse(path);
    // The literal is split after \x20 because a hex escape swallows following hex digits, and the
    // f of ftyp is one. The explicit length keeps the zero bytes.
    EXPECT_EQ(p.bytes.substr(0, 32), std::string("\0\0\0\x20" "ftypisom\0\0\x02\0isomiso2hvc1mp41", 32));
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. The header is thus
    // 16 bytes, from 32 to 48, and samples begin at 48.
    EXPECT_EQ(p.bytes.substr(32, 8), std::string("\0\0\0\x01mdat", 8));
    uint64_t sum = 0;
    for (uint32_t s : sizes) sum += s;
    // The box size counts its own header: for three samples 16 + 21 + 22 + 23 = 82, and moov
    // follows at 48 + 66 = 114.
    EXPECT_EQ(be64(p.bytes, 40), 16 + sum) << c.name;
    EXPECT_EQ(p.boxes.at("moov").Off, int64_t(48 + sum));

    std::string mvhd = p.body("moov/mvhd");
    EXPECT_EQ(be32(mvhd, 12), 1000u);
    EXPECT_EQ(be32(mvhd, 16), c.total) << c.name;
    EXPECT_EQ(be32(mvhd, 96), 2u);
    std::string tkhd = p.body("moov/trak/tkhd");
    EXPECT_EQ(be32(tkhd, 0), 3u);
    EXPECT_EQ(be32(tkhd, 20), c.total);
    // Track width and height are 16.16 fixed-point numbers, hence the shift; the sample entry
    // below holds the same values as plain 16-bit integers.
    EXPECT_EQ(be32(tkhd, 76), 1920u << 16);
    EXPECT_EQ(be32(tkhd, 80), 1080u << 16);
    std::string mdhd = p.body("moov/trak/mdia/mdhd");
    EXPECT_EQ(be32(mdhd, 12), 1000u);
    EXPECT_EQ(be32(mdhd, 16), c.total);
    EXPECT_EQ(be16(mdhd, 20), 0x55C4);
    EXPECT_EQ(p.body("moov/trak/mdia/hdlr").substr(8, 4), "vide");
    std::string entry = p.body(kStbl + "stsd/hvc1");
    EXPECT_EQ(be16(entry, 24), 1920);
    EXPECT_EQ(be16(entry, 26), 1080);
    // The compressor name is a counted string: its first byte is the length, 4.
    EXPECT_EQ(entry.substr(42, 5), "\x04HEVC");
    EXPECT_TRUE(p.boxes.count(kStbl + "stsd/hvc1/hvcC"));
    EXPECT_EQ(p.body(kStbl + "stsd/hvc1/colr"), std::string("nclx\0\1\0\1\0\1\0", 11));
    EXPECT_EQ(sttsRuns(p), c.runs) << c.name;
    // Without an stss box a reader takes each sample as a sync sample, which fits all-intra input.
    // Offsets must be in the 64-bit co64 table, so stco has to be absent.
    EXPECT_FALSE(p.boxes.count(kStbl + "stss"));
    EXPECT_FALSE(p.boxes.count(kStbl + "stco"));
    std::string stsz = p.body(kStbl + "stsz");
    std::string co64 = p.body(kStbl + "co64");
    ASSERT_EQ(be32(stsz, 8), sizes.size());
    ASSERT_EQ(be32(co64, 4), sizes.size());
    // Samples lie back to back from the end of the mdat header, so the expected offsets are
    // running sums: 48, 69, 91 and so on.
    uint64_t off = 48;
    for (size_t i = 0; i < sizes.size(); i++) {
      EXPECT_EQ(be32(stsz, 12 + 4 * i), sizes[i]);
      EXPECT_EQ(be64(co64, 8 + 8 * i), off) << c.name << " sample " << i;
      // The sample at its offset starts with its first NAL unit's length.
      EXPECT_EQ(be32(p.bytes, off), 10 + i);
      off += sizes[i];
    }
  }
}

TEST(Mp4Writer, NoPicturesAndShortParameterSets) {
  TempDir dir;
  {
    auto w = newMP4(dir.file("empty.mp4"), 64, 64);
    ASSERT_TRUE(w.ok());
    (*w)->sps = std::string("\x42\x01\x01\x01\x60\x00\x00\x00\x90\x00\x00\x00\x00\x00\x5d", 15);
    Status s = (*w)->close();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "no pictures");
    // The failed close adds nothing: ftyp (32 bytes) and the mdat header (16) are all that is in
    // the file.
    EXPECT_EQ(testutil::readAll(dir.file("empty.mp4")).size(), 48u);
  }
  {
    auto w = newMP4(dir.file("nosps.mp4"), 64, 64);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE((*w)->add({"abc"}, 40).ok());
    Status s = (*w)->close();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "no pictures");
  }
  {
    auto w = newMP4(dir.file("short.mp4"), 64, 64);
    ASSERT_TRUE(w.ok());
    (*w)->sps = "\x42";
    // An SPS too short to hold the profile bytes yields zeros in their place. It is not empty,
    // though, so close still succeeds.
    EXPECT_EQ(profileOf((*w)->hvcCBox()), std::string(12, '\0'));
    ASSERT_TRUE((*w)->add({"abc"}, 40).ok());
    ASSERT_TRUE((*w)->close().ok());
    Parsed p = parse(dir.file("short.mp4"));
    // This is the body without its 8-byte header, so the profile bytes start at 1 here, not at 9
    // as in profileOf. The parameter set arrays start at 23.
    std::string hvcC = p.body(kStbl + "stsd/hvc1/hvcC");
    EXPECT_EQ(hvcC.substr(1, 12), std::string(12, '\0'));
    // VPS and PPS never set: arrays of length 0; the SPS its one byte.
    EXPECT_EQ(hvcC.substr(23), std::string("\xA0\0\1\0\0\xA1\0\1\0\1\x42\xA2\0\1\0\0", 16));
  }
  // The directory does not exist, so the file cannot be created and the error comes from newMP4
  // itself.
  EXPECT_FALSE(newMP4(dir.file("missing/x.mp4"), 64, 64).ok());

  // Emulation-prevention bytes inside the profile bytes are not part of them.
  auto w = newMP4(dir.file("epb.mp4"), 64, 64);
  ASSERT_TRUE(w.ok());
  (*w)->sps = std::string("\x42\x01\x01\x01\x60\x00\x00\x00\x90\x00\x00\x00\x00\x00\x5d", 15);
  // The box is built from the parameter sets as they stand at the call, so one writer can be asked
  // twice. The second SPS is the first with three 03 bytes put in after pairs of zeros; dropping
  // them turns its 18 bytes back into 15.
  std::string plain = profileOf((*w)->hvcCBox());
  (*w)->sps = std::string("\x42\x01\x01\x01\x60\x00\x00\x03\x00\x90\x00\x00\x03\x00\x00\x03\x00\x5d", 18);
  EXPECT_EQ(profileOf((*w)->hvcCBox()), plain);
  EXPECT_EQ(plain, std::string("\x01\x60\x00\x00\x00\x90\x00\x00\x00\x00\x00\x5d", 12));
}

// HEVC from Debian's ffmpeg, split at start codes into parameter sets (the
// first of each kind) and pictures.
struct Stream {
  std::string vps, sps, pps;
  std::vector<std::vector<std::string>> pictures;
  std::string file;
};

// keyint=1 makes each picture intra, as the writer demands. The raw stream is then cut at start
// codes into NAL units, and the units are grouped into pictures, one list for each call of add.
Stream encode(const TempDir& dir, int frames, const std::string& size) {
  Stream s;
  s.file = dir.file("in.hevc");
  testutil::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=1",
                     "-frames:v", std::to_string(frames), "-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params",
                     "keyint=1:log-level=error", "-f", "hevc", s.file});
  std::string b = testutil::readAll(s.file);
  std::vector<std::string> nals;
  size_t i = 0, start = std::string::npos;
  while (i + 3 <= b.size()) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      if (start != std::string::npos) {
        // A four-byte start code 00 00 00 01 matches at its second zero, which leaves the first
        // one on the end of the unit before it. A NAL unit never ends in a zero byte, so trimming
        // loses nothing.
        size_t end = i;
        while (end > start && b[end - 1] == 0) end--;
        nals.push_back(b.substr(start, end - start));
      }
      start = i + 3;
      i += 3;
    } else {
      i++;
    }
  }
  if (start != std::string::npos) nals.push_back(b.substr(start));
  bool vcl = false;
  for (const std::string& n : nals) {
    // The type is the six bits after the top bit of the header: 0x40 gives 32 (VPS), 0x42 gives 33
    // (SPS), 0x44 gives 34 (PPS).
    int type = (uint8_t(n[0]) >> 1) & 0x3F;
    if (type == 32 || type == 33 || type == 34) {
      std::string& ps = type == 32 ? s.vps : type == 33 ? s.sps : s.pps;
      // Parameter sets go into the sample entry and stay out of the samples, as the hvc1 type
      // requires; repeats are dropped.
      if (ps.empty()) ps = n;
      continue;
    }
    bool isVcl = type < 32;
    // The top bit of the byte after the 2-byte NAL header marks the first slice segment of a
    // picture. Further slices of the same picture have it clear and join the current list.
    bool firstSlice = isVcl && n.size() > 2 && (uint8_t(n[2]) & 0x80);
    bool prefix = type >= 35 && type <= 39;
    // A new picture starts only once the current one holds a slice. So SEI, slice, SEI, slice
    // becomes two pictures of two units, and a leading SEI is not parted from its slice.
    if (s.pictures.empty() || (vcl && (firstSlice || prefix))) {
      s.pictures.emplace_back();
      vcl = false;
    }
    s.pictures.back().push_back(n);
    vcl = vcl || isVcl;
  }
  return s;
}

// With -count_frames ffprobe decodes the stream and reports nb_read_frames, while nb_frames is
// what the container declares; the tests compare both.
nlohmann::json probe(const std::string& path) {
  return nlohmann::json::parse(testutil::runTool(
      {"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path}));
}

// Decodes the file to nowhere and returns what went wrong; an empty string means no message and
// exit code 0. The extra arguments go before -i, so they act on the input.
std::string decodeErrors(const std::vector<std::string>& extra, const std::string& path) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  for (std::string a : {"-i", path.c_str(), "-f", "null", "-"}) argv.push_back(a);
  auto r = runProgram(argv, std::chrono::seconds(60));
  if (!r) return r.error().message();
  return r->err + (r->exitCode == 0 ? "" : "exit " + std::to_string(r->exitCode));
}

TEST(Mp4Writer, FfmpegPlaysWhatWeWrite) {
  for (const char* t : {"ffmpeg", "ffprobe"})
    if (!testutil::haveTool(t)) GTEST_SKIP() << t << " is not installed";
  TempDir dir;
  Stream s = encode(dir, 3, "320x240");
  ASSERT_EQ(s.pictures.size(), 3u);
  ASSERT_FALSE(s.sps.empty());
  std::string out = dir.file("ours.mp4");
  auto w = newMP4(out, 320, 240);
  ASSERT_TRUE(w.ok());
  (*w)->vps = s.vps;
  (*w)->sps = s.sps;
  (*w)->pps = s.pps;
  const int64_t durations[] = {3000, 3000, 500};
  for (size_t i = 0; i < 3; i++) ASSERT_TRUE((*w)->add(s.pictures[i], durations[i]).ok());
  ASSERT_TRUE((*w)->close().ok());

  nlohmann::json j = probe(out);
  ASSERT_EQ(j["streams"].size(), 1u);
  auto& v = j["streams"][0];
  EXPECT_EQ(v["codec_name"], "hevc");
  EXPECT_EQ(v["codec_tag_string"], "hvc1");
  EXPECT_EQ(v["width"], 320);
  EXPECT_EQ(v["height"], 240);
  EXPECT_EQ(v["nb_frames"], "3");
  EXPECT_EQ(v["nb_read_frames"], "3");
  EXPECT_EQ(v["time_base"], "1/1000");
  EXPECT_EQ(std::stod(j["format"]["duration"].get<std::string>()), 6.5);
  EXPECT_EQ(decodeErrors({}, out), "");
  // The third picture shows from 6.0 to 6.5 s, so this seek must start decoding at the last sample
  // without the ones before it.
  EXPECT_EQ(decodeErrors({"-ss", "6.2"}, out), "");

  // Our own reader of clips sees what ffprobe sees.
  auto info = videoInfoFor(out);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ((*info)->W, v["width"].get<int>());
  EXPECT_EQ((*info)->H, v["height"].get<int>());
  EXPECT_DOUBLE_EQ((*info)->Dur, std::stod(j["format"]["duration"].get<std::string>()));
  std::string rate = v["avg_frame_rate"].get<std::string>();
  size_t slash = rate.find('/');
  ASSERT_NE(slash, std::string::npos) << rate;
  // ffprobe gives the rate as a fraction, so both halves are parsed and divided. Three pictures in
  // 6.5 s make about 0.46 per second.
  EXPECT_DOUBLE_EQ((*info)->FPS, std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1))) << rate;
  EXPECT_DOUBLE_EQ((*info)->FPS, 3 / 6.5);
  // All-intra x265 signals the range-extensions profile (Main Intra), 4:2:0,
  // 8 bits, as ffprobe says too.
  EXPECT_EQ(v["profile"], "Rext");
  EXPECT_EQ(v["pix_fmt"], "yuv420p");
  EXPECT_EQ((*info)->Codec, "H.265 Main 4:2:0 8-bit");
  EXPECT_EQ((*info)->Rotate, 0);

  // ffmpeg's own muxer takes the same profile bytes from the same SPS.
  std::string ref = dir.file("ref.mp4");
  testutil::runTool({"ffmpeg", "-v", "error", "-y", "-i", s.file, "-c", "copy", ref});
  std::string refBytes = testutil::readAll(ref);
  // The search finds the type field, 4 bytes into the box. Adding 4 for the type and 1 for the
  // version gives the same place as offset 9 in profileOf.
  size_t at = refBytes.find("hvcC");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(profileOf((*w)->hvcCBox()), refBytes.substr(at + 5, 12));
  // x265's SPS carries an emulation-prevention byte inside those bytes.
  EXPECT_NE(s.sps.substr(3, 12), refBytes.substr(at + 5, 12));
}

// In a child process a lowered file-size limit cuts the second sample short;
// once the limit is raised the next sample lands where its co64 entry says.
TEST(Mp4Writer, ShortSampleWriteIsNotRecorded) {
  for (const char* t : {"ffmpeg", "ffprobe"})
    if (!testutil::haveTool(t)) GTEST_SKIP() << t << " is not installed";
  TempDir dir;
  Stream s = encode(dir, 3, "320x240");
  ASSERT_EQ(s.pictures.size(), 3u);
  std::string out = dir.file("cut.mp4");
  // The bytes a picture takes in the file: each unit with its 4-byte length.
  auto sizeOf = [](const std::vector<std::string>& nals) {
    size_t n = 0;
    for (const std::string& x : nals) n += 4 + x.size();
    return n;
  };
  // Room for the 48 header bytes, the whole first sample and half of the second, so the second add
  // must fail partway through its data.
  const rlim_t limit = 48 + sizeOf(s.pictures[0]) + sizeOf(s.pictures[1]) / 2;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports by exit code, a different one for each step, since a failed gtest assertion
  // here would not reach the parent. SIGXFSZ is ignored first: its default action would kill the
  // process instead of letting the write fail.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Copied from the old limit so that the hard limit stays as it was; a process may raise its
    // soft limit again only up to that.
    rlimit low = old;
    low.rlim_cur = limit;
    auto w = newMP4(out, 320, 240);
    if (!w) ::_exit(10);
    (*w)->vps = s.vps;
    (*w)->sps = s.sps;
    (*w)->pps = s.pps;
    if (::setrlimit(RLIMIT_FSIZE, &low) != 0) ::_exit(11);
    if (!(*w)->add(s.pictures[0], 1000).ok()) ::_exit(12);
    if ((*w)->add(s.pictures[1], 1000).ok()) ::_exit(13);
    if (::setrlimit(RLIMIT_FSIZE, &old) != 0) ::_exit(14);
    if (!(*w)->add(s.pictures[2], 1000).ok()) ::_exit(15);
    if (!(*w)->close().ok()) ::_exit(16);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  Parsed p = parse(out);
  std::string co64 = p.body(kStbl + "co64");
  ASSERT_EQ(be32(co64, 4), 2u);
  // The third picture takes the place of the failed one, right after the first, and overwrites the
  // partial bytes there.
  EXPECT_EQ(be64(co64, 8 + 8), 48 + sizeOf(s.pictures[0]));
  nlohmann::json j = probe(out);
  EXPECT_EQ(j["streams"][0]["nb_read_frames"], "2");
  EXPECT_EQ(decodeErrors({}, out), "");
}

}  // namespace
}  // namespace brindlex
