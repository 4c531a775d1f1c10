/*
 * Turns one export request into a new folder holding the outputs it asks for. The decoded JSON
 * becomes a multiReq; startMulti checks it, makes the folder and starts a background thread, and
 * runMulti works there. The zip goes first through exportInto, then the PDF, the preset pictures
 * and the video share one pass over the photos, so that a photo is decoded once for all three. A
 * photo or output that fails adds a line to the problems while the others go on. The exportJob
 * carries the running flag, the thread and the last result between runs.
 */
#include "core/export/multi_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "core/cull/edits.h"
#include "core/export/export_item.h"
#include "core/export/zip_sink.h"
#include "core/frame/pace.h"
#include "core/imaging/apply_edit.h"
#include "core/imaging/framing.h"
#include "core/library/actions.h"
#include "core/library/library.h"
#include "core/media/formats.h"
#include "core/media/meta.h"
#include "core/platform/settings_dir.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/base/paths.h"
#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

using clk = std::chrono::steady_clock;

#ifdef BRINDLEX_TEST_HOOKS
// Atomic because the run's thread counts here while a test reads from its own.
std::atomic<int> decodes{0};
#endif

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

std::string trimWS(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Uses lstat, so a symbolic link whose target is gone still counts as a taken name.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

Status mkdirAll(const std::string& p) {
  std::error_code ec;
  // A folder that is already there is no error, which lets a preset listed twice reuse its folder.
  std::filesystem::create_directories(p, ec);
  if (ec) return Error("mkdir " + p + ": " + ec.message());
  ::chmod(p.c_str(), 0755);
  return {};
}

// Written only when the name is free: a preset picture never replaces a file.
Status writeExclusive(const std::string& path, const std::string& bytes) {
  // O_EXCL makes the test for a free name and the creation one step, so no other program can slip
  // a file in between.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < bytes.size()) {
    // A write may take fewer bytes than offered, so the loop goes on from the offset reached; a
    // call interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may set errno itself and hide the reason for the failed write.
      int e = errno;
      ::close(fd);
      return Error("write " + path + ": " + std::strerror(e));
    }
    off += size_t(n);
  }
  if (::close(fd) != 0) return Error("close " + path + ": " + std::strerror(errno));
  return {};
}

// The run's PDF and video are written under a hidden temporary name in the
// run's folder and take their own only when whole, so that a crash never
// leaves a broken file under a finished-looking name.
struct partOut {
  // Both names lie in the run's folder, so that finishing is a rename and not a copy.
  std::string part, final;
  // True while a temporary may exist that this object has to remove. Set it only once the writer
  // has been opened on the part name.
  bool made = false;
  // Renamed through the file layer, never over a file that took the name.
  Status finish() {
    // A failed rename returns here with made still true, so the temporary is removed later by drop
    // or by the destructor.
    BD_TRY(vfs::RenameNoReplace(part, final));
    made = false;
    return {};
  }
  // An output that did not finish leaves nothing behind.
  void drop() {
    if (made) (void)vfs::Remove(part);
    made = false;
  }
  // Covers the exits that skip the explicit drop, such as an exception in the middle of the run.
  ~partOut() { drop(); }
};

// Both extension tests expect lower case without the dot, as in "jpg".
bool isJPEGExt(const std::string& e) { return e == "jpg" || e == "jpeg"; }
bool isHEICExt(const std::string& e) { return e == "heic" || e == "heif" || e == "hif"; }

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
int multiDecodesForTest() { return decodes.load(); }
#endif

Status videoOptsFrom(const Json& j, VideoOpts* out) {
  JsonReader r(j);
  r.boolean("on", &out->On)
      .str("res", &out->Res)
      .integer("fps", &out->FPS)
      .integer("dwell", &out->Dwell)
      .str("changes", &out->Changes)
      .str("place", &out->Place)
      .str("quality", &out->Quality)
      .str("encoder", &out->Encoder);
  BD_TRY(r.status());
  // An absent or null fill leaves the fill in the options as it was; any other value that is not
  // an object is an error.
  if (const Json* f = r.raw("fill"); f && !f->is_null()) {
    if (!f->is_object()) return Error("json: cannot unmarshal a value into field video.fill of type fill");
    JsonReader fr(*f);
    fr.str("kind", &out->fill.Kind).str("color", &out->fill.Color);
    BD_TRY(fr.status());
  }
  return {};
}

// Fills the request step by step, so after an error it may hold some of the photos and options
// already; use it only when the status is ok. Missing or null items pass here and leave the list
// empty, which startMulti then refuses.
Status multiReqFrom(const Json& body, multiReq* out) {
  if (!body.is_object()) return Error("json: cannot unmarshal a value into a request of type multiReq");
  JsonReader rd(body);
  rd.str("title", &out->Title).str("dest", &out->Dest).strs("presets", &out->Presets);
  BD_TRY(rd.status());
  const Json* items = rd.raw("items");
  if (items && !items->is_null()) {
    if (!items->is_array()) return Error("json: cannot unmarshal a value into field items of type list of photos");
    for (const Json& it : *items) {
      PhotoRef ref;
      JsonReader one(it);
      one.str("folder", &ref.Folder).str("stem", &ref.Stem).integer("root", &ref.Root);
      BD_TRY(one.status());
      out->Items.push_back(std::move(ref));
    }
  }
  // Tells three cases apart: an absent or null member gives a null pointer and its options stay as
  // they are, an object is returned for reading, and anything else is an error naming the field.
  auto sub = [&](const char* key, const char* type) -> Result<const Json*> {
    const Json* v = rd.raw(key);
    if (!v || v->is_null()) return static_cast<const Json*>(nullptr);
    if (!v->is_object()) return Error(fmt::format("json: cannot unmarshal a value into field {} of type {}", key, type));
    return v;
  };
  auto zs = sub("zip", "ZipOpts");
  if (!zs.ok()) return zs.error();
  if (const Json* z = *zs) {
    JsonReader zr(*z);
    zr.boolean("on", &out->Zip.On).boolean("jpeg", &out->Zip.JPEG).boolean("gallery", &out->Zip.Gallery);
    BD_TRY(zr.status());
  }
  auto ps = sub("pdf", "PDFOpts");
  if (!ps.ok()) return ps.error();
  if (*ps) BD_TRY(pdfOptsFrom(**ps, &out->PDF));
  auto vs = sub("video", "VideoOpts");
  if (!vs.ok()) return vs.error();
  if (*vs) BD_TRY(videoOptsFrom(**vs, &out->Video));
  return {};
}

std::string defaultExportDir() { return joinPath(userHome(), "Pictures", "Brindlex Exports"); }

// Different names can end up the same: "a?b" and "a|b" both give "a-b". runMulti therefore keeps
// track of which preset owns a folder name.
std::string outDirName(const std::string& name) {
  std::string out;
  // Going byte by byte is fine for UTF-8 names, since the characters replaced are ASCII and the
  // bytes of longer sequences fall through to the default.
  for (char c : name) {
    switch (c) {
      case ':': out += "\u2236"; break;
      case '/': out += "\u2215"; break;
      case '\\': case '?': case '|': out += "-"; break;
      case '*': out += "\u00d7"; break;
      case '"': out += "'"; break;
      case '<': out += "("; break;
      case '>': out += ")"; break;
      default: out += c;
    }
  }
  return out;
}

// Separators turn into "-" and other awkward characters vanish: "A/B: C?" becomes "A-B- C". The
// result also names the zip, the PDF and the video inside the folder.
std::string runTitle(const std::string& title) {
  std::string t;
  for (char c : title) {
    if (c == '/' || c == '\\' || c == ':') t += '-';
    else if (c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"') continue;
    else t += c;
  }
  // Trimmed after the replacement, so that a title such as "? ?" is seen to be empty and gets the
  // default.
  t = trimWS(t);
  if (t.empty()) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    // A dot stands between hours and minutes because a colon is one of the characters kept out of
    // titles.
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H.%M", &tm);
    t = std::string("Brindlex ") + buf;
  }
  return t;
}

// All checks on the request come before the folder is made, so a refused request leaves nothing on
// disk. On success the folder's path is returned while the run is still working; later problems
// reach the user through the finished notice.
Result<std::string> startMulti(changeNotices& notices, exportJob& job, std::shared_ptr<Library> lib,
                               const multiReq& req) {
  if (req.Items.empty()) return Error("no photos to export");
  if (!req.Zip.On && !req.PDF.On && req.Presets.empty() && !req.Video.On)
    return Error("choose at least one output");
  std::map<std::string, OutPreset> byName;
  // With two presets of the same name the first one loaded wins, as emplace does not replace an
  // entry.
  for (auto& p : loadPresets(dataDir())) byName.emplace(p.Name, p);
  // runMulti looks presets up with at(), which throws on an unknown name, so each name has to be
  // known before the thread starts.
  for (const auto& n : req.Presets)
    if (!byName.count(n)) return Error("no preset " + goQuote(n));
  if (req.Video.On) {
    // Resolution and slide times are worked out here only to refuse bad values early; runMulti
    // computes them again for its own use.
    auto res = parseRes(req.Video.Res.empty() ? "1920x1080" : req.Video.Res);
    if (!res.ok()) return res.error();
    auto times = slideTimes(int(req.Items.size()), req.Video);
    if (!times.ok()) return times.error();
  }
  std::string title = runTitle(req.Title);
  std::string dest = trimWS(req.Dest);
  if (dest.empty()) dest = defaultExportDir();
  // "~/Trips" becomes the home folder joined with "/Trips".
  if (dest[0] == '~') dest = joinPath(userHome(), dest.substr(1));
  if (dest.empty() || dest[0] != '/') return Error("the export folder needs a full path");

  // The last element is made with a plain mkdir, so a folder that appeared
  // after the name was tested is never taken over.
  std::string runDir;
  // Tries "Trip", then "Trip (2)", "Trip (3)" and so on until a name is free.
  for (int k = 1;; ++k) {
    std::string cand = joinPath(dest, k == 1 ? title : fmt::format("{} ({})", title, k));
    if (exists(cand)) continue;
    BD_TRY(mkdirAll(dest));
#ifdef BRINDLEX_TEST_HOOKS
    // Stands for another run or the user making the folder in between.
    if (const char* v = std::getenv("BRINDLEX_TEST_MULTI_RACE"); v && title == v && k == 1) {
      ::mkdir(cand.c_str(), 0755);
      (void)writeExclusive(joinPath(cand, "theirs.txt"), "not the run's\n");
    }
#endif
    if (::mkdir(cand.c_str(), 0755) == 0) {
      runDir = cand;
      break;
    }
    // Someone made the folder after the test above, so the next number is tried; any other error
    // ends the search, or it would never stop.
    if (errno == EEXIST) continue;
    return Error("mkdir " + cand + ": " + std::strerror(errno));
  }

  // Gives no context while another export holds the job, so two runs never share the state.
  auto ctx = job.start();
  if (!ctx) return Error("an export is already running");
  // The earlier run has given up the job, but its thread may still be on its last steps; they are
  // waited for before the slot is used again.
  if (job.task.joinable()) job.task.join();
  // The thread owns copies of the request, the presets and the library pointer, since the caller's
  // may be gone before it ends. The notices and the job are held by reference and must outlive the
  // run.
  job.task = std::jthread([&notices, &job, lib, req, runDir, title, byName = std::move(byName), ctx = *ctx] {
    // A failure nobody planned for must not end the process; running is cleared by the run's guard.
    try {
      runMulti(notices, job, lib, req, runDir, title, byName, ctx);
    } catch (const std::exception& e) {
      logf("export problems: {}", e.what());
    }
  });
  return runDir;
}

// Picks one file of the photo to decode and returns it with any rotation and crop applied, along
// with the point to keep in view and the origin details used for metadata.
Result<focusedPicture> exporter::picture(const std::string& folder, const std::string& stem, int root) const {
  std::vector<std::string> files = lib_.Files(folder, stem, root);
  if (files.empty()) return Error("photo not found (moved outside Brindlex?)");
  std::string raw, jpeg, heic, other;
  for (const auto& p : files) {
    const Format* f = formatOf(p);
    if (!f) continue;
    std::string e = lowerExt(p);
    // The first file of each sort is kept. RAW is asked first, so that such a file never lands
    // among the ordinary pictures.
    if (f->Kind == Kind::RAW && raw.empty()) raw = p;
    else if (isJPEGExt(e) && jpeg.empty()) jpeg = p;
    else if (isHEICExt(e) && heic.empty()) heic = p;
    else if (f->Kind == Kind::Photo && other.empty()) other = p;
  }
  // A finished picture is preferred to the RAW: with IMG.CR3 and IMG.JPG the JPEG is decoded and
  // the RAW only adds facts.
  std::string src = !jpeg.empty() ? jpeg : !heic.empty() ? heic : !other.empty() ? other : raw;
  if (src.empty()) return Error("not a picture (videos and PDFs go into zips and folders as they are)");
#ifdef BRINDLEX_TEST_HOOKS
  decodes++;
#endif
  auto lo = loadOriented(src);
  if (!lo.ok()) return lo.error();
  Meta srcFacts = fillMeta({src})[0];
  Meta rawFacts = raw.empty() ? Meta{} : fillMeta({raw})[0];
  // The metadata takes its facts as a single export's picture does.
  bool rawTime = !raw.empty() && (srcFacts.T == 0 || srcFacts.W == 0);
  pictureOrigin origin{folder, stem, files, src, !raw.empty(), rawTime ? rawFacts : srcFacts, lo->exif,
                       std::move(lo->head)};
  Edit ed = EditOf(lib_, folder, stem, root);
  // An edited picture is returned without a focus point, because the AF box was recorded for the
  // frame before it was turned or cropped.
  if (ed.Rot != 0 || ed.Crop.size() == 4)
    return focusedPicture{applyEdit(lo->pic, ed.Rot, ed.Crop), {}, std::move(origin)};
  const Meta& facts = srcFacts.AF.empty() && !raw.empty() ? rawFacts : srcFacts;
  focusedPicture out{lo->pic, {}, std::move(origin)};
  if (!facts.AF.empty()) {
    // The focus is the middle of the first box: X 400 with W 100 gives 450.
    const AFBox& b = facts.AF[0];
    out.focus = {b.X + b.W / 2, b.Y + b.H / 2};
  }
  return out;
}

// Every problem is collected as text and shown in the final notice, so one bad photo or output
// does not end the run. The presets must outlive the call, as pointers into the map are kept.
void runMulti(changeNotices& notices, exportJob& job, std::shared_ptr<Library> lib, const multiReq& req,
              const std::string& runDir, const std::string& title, const std::map<std::string, OutPreset>& presets,
              Context ctx) {
  // Declared before the guard below, so that both still exist when the guard runs at the end of
  // the function.
  std::stop_source videoStop;
  std::unique_ptr<slideEncoder> enc;
  ScopeExit clear([&] {
    videoStop.request_stop();
    // An abandoned ffmpeg video leaves no private folder behind.
    enc.reset();
    std::lock_guard lk(job.mu);
    job.running = false;
  });
  auto start = clk::now();
  std::vector<std::string> outputs, problems;
  const int n = int(req.Items.size());
  int finished = n;  // photos every output took, when a cancel ends the run early

  // The zip comes before the shared pass. A cancel during it also keeps the loop below from
  // starting.
  if (req.Zip.On) {
    exportReq zr;
    zr.op = "zip";
    zr.items = req.Items;
    zr.jpeg = req.Zip.JPEG;
    zr.gallery = req.Zip.Gallery;
    std::string path = joinPath(runDir, title + ".zip");
    auto z = newZipSink(path);
    if (!z.ok()) {
      problems.push_back("zip: " + z.error().message());
    } else {
      auto got = exportInto(
          *lib, zr, path, **z,
          [&](int done, int total) {
            notices.broadcast(*lib, jobProgressNotice(done, total, progressText("zip", done, total)));
          },
          ctx);
      problems.insert(problems.end(), got.problems.begin(), got.problems.end());
      outputs.push_back(title + ".zip");
      if (got.cancelled) finished = got.finished;
    }
  }

  std::unique_ptr<pdfWriter> pdf;
  // Holds only names at first; made turns true once the writer has opened the file, so an output
  // not asked for removes nothing.
  partOut pdfOut{joinPath(runDir, partName()), joinPath(runDir, title + ".pdf")};
  if (req.PDF.On) {
    auto p = newPDF(pdfOut.part, req.PDF);
    if (!p.ok()) problems.push_back("PDF: " + p.error().message());
    else pdf = std::move(*p), pdfOut.made = true;
  }

  partOut videoOut{joinPath(runDir, partName()), joinPath(runDir, title + ".mp4")};
  int vw = 0, vh = 0;
  std::vector<int64_t> times;
  bool videoLive = false;
  if (req.Video.On) {
    auto res = parseRes(req.Video.Res.empty() ? "1920x1080" : req.Video.Res);
    auto t = slideTimes(n, req.Video);
    if (!res.ok()) problems.push_back("video: " + res.error().message());
    else if (!t.ok()) problems.push_back("video: " + t.error().message());
    else {
      vw = res->first;
      vh = res->second;
      times = *t;
      // The encoder gets a stop of its own and not ctx: a user's cancel still lets the video be
      // closed with the photos added so far, while videoStop is for giving it up.
      auto e = newSlideEncoder(Context::withStop(videoStop.get_token()), videoOut.part, vw, vh, req.Video);
      if (!e.ok()) problems.push_back("video: " + e.error().message());
      else enc = std::move(*e), videoLive = true, videoOut.made = true;
    }
  }

  // Each active preset with its folder; a name another preset already took gets a number.
  struct active {
    const OutPreset* preset;
    std::string dir;
  };
  std::vector<active> act;
  std::map<std::string, std::string> dirOwner;  // folder name → preset name
  std::vector<std::string> usedDirs;
  for (const auto& name : req.Presets) {
    std::string base = outDirName(name);
    // Joined to the run's folder these names would mean that folder itself or its parent.
    if (base == "." || base == "..") base = "preset " + base;
    std::string dir = base;
    // With "a?b" and "a|b" the first gets "a-b" and the second "a-b (2)". A preset listed twice
    // finds itself as owner and keeps its folder.
    for (int k = 2;; ++k) {
      auto it = dirOwner.find(dir);
      if (it == dirOwner.end() || it->second == name) break;
      dir = fmt::format("{} ({})", base, k);
    }
    if (Status s = mkdirAll(joinPath(runDir, dir)); !s.ok()) {
      problems.push_back(s.error().message());
      continue;
    }
    // Asked before the owner is stored, so that a folder appears once in the report even if its
    // preset is listed twice.
    if (!dirOwner.count(dir)) usedDirs.push_back(dir);
    dirOwner[dir] = name;
    act.push_back({&presets.at(name), dir});
  }

  // With the zip alone no photo needs decoding here and the whole pass is skipped.
  bool perItem = pdf || enc || !act.empty();
  if (perItem) {
    exportReq none;
    exporter ex(*lib, none);
    std::set<std::string> written;  // preset name "/" file name
    clk::time_point prev{};
    int reached = 0;
    // The cancel is looked at between photos only, so the photo in hand reaches all its outputs
    // first.
    for (int j = 1; j <= n && !ctx.cancelled(); ++j) {
      reached = j;
      const PhotoRef& ref = req.Items[size_t(j - 1)];
      if (j > 1) pace(prev);
      prev = clk::now();
      // Reports the photos already done: while the third of ten is worked on, the notice says 2 of
      // 10.
      notices.broadcast(*lib, jobProgressNotice(j - 1, n, fmt::format("export {}/{}: {}\u2026", j, n, ref.Stem)));
#ifdef BRINDLEX_TEST_HOOKS
      // Holds the loop while the file exists, so a test can act during a run.
      if (const char* v = std::getenv("BRINDLEX_TEST_MULTI_HOLD"); v && *v)
        for (int w = 0; w < 6000 && exists(v); ++w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
      // The one decode for this photo; the presets, the PDF and the video below all read this
      // picture.
      auto pic = ex.picture(ref.Folder, ref.Stem, ref.Root);
      if (!pic.ok()) {
        problems.push_back(fmt::format("{}: {}", ref.Stem, pic.error().message()));
        continue;
      }
      for (const auto& a : act) {
        const OutPreset& pr = *a.preset;
        auto framed = frameOf(pic->pic, pic->focus, pr);
        if (!framed.ok()) {
          problems.push_back(fmt::format("{} ({}): {}", ref.Stem, pr.Name, framed.error().message()));
          continue;
        }
        EncodedOut eo = encodeOut(*framed, pr);
        if (!eo.err.ok()) {
          problems.push_back(fmt::format("{} ({}): {}", ref.Stem, pr.Name, eo.err.error().message()));
          continue;
        }
        // The same capture facts, credits and keywords as a single export's picture.
        eo.bytes = eo.ext == ".png" ? withPictureMetaPNG(*lib, eo.bytes, pic->origin, true)
                                    : withPictureMeta(*lib, eo.bytes, pic->origin, true);
        std::string file = ref.Stem + eo.ext;
        // Photos from different folders may share a stem. If the third photo is another IMG_1, its
        // file becomes "IMG_1 (3).jpg", the number being its place in the request.
        if (written.count(pr.Name + "/" + file)) file = fmt::format("{} ({}){}", ref.Stem, j, eo.ext);
        written.insert(pr.Name + "/" + file);
        if (Status s = writeExclusive(joinPath(runDir, a.dir, file), eo.bytes); !s.ok())
          problems.push_back(fmt::format("{} ({}): {}", ref.Stem, pr.Name, s.error().message()));
      }
      if (pdf) {
        if (Status s = pdf->AddPage(pic->pic, ref.Stem, pic->focus); !s.ok())
          problems.push_back(fmt::format("{} (PDF): {}", ref.Stem, s.error().message()));
      }
      if (videoLive) {
        Status s;
        auto frame = videoFrame(pic->pic, vw, vh, pic->focus, req.Video);
        if (!frame.ok()) s = frame.error();
#ifdef BRINDLEX_TEST_HOOKS
        else if (const char* v = std::getenv("BRINDLEX_TEST_MULTI_VIDEO_FAIL"); v && ref.Stem == v)
          s = Error("test: frame refused");
#endif
        else s = enc->add(*frame, times[size_t(j - 1)]);
        if (!s.ok()) {
          problems.push_back(fmt::format("{} (video): {}", ref.Stem, s.error().message()));
          // One refused frame gives up the whole video, whereas a failed page above leaves the PDF
          // going.
          videoLive = false;
        }
      }
    }
    // A cancel during photo 3 of 10 leaves reached at 3, so 3 are reported. If it comes during the
    // last photo, reached equals n and the run counts as complete.
    if (reached < n) finished = std::min(finished, reached);
    if (pdf) {
      // Closed first and renamed only if that went well, so the final name never shows an
      // unfinished PDF.
      Status s = pdf->Close(title);
      if (s.ok()) s = pdfOut.finish();
      if (!s.ok()) problems.push_back("PDF: " + s.error().message());
      else outputs.push_back(title + ".pdf");
    }
    if (videoLive) {
      notices.broadcast(*lib, jobProgressNotice(n, n, "encoding the video\u2026"));
      Status s = enc->close();
      if (s.ok()) s = videoOut.finish();
      if (!s.ok()) problems.push_back("video: " + s.error().message());
      else outputs.push_back(fmt::format("{}.mp4 ({})", title, enc->name()));
    }
    for (const auto& d : usedDirs) outputs.push_back(d + "/");
  }

  // Before the report, so that whoever reads it finds no leftover: an
  // abandoned video's private folder and unfinished temporaries go now.
  videoStop.request_stop();
  // The writers go before their temporaries are dropped, so that nothing still has the files in
  // use. After a successful finish the drops do nothing.
  enc.reset();
  pdf.reset();
  videoOut.drop();
  pdfOut.drop();
  double secs = std::chrono::duration<double>(clk::now() - start).count();
  const bool cancelled = finished < n;
  std::string summary =
      cancelled ? fmt::format("{}: exported {} photo(s) to {} in {:.1f} s: {}", cancelledText(finished, n), finished,
                              runDir, secs, joined(outputs, ", "))
                : fmt::format("Exported {} photo(s) to {} in {:.1f} s: {}", n, runDir, secs, joined(outputs, ", "));
  logLine(summary);
  Json fin = jobFinishedNotice(summary, runDir, problems);
  if (cancelled) fin["cancelled"] = true;
#ifdef BRINDLEX_TEST_HOOKS
  logf("test: multi decodes {}", decodes.load());
#endif
  {
    std::lock_guard lk(job.mu);
    // Stored before the broadcast, so that a listener who asks for the last result on hearing the
    // notice finds it. It is copied here because the broadcast then moves the notice away.
    job.last = fin;
  }
  notices.broadcast(*lib, std::move(fin));
}

}  // namespace brindlex
