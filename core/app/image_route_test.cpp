// The pictures route in-process: requests made by hand against a server
// whose session shows a library on a temporary folder of generated files.
#include "core/app/image_route.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/app/app_test_util.h"
#include "core/app/server.h"
#include "core/imaging/jpeg_codec.h"
#include "core/library/app_settings.h"
#include "core/library/library.h"
#include "core/library/test_tree.h"
#include "core/media/jpeg_preview.h"
#include "core/media/media_test_util.h"
#include "core/platform/platform.h"
#include "core/platform/settings_dir.h"
#include "internal/base/log.h"
#include "internal/httpd/serve_content.h"

namespace brindlex {
namespace {

using brindlex::testing::TempDir;
using brindlex::testing::touch;
using testutil::exifSegment;
using testutil::TiffBuilder;
using testutil::withMPF;

// Compared as a whole string, so a changed order or spacing of the directives fails the tests too.
// 31536000 is 365 days of 86400 seconds.
constexpr const char* kOneYear = "private, max-age=31536000, immutable";

// A smooth opaque picture, different for each seed.
std::string jpegOf(int w, int h, unsigned seed = 1) {
  ImagePtr p = newRaster(w, h).value();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* q = p->row(y) + 4 * x;
      // Red runs from left to right, shifted by the seed and wrapped at 256: with seed 1 the last
      // column is 255 + 40 = 295, stored as 39. The max(1, ...) keeps a picture one pixel wide
      // from dividing by zero.
      q[0] = uint8_t((255 * x / std::max(1, w - 1) + seed * 40) & 0xFF);
      q[1] = uint8_t(255 * y / std::max(1, h - 1));
      // A checkerboard of 16-pixel squares. Only the seed's parity matters here, so seeds 1 and 3
      // share the board and differ in red alone.
      q[2] = uint8_t(((x / 16 + y / 16 + seed) % 2) ? 200 : 40);
      q[3] = 255;
    }
  return encodeJPEGBytes(Picture(p), 90).value();
}

// The first two bytes of a JPEG are its SOI marker. The Exif segment, holding just tag 0x0112
// (orientation), goes right behind them, and the picture data stays as it was.
std::string withExifOrientation(const std::string& jpeg, int orientation) {
  TiffBuilder t(true);
  return jpeg.substr(0, 2) + exifSegment(t.build({t.shortv(0x0112, uint16_t(orientation))})) + jpeg.substr(2);
}

// The 36 bytes after SOI of an embedded copy made upright like its parent.
std::string orientationOnlyApp1(int o) {
  // The length 29 is given because the literal holds zero bytes; 29 + 1 + 6 makes the 36. The
  // segment's own length field, 0x22 = 34, leaves out the two marker bytes. The literal is split
  // after \x22 because the E of Exif would otherwise be read as one more hex digit.
  return std::string("\xFF\xE1\x00\x22" "Exif\0\0" "MM\x00\x2A\x00\x00\x00\x08" "\x00\x01\x01\x12\x00\x03"
                     "\x00\x00\x00\x01\x00",
                     29) +
         char(o) + std::string(6, '\0');
}

// An unreadable header gives 0 by 0, so a broken reply body fails the size comparison instead of
// ending the test program.
std::pair<int, int> frameOf(const std::string& jpeg) {
  auto h = readJPEGHeader(jpeg);
  return h.ok() ? std::pair{h->width, h->height} : std::pair{0, 0};
}

struct Reply {
  int status = 0;
  std::string body;
  httpd::Headers headers;
  std::string h(const char* name) const { return headers.get(name); }
};

// A server on a temporary settings folder (apptest::ServerTest) with a photo folder to open.
class ImageRoute : public apptest::ServerTest {
 protected:
  // Opens the photo folder as the default session.
  void open() {
    // Until a library is added to the session the route answers 409. A failed ASSERT in here
    // leaves only this helper, not the test that called it.
    auto lib = std::make_shared<Library>();
    ASSERT_TRUE(lib->OpenOpts({photos.path()}, "", false, false, true, "").ok());
    srv->sess.add(lib, true);
  }
  // The name may include a folder, as in "Good/g.jpg". Returns the full path, for tests that read
  // the file back or change its times.
  std::string put(const std::string& name, const std::string& data) {
    touch(photos / name, data);
    return photos / name;
  }
  // Calls the handler directly, without a socket. The request and response are local to each call
  // while the server and cache are the fixture's, so requests of one test share renditions, even
  // from several threads.
  Reply get(const std::string& target, const std::string& method = "GET",
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    httpd::Request r;
    r.setMethod(method);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(r.setTarget(target).ok()) << target;
    r.setRemoteAddr("127.0.0.1:5555");
    for (auto& [k, v] : headers) r.mutableHeaders().set(k, v);
    httpd::Response w;
    handleImage(*srv, cache, r, w);
    return {w.status(), w.body(), w.headers()};
  }

  // 64 MiB, and new for each test because the fixture is built anew, so the counts from
  // rendersForTest start at zero.
  renderCache cache{64 << 20};
};

// The file is on disk but open() is not called: having no library is a conflict with a JSON body,
// not a plain 404.
TEST_F(ImageRoute, WithoutASessionAsksForFolders) {
  put("a.jpg", jpegOf(64, 48));
  Reply r = get("/img/a.jpg");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"no folders open yet\",\"setup\":true}\n");
}

TEST_F(ImageRoute, RefusesWhatItMustNotServe) {
  put("a.jpg", jpegOf(64, 48));
  put("notes.txt", "x");
  put("a.xmp", "<x/>");
  put("a.nef", "raw");
  put("Good/g.jpg", jpegOf(32, 32));
  // A directory with a picture's name: the extension alone must not be enough to be served.
  std::filesystem::create_directories(photos / "folder.jpg");
  put("sub/a.jpg", jpegOf(32, 32));
  open();
  // One root is open, so r=5 and r=-1 are both out of range. Pile names are case-sensitive (good
  // is not Good), and a.jpg?d=Good looks in the pile, where there is only g.jpg.
  for (const char* target : {"/img/../a.jpg", "/img/.a.jpg", "/img/sub/a.jpg", "/img/notes.txt", "/img/a.xmp",
                             "/img/a.nef", "/img/missing.jpg", "/img/folder.jpg", "/img/a.jpg?d=Other",
                             "/img/g.jpg?d=good", "/img/a.jpg?r=5", "/img/a.jpg?r=-1", "/img/a.jpg?s=video",
                             "/img/", "/img/a.jpg?d=Good"}) {
    Reply r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    EXPECT_EQ(r.h("Cache-Control"), "") << target;
  }
  // A root index that is not a number is root 0; a known pile is found.
  EXPECT_EQ(get("/img/a.jpg?r=abc").status, 200);
  EXPECT_EQ(get("/img/g.jpg?d=Good").status, 200);
}

TEST_F(ImageRoute, CameraJPEGThumbAndPreviewComeFromTheEmbeddedCopies) {
  // Each copy has its own seed, so comparing bytes tells which of them was served.
  std::string preview = jpegOf(1620, 1080, 2), small = jpegOf(160, 120, 3), mid = jpegOf(1000, 667, 4);
  // Only the main picture carries an orientation. The copies have no Exif of their own, so the 6
  // expected in the replies can come only from the parent.
  std::string cam = put("cam.jpg", withMPF(withExifOrientation(jpegOf(640, 480), 6), {small, preview}));
  put("mid.jpg", withMPF(withExifOrientation(jpegOf(200, 150), 3), {mid}));
  std::string plain = put("plain.jpg", jpegOf(120, 80));
  // A PNG signature followed by text that no decoder accepts, so a good reply shows that the file
  // was not decoded.
  std::string png = put("pic.png", "\x89PNG\r\n\x1a\nnot really");
  put("DxO/cam_DxO.jpg", withMPF(jpegOf(64, 48), {preview}));
  open();

  // thumb: the copy chosen for 320 is the 1620-pixel one, shrunk to 480.
  Reply t = get("/img/cam.jpg?s=thumb");
  ASSERT_EQ(t.status, 200) << t.body;
  EXPECT_EQ(t.h("Content-Type"), "image/jpeg");
  EXPECT_EQ(t.h("X-Brindlex-Rendition"), "rendered");
  EXPECT_EQ(t.h("Content-Length"), std::to_string(t.body.size()));
  // 1080 * 480 / 1620 = 320. The frame stays landscape although orientation 6 means a quarter
  // turn: the turn is carried by the tag and the pixels are not rotated.
  EXPECT_EQ(frameOf(t.body), std::pair(480, 320));
  EXPECT_EQ(t.body.substr(2, 36), orientationOnlyApp1(6));
  // preview: the copy chosen for 1600, byte for byte, made upright like its parent.
  Reply p = get("/img/cam.jpg?s=preview");
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.body, withOrientation(preview, 6));
  // A copy of 1200 pixels or less is the thumbnail as it is.
  Reply m = get("/img/mid.jpg?s=thumb");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.body, withOrientation(mid, 3));
  EXPECT_EQ(frameOf(m.body), std::pair(1000, 667));
  // The DxO folder is accepted inside the path, unlike sub/ in the test above. Its parent has no
  // Exif, which counts as orientation 1.
  EXPECT_EQ(get("/img/DxO/cam_DxO.jpg?s=preview").body, withOrientation(preview, 1));

  // Without previews, and for the full size, a JPEG is served as it is.
  for (const char* target : {"/img/plain.jpg?s=thumb", "/img/plain.jpg?s=preview", "/img/cam.jpg?s=full",
                             "/img/cam.jpg", "/img/cam.jpg?s=huge"}) {
    // An unknown size such as "huge" is treated like no size at all: the original, not an error.
    Reply o = get(target);
    EXPECT_EQ(o.status, 200) << target;
    EXPECT_EQ(o.h("X-Brindlex-Rendition"), "original") << target;
    EXPECT_EQ(o.h("Content-Type"), "image/jpeg") << target;
    EXPECT_EQ(o.body, testing::slurp(std::string(target).find("plain") != std::string::npos ? plain : cam)) << target;
  }
  Reply pngThumb = get("/img/pic.png?s=thumb");
  EXPECT_EQ(pngThumb.h("X-Brindlex-Rendition"), "original");
  EXPECT_EQ(pngThumb.h("Content-Type"), "image/png");
  // "no embedded preview" is the quiet fallback: no log line for any of this.
  EXPECT_EQ(log.find("preview"), std::string::npos) << log;
  // The log gathers the lines of the whole test, so both checks have to come after the last
  // request.
  EXPECT_EQ(log.find("render"), std::string::npos) << log;
}

TEST_F(ImageRoute, DocumentsVideosAndRenderersStillToCome) {
  put("doc.pdf", "%PDF-1.4\n%%EOF\n");
  // The explicit 12 keeps the leading zero bytes, at which a plain C string would end. The literal
  // is split because the f of ftyp would otherwise be taken into the hex escape. The box claims
  // 0x18 = 24 bytes, more than the file has.
  put("clip.mp4", std::string("\0\0\0\x18" "ftypmp42", 12));
  put("clip.mov", std::string("\0\0\0\x14" "ftypqt  ", 12));
  put("shot.heic", std::string("\0\0\0\x18" "ftypheic", 12));
  put("cam.jpg", jpegOf(64, 48));
  open();
  struct Case {
    std::string target;
    int status;
    std::string body;  // for 415, the plain-text message
  } cases[] = {
      {"/img/doc.pdf?s=preview", 415, "documents are drawn in the window (s=doc)"},
      {"/img/doc.pdf", 415, "documents are drawn in the window (s=doc)"},
      {"/img/clip.mp4?s=thumb", 415, "not a QuickTime/MP4 file (no moov box)"},
      {"/img/shot.heic?s=preview", 415, "HEIF: Invalid input: No 'ftyp' box"},
      {"/img/shot.heic?s=full", 415, "HEIF: Invalid input: No 'ftyp' box"},
      {"/img/cam.jpg?s=dev", 415, "not a RAW file"},
      {"/img/cam.jpg?s=devfull", 415, "not a RAW file"},
      {"/img/clip.mp4?s=devfull", 415, "not a RAW file"},
  };
  for (const Case& c : cases) {
    // Adds a version to each target, since without one a missing Cache-Control would prove
    // nothing. The separator depends on whether the target already has a query.
    Reply r = get(c.target + (c.target.find('?') == std::string::npos ? "?" : "&") + "v=7");
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body + "\n") << c.target;
    EXPECT_EQ(r.h("Content-Type"), "text/plain; charset=utf-8") << c.target;
    EXPECT_EQ(r.h("Cache-Control"), "") << c.target << ": a failure must not stay in the browser";
  }
  // The one thumb request logs twice: first the attempt at an embedded preview fails, then the
  // renderer does.
  EXPECT_NE(log.find("preview clip.mp4: not a QuickTime/MP4 file (no moov box)"), std::string::npos) << log;
  EXPECT_NE(log.find("render clip.mp4 (thumb): not a QuickTime/MP4 file (no moov box)"), std::string::npos);
  EXPECT_NE(log.find("render cam.jpg (dev): not a RAW file"), std::string::npos);

  // The same PDF that got 415 above is served whole under s=doc. The sandbox policy makes the
  // browser open it without scripts and apart from the app's own origin.
  Reply d = get("/img/doc.pdf?s=doc");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.h("Content-Type"), "application/pdf");
  EXPECT_EQ(d.h("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(d.body, "%PDF-1.4\n%%EOF\n");
  // The clip that could not give a thumbnail is still sent here, because s=video passes the bytes
  // on without parsing them. A .mov is labelled video/mp4 as well.
  for (const char* v : {"/img/clip.mp4?s=video", "/img/clip.mov?s=video"}) {
    Reply r = get(v);
    EXPECT_EQ(r.status, 200) << v;
    EXPECT_EQ(r.h("Content-Type"), "video/mp4") << v;
    EXPECT_EQ(r.body.size(), 12u) << v;
  }
}

TEST_F(ImageRoute, VersionedRepliesAreKeptAYearOnlyWhenTheySucceed) {
  std::string preview = jpegOf(1620, 1080, 2);
  put("cam.jpg", withMPF(jpegOf(64, 48), {preview}));
  std::string plain = put("plain.jpg", jpegOf(120, 80));
  put("doc.pdf", "%PDF-1.4\n%%EOF\n");
  open();
  struct stat st {};
  ASSERT_EQ(stat(plain.c_str(), &st), 0);
  // HTTP dates have whole seconds, so the nanoseconds of the file time are left out.
  std::string lastMod = httpd::formatHTTPTime(st.st_mtim.tv_sec);
  using H = std::vector<std::pair<std::string, std::string>>;
  // The cached flag needs both a v in the query and a reply that succeeds. 206 and 304 count as
  // success; 412, 415, 416 and 404 do not. The range of 416 begins far past the end of the small
  // file, and the 412 date lies before the file was written.
  struct Case {
    std::string target;
    H headers;
    int status;
    bool cached;
  } cases[] = {
      {"/img/cam.jpg?s=preview&v=1", {}, 200, true},
      {"/img/cam.jpg?s=preview", {}, 200, false},
      {"/img/plain.jpg?s=thumb&v=1", {}, 200, true},
      {"/img/plain.jpg?s=thumb", {}, 200, false},
      {"/img/doc.pdf?s=doc&v=1", {}, 200, true},
      {"/img/plain.jpg?v=1", {{"Range", "bytes=0-9"}}, 206, true},
      {"/img/plain.jpg?v=1", {{"If-Modified-Since", lastMod}}, 304, true},
      {"/img/plain.jpg?v=1", {{"Range", "bytes=99999999-"}}, 416, false},
      {"/img/plain.jpg?v=1", {{"If-Unmodified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}}, 412, false},
      {"/img/doc.pdf?s=preview&v=1", {}, 415, false},
      {"/img/gone.jpg?v=1", {}, 404, false},
  };
  for (const Case& c : cases) {
    Reply r = get(c.target, "GET", c.headers);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.h("Cache-Control"), c.cached ? kOneYear : "") << c.target << " " << c.status;
  }
}

TEST_F(ImageRoute, HeadHasTheHeadersWithoutTheBody) {
  std::string preview = jpegOf(1620, 1080, 2);
  put("cam.jpg", withMPF(jpegOf(64, 48), {preview}));
  put("plain.jpg", jpegOf(120, 80));
  open();
  Reply got = get("/img/cam.jpg?s=thumb");
  // The GET has already filled the cache, so this HEAD describes the same rendition and the two
  // lengths must agree.
  Reply head = get("/img/cam.jpg?s=thumb", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.h("Content-Length"), std::to_string(got.body.size()));
  EXPECT_EQ(head.h("X-Brindlex-Rendition"), "rendered");
  Reply orig = get("/img/plain.jpg?s=thumb", "HEAD");
  EXPECT_EQ(orig.status, 200);
  EXPECT_TRUE(orig.body.empty());
  EXPECT_EQ(orig.h("X-Brindlex-Rendition"), "original");
}

#ifdef BRINDLEX_TEST_HOOKS

// 200 camera files: small main pictures with a 1620-pixel and a 160-pixel
// copy, four different previews and orientations among them.
struct CameraSet {
  // The three vectors run in step: index i is the same file in each.
  std::vector<std::string> names;
  std::vector<std::string> previews;  // the 1620-pixel copy of each file
  std::vector<int> orientations;
};

// Takes the fixture's put as a function, because this helper stands outside the class. The four
// previews are encoded once and shared, which saves encoding one for each file.
CameraSet cameraFiles(const std::function<void(const std::string&, const std::string&)>& put, int n) {
  CameraSet s;
  std::string thumb = jpegOf(160, 120, 9);
  std::vector<std::string> previews;
  for (unsigned i = 0; i < 4; i++) previews.push_back(jpegOf(1620, 1080, i));
  const int orients[] = {1, 3, 6, 8};
  for (int i = 0; i < n; i++) {
    std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
    int o = orients[i % 4];
    // Preview and orientation both go by i % 4, so file 5 has the preview of seed 1 and
    // orientation 3. Files four apart share both, and yet each needs its own rendition because the
    // path is part of the cache key.
    put(name, withMPF(withExifOrientation(jpegOf(96, 64, unsigned(i)), o), {thumb, previews[size_t(i % 4)]}));
    s.names.push_back(name);
    s.previews.push_back(previews[size_t(i % 4)]);
    s.orientations.push_back(o);
  }
  return s;
}

TEST_F(ImageRoute, EightClientsOneRenderingPerPicture) {
  CameraSet set = cameraFiles([&](const std::string& n, const std::string& d) { put(n, d); }, 200);
  open();
  const int clients = 8;
  // Sized before the threads start, so each client writes only to its own row and needs no lock.
  std::vector<std::vector<std::string>> got(clients, std::vector<std::string>(set.names.size()));
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  // The client number is captured by value, since the loop goes on changing c while the threads
  // run.
  for (int c = 0; c < clients; c++)
    ts.emplace_back([&, c] {
      for (size_t i = 0; i < set.names.size(); i++) {
        Reply r = get("/img/" + set.names[i] + "?s=thumb&v=1");
        if (r.status != 200 || r.h("X-Brindlex-Rendition") != "rendered") failures++;
        got[size_t(c)][i] = std::move(r.body);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 clients times 200 pictures is 1600 requests but 200 renderings: a client that asks while
  // another is rendering must share that result.
  EXPECT_EQ(cache.rendersForTest(), set.names.size()) << "one rendering per picture";
  for (size_t i = 0; i < set.names.size(); i++) {
    for (int c = 1; c < clients; c++) ASSERT_EQ(got[size_t(c)][i], got[0][i]) << set.names[i];
    ASSERT_EQ(frameOf(got[0][i]), std::pair(480, 320)) << set.names[i];
    ASSERT_EQ(got[0][i].substr(2, 36), orientationOnlyApp1(set.orientations[i])) << set.names[i];
  }
  for (size_t i = 0; i < set.names.size(); i++) {
    Reply p = get("/img/" + set.names[i] + "?s=preview");
    ASSERT_EQ(p.status, 200);
    ASSERT_EQ(p.body, withOrientation(set.previews[i], set.orientations[i])) << set.names[i];
  }
  // The size name is part of the key, so the previews add 200 renderings to the 200 thumbnails.
  EXPECT_EQ(cache.rendersForTest(), 2 * set.names.size());
}

TEST_F(ImageRoute, AStreamOfPicturesStaysWithinTheBudget) {
  CameraSet set = cameraFiles([&](const std::string& n, const std::string& d) { put(n, d); }, 120);
  open();
  // A cache of its own with 2 MiB. get() is tied to the fixture's 64 MiB cache, so the requests
  // here are built by hand.
  renderCache small(int64_t(2) << 20);
  int64_t most = 0;
  for (const std::string& name : set.names) {
    httpd::Request r;
    ASSERT_TRUE(r.setTarget("/img/" + name + "?s=preview").ok());
    httpd::Response w;
    handleImage(*srv, small, r, w);
    ASSERT_EQ(w.status(), 200);
    most = std::max(most, small.bytesForTest());
    // Checked after each request, not just at the end, so that going over the budget for a while
    // is caught too.
    ASSERT_LE(small.bytesForTest(), small.budget());
  }
  EXPECT_GT(most, small.budget() / 2) << "the cache should fill before it evicts";
  EXPECT_LT(small.entriesForTest(), set.names.size());
  // The newest stays; the oldest has gone and renders again.
  uint64_t before = small.rendersForTest();
  httpd::Request r;
  ASSERT_TRUE(r.setTarget("/img/" + set.names.back() + "?s=preview").ok());
  httpd::Response w;
  handleImage(*srv, small, r, w);
  EXPECT_EQ(small.rendersForTest(), before);
  ASSERT_TRUE(r.setTarget("/img/" + set.names.front() + "?s=preview").ok());
  httpd::Response w2;
  handleImage(*srv, small, r, w2);
  EXPECT_EQ(small.rendersForTest(), before + 1);
}

TEST_F(ImageRoute, ChangedFileRendersAgainAndFailuresAreRetried) {
  std::string p1 = jpegOf(1620, 1080, 1), p2 = jpegOf(1300, 866, 2);
  std::string cam = put("cam.jpg", withMPF(jpegOf(64, 48), {p1}));
  put("clip.mp4", "not a video");
  open();
  EXPECT_EQ(get("/img/cam.jpg?s=preview").body, withOrientation(p1, 1));
  EXPECT_EQ(get("/img/cam.jpg?s=preview").body, withOrientation(p1, 1));
  EXPECT_EQ(cache.rendersForTest(), 1u);
  put("cam.jpg", withMPF(jpegOf(64, 48), {p2}));
  // Sets a fixed modification time and leaves the access time alone. Two quick writes can get the
  // same time from a coarse clock; this makes sure that the time in the key changes, whatever the
  // sizes are.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, cam.c_str(), times, 0), 0);
  EXPECT_EQ(get("/img/cam.jpg?s=preview").body, withOrientation(p2, 1));
  EXPECT_EQ(cache.rendersForTest(), 2u);
  // Two renderings so far, plus two tries for each of two requests, make the six below. A failure
  // kept in the cache would leave the count at four.
  for (int i = 0; i < 2; i++) EXPECT_EQ(get("/img/clip.mp4?s=thumb").status, 415);
  // Each failing request tries its preview and its full renderer again.
  EXPECT_EQ(cache.rendersForTest(), 6u);
}

// The budget is read when a cache is constructed: c keeps 12345 after the variable is gone, and
// the cache made after that gets the default of 512 MiB. Unsetting it also keeps it from later
// tests in the same process.
TEST(RenderCacheHook, BudgetFromTheEnvironment) {
  setenv("BRINDLEX_TEST_RENDER_BUDGET", "12345", 1);
  renderCache c;
  unsetenv("BRINDLEX_TEST_RENDER_BUDGET");
  EXPECT_EQ(c.budget(), 12345);
  EXPECT_EQ(renderCache().budget(), int64_t(512) << 20);
}

#endif  // BRINDLEX_TEST_HOOKS

}  // namespace
}  // namespace brindlex
