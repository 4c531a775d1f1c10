/*
 * Builds the table of file types once and answers lookups by extension. formatOf takes the
 * lower-case extension from lowerExt, finds its row number in the map and returns a pointer into
 * the shared rows, which stay put once built.
 */
#include "core/media/formats.h"

#include <unordered_map>

#include "core/media/heic.h"
#include "core/media/jpeg_preview.h"
#include "core/media/pdf_meta.h"
#include "core/media/unicase.h"
#include "core/media/video_meta.h"
#include "core/media/video_preview.h"

namespace brindlex {

namespace {

// byExt holds row numbers, not pointers, because rows moves its elements as it grows.
struct Registry {
  std::vector<Format> rows;
  std::unordered_map<std::string, size_t> byExt;
};

Registry build() {
  Registry r;
  auto add = [&r](std::initializer_list<const char*> exts, Kind kind, int priority, PreviewRenderer preview,
                  Renderer full, MetaFunc meta) {
    for (const char* e : exts) {
      Format f;
      f.Ext = e;
      f.Kind = kind;
      f.Priority = priority;
      f.Preview = preview;
      f.Full = full;
      f.Meta = meta;
      // Must come before the push_back: the size is then the index the new row will get.
      r.byExt[f.Ext] = r.rows.size();
      r.rows.push_back(std::move(f));
    }
  };
  add({"jpg", "jpeg"}, Kind::Photo, kPriorityJPEG, jpegPreview, nullptr, jpegMeta);
  add({"png", "webp", "avif"}, Kind::Photo, kPriorityBrowserImage, nullptr, nullptr, nullptr);
  add({"gif", "bmp"}, Kind::Photo, kPriorityLegacyImage, nullptr, nullptr, nullptr);
  add({"heic", "heif", "hif"}, Kind::Photo, kPriorityHEIF, heicPreview, heicFull, heicMeta);
  add({"nef", "nrw", "cr2", "cr3", "arw", "raf", "dng", "orf", "rw2", "pef", "srw"}, Kind::RAW, kPriorityRAW,
      nullptr, nullptr, nullptr);
  add({"mov", "mp4", "m4v"}, Kind::Video, kPriorityVideo, videoPreview, videoFull, videoMeta);
  add({"pdf"}, Kind::Document, kPriorityDocument, nullptr, nullptr, pdfMeta);
  add({"xmp", "pp3", "dop"}, Kind::Sidecar, kPrioritySidecar, nullptr, nullptr, nullptr);
  return r;
}

const Registry& registry() {
  // A local static is initialised on first use, and by one thread only even when several arrive
  // together.
  static const Registry r = build();
  return r;
}

}  // namespace

std::string lowerExt(std::string_view path) {
  size_t i = path.size();
  // Scans from the end, so a separator met before a dot means no extension: "a.b/c" gives empty.
  // "x." gives empty too, and formatOf then returns nullptr.
  while (i > 0) {
    char c = path[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') return lowerUnicode(path.substr(i));
    --i;
  }
  return {};
}

const Format* formatOf(std::string_view path) {
  std::string ext = lowerExt(path);
  if (ext.empty()) return nullptr;
  const Registry& r = registry();
  auto it = r.byExt.find(ext);
  return it == r.byExt.end() ? nullptr : &r.rows[it->second];
}

const std::vector<Format>& allFormats() { return registry().rows; }

}  // namespace brindlex
