#include "core/app/request_args.h"
#include "core/library/piles.h"
#include "core/app/image_route.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/app/reply.h"
#include "core/app/server.h"
#include "core/imaging/thumbs.h"
#include "core/media/develop.h"
#include "core/library/grouping.h"
#include "core/media/jpeg_preview.h"
#include "core/media/media_hooks.h"
#include "core/media/tiff.h"
#include "core/platform/platform.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/scope.h"
#include "internal/httpd/serve_content.h"
#include "internal/base/runner.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

constexpr const char* kNotFound = "404 page not found";
constexpr const char* kOneYear = "private, max-age=31536000, immutable";

#ifdef BRINDLEX_TEST_HOOKS
// With BRINDLEX_TEST_RENDER_STATS set, every reply tells the cache's
// renderings so far and its byte total, for tests over HTTP.
void testStats(httpd::Response& w, renderCache& cache) {
  static const bool on = [] {
    const char* v = std::getenv("BRINDLEX_TEST_RENDER_STATS");
    return v && *v && std::string_view(v) != "0";
  }();
  if (!on) return;
  w.setHeader("X-Brindlex-Test-Renders", std::to_string(cache.rendersForTest()));
  w.setHeader("X-Brindlex-Test-Cache-Bytes", std::to_string(cache.bytesForTest()));
  w.setHeader("X-Brindlex-Test-Programs-Started", std::to_string(testRunnerStarted()));
}
#else
void testStats(httpd::Response&, renderCache&) {}
#endif

// A picture opened once: what the route checks, keys its renditions by and
// serves is the file it opened, not whatever the name points at a moment
// later (renderers open the name again through openMedia, which takes no
// link either).
struct openPicture {
  std::unique_ptr<vfs::File> file;
  vfs::FileInfo fi;
};

// The file unchanged. A versioned reply may stay in the browser for a year,
// but only when it succeeded: a failure must not stick that long.
void serveOriginal(const httpd::Request& r, httpd::Response& w, const std::string& path, openPicture& pic,
                   bool versioned) {
  if (versioned) w.setHeader("Cache-Control", kOneYear);
  httpd::serveContent(r, w, baseName(path), pic.fi.modTimeNs, *pic.file);
  int st = w.status();
  if (versioned && st != 200 && st != 206 && st != 304) w.delHeader("Cache-Control");
}

// A regular file of the photo folder itself, opened without following a
// link at its own name, and not through a link at the developer's
// sub-folder a two-part name passes through.
std::optional<openPicture> pictureFile(const std::string& path, std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    auto dir = vfs::Lstat(dirName(path));
    if (!dir || !dir->isDir()) return std::nullopt;
  }
  auto f = vfs::OpenRegular(path);
  if (!f) return std::nullopt;
  auto fi = (*f)->Stat();
  if (!fi || !fi->isRegular()) return std::nullopt;
  return openPicture{std::move(*f), std::move(*fi)};
}

}  // namespace

int renderSize(std::string_view size) {
  if (size == "thumb") return 320;
  if (size == "preview") return 1600;
  return 0;
}

std::string renderKey(std::string_view size, const std::string& path, const vfs::FileInfo& fi) {
  std::string k;
  k.reserve(size.size() + path.size() + 44);
  k.append(size).append("|").append(path).append("|");
  k.append(std::to_string(fi.modTimeNs)).append("|").append(std::to_string(fi.size));
  return k;
}

Result<RenditionPtr> render(renderCache& cache, const std::string& path, const vfs::FileInfo& fi,
                            std::string_view size, const Renderer& fn) {
  return cache.get(renderKey(size, path, fi), [&] { return fn(path); });
}

Result<RenditionPtr> renditionAt(renderCache& cache, const std::string& path, const vfs::FileInfo& fi,
                                 const Format& f, std::string_view size, int priority) {
  if (size == "dev" || size == "devfull") {
    if (!f.Develop) return Error("not a RAW file");
    bool full = size == "devfull";
    auto sched = theDevScheduler();
    if (full && sched->hasEngine()) {
      sched->bump(path, priority);
      return render(cache, path, fi, size, [&](const std::string& p) { return sched->develop(p, priority); });
    }
    return render(cache, path, fi, size, [&](const std::string& p) { return f.Develop(p, full); });
  }
  if ((size == "thumb" || size == "preview") && f.Preview) {
    int px = renderSize(size);
    bool thumb = size == "thumb";
    auto r = render(cache, path, fi, size, [&](const std::string& p) -> Result<Rendition> {
      auto out = f.Preview(p, px);
      if (out.ok() && thumb) {
        auto small = shrinkThumb(out->MIME, out->Data, mediaHooks());
        if (!small.ok()) return small.error();
        if (*small) out->Data = std::move(**small);
      }
      return out;
    });
    if (r.ok()) return r;
    if (!r.error().is(ErrKind::NoEmbeddedPreview)) logf("preview {}: {}", baseName(path), r.error().message());
  }
  // Browsers show these formats themselves.
  if (f.Kind == Kind::Photo && !f.Full) return RenditionPtr();
  if (f.Full) return render(cache, path, fi, "f", f.Full);
  return render(cache, path, fi, "f", [&](const std::string& p) { return f.Preview(p, 0); });
}

void serveRendition(const httpd::Request& r, httpd::Response& w, const Rendition& rd) {
  w.setStatus(200);
  w.setHeader("Content-Type", rd.MIME);
  w.setHeader("Content-Length", std::to_string(rd.Data.size()));
  w.setHeader("X-Brindlex-Rendition", "rendered");
  // A HEAD reply carries the length of the body it leaves out.
  if (r.method() == "HEAD") w.beginBody(int64_t(rd.Data.size()));
  else w.write(rd.Data);
}

void handleImage(server& s, renderCache& cache, const httpd::Request& r, httpd::Response& w) {
  const std::string& p = r.path();
  std::string name = p.rfind("/img/", 0) == 0 ? p.substr(5) : std::string();
  std::string pile = r.query("d");
  if (!safeName(name) || !validPile(pile)) return writePlain(w, 404, kNotFound);
  const Format* f = formatOf(name);
  if (!f || !f->Displayable()) return writePlain(w, 404, kNotFound);
  auto lib = s.lib(w, r);
  if (!lib) return;
  std::string path = lib.lib->Path(rootIndex(r.query("r")), pile, name);
  if (path.empty()) return writePlain(w, 404, kNotFound);
  auto pic = pictureFile(path, name);
  if (!pic) return writePlain(w, 404, kNotFound);
  ScopeExit closePic([&] { (void)pic->file->Close(); });

  bool versioned = !r.query("v").empty();
  std::string size = r.query("s");
  if (f->Kind == Kind::Document) {
    if (size != "doc") return writePlain(w, 415, "documents are drawn in the window (s=doc)");
    w.setHeader("Content-Type", "application/pdf");
    w.setHeader("Content-Security-Policy", "sandbox");
    testStats(w, cache);
    return serveOriginal(r, w, path, *pic, versioned);
  }
  if (size == "video") {
    if (f->Kind != Kind::Video) return writePlain(w, 404, kNotFound);
    w.setHeader("Content-Type", "video/mp4");
    testStats(w, cache);
    return serveOriginal(r, w, path, *pic, versioned);
  }
  int priority = r.query("lo").empty() ? 2 : 1;
#ifdef BRINDLEX_TEST_HOOKS
  renderCache::takeOutcomeForTest();
#endif
  auto rd = renditionAt(cache, path, pic->fi, *f, size, priority);
  testStats(w, cache);
#ifdef BRINDLEX_TEST_HOOKS
  // Whether this reply's picture was kept, shared or rendered for it.
  if (w.header("X-Brindlex-Test-Renders").size())
    if (const char* o = renderCache::takeOutcomeForTest(); *o) w.setHeader("X-Brindlex-Test-Cache", o);
#endif
  if (!rd) {
    logf("render {} ({}): {}", name, size, rd.error().message());
    return writePlain(w, 415, rd.error().message());
  }
  if (*rd) {
    if (versioned) w.setHeader("Cache-Control", kOneYear);
    return serveRendition(r, w, **rd);
  }
  w.setHeader("X-Brindlex-Rendition", "original");
  serveOriginal(r, w, path, *pic, versioned);
}

}  // namespace brindlex
