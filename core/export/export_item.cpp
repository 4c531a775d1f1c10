/*
 * Turns the files that share one stem into a list of outputs and a gallery entry. The files are
 * first sorted by kind, then one of four paths is taken: a lone document, a video, a picture
 * decoded and encoded again, or a plain copy. The encoding path loads, edits, resizes, encodes and
 * adds metadata in that order. Folder listings are cached under a mutex and shared by later calls
 * on the same exporter. A failed thumbnail or view is dropped, while a failed load, resize or
 * encode of the main picture ends in an error.
 */
#include "core/export/export_item.h"

#include <filesystem>

#include "core/cull/edits.h"
#include "core/imaging/apply_edit.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/orient.h"
#include "core/imaging/png_codec.h"
#include "core/imaging/resize.h"
#include "core/imaging/thumbs.h"
#include "core/library/library.h"
#include "core/media/clock.h"
#include "core/media/exif_facts.h"
#include "core/media/formats.h"
#include "core/media/heif_exif.h"
#include "core/media/jpeg_preview.h"
#include "core/media/media_hooks.h"
#include "core/media/picture_decode.h"
#include "core/media/raw_exif.h"
#include "core/media/tiff.h"
#include "core/media/video_preview.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

namespace fs = std::filesystem;

std::string baseName(const std::string& p) { return fs::path(p).filename().string(); }
std::string dirName(const std::string& p) { return fs::path(p).parent_path().string(); }

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool isJPEGName(const std::string& p) {
  auto e = lowerExt(p);
  return e == "jpg" || e == "jpeg";
}
bool isHEICName(const std::string& p) {
  auto e = lowerExt(p);
  return e == "heic" || e == "heif" || e == "hif";
}

Result<std::string> encodeQ(const Picture& p, int q) { return encodeJPEGBytes(p, q); }

// A file that cannot be examined gives no value, and modTime then falls back to the present time.
std::optional<vfs::FileInfo> statOf(const std::string& p) {
  auto fi = vfs::Stat(p);
  if (!fi.ok()) return std::nullopt;
  return *fi;
}

// When no facts come back the result is a default Meta, so callers test its fields, such as a
// width of 0, and not an error.
Meta factsOf(const std::string& p) {
  auto m = fillMeta({p});
  return m.empty() ? Meta{} : m[0];
}


}  // namespace

std::chrono::system_clock::time_point modTime(const std::optional<vfs::FileInfo>& fi) {
  if (!fi) return std::chrono::system_clock::now();
  return fi->modTime();
}

// Only the JPEG branch looks at bytes; the others go by the path. Extensions not named here end in
// the TIFF reader.
exifInfo exifOfFile(const std::string& path, std::string_view bytes) {
  auto e = lowerExt(path);
  if (e == "jpg" || e == "jpeg") {
    auto t = jpegExifTIFFBytes(bytes, mediaHooks());
    return t ? parseExifTIFF(*t) : exifInfo{};
  }
  if (e == "heic" || e == "heif" || e == "hif") {
    auto h = heicExifTIFF(path);
    // An error alone does not discard the facts: TIFF data that came with it is still parsed.
    if (!h.err.ok() && h.TIFF.empty()) return exifInfo{};
    return parseExifTIFF(h.TIFF);
  }
  if (e == "cr3" || e == "crm") return cr3Exif(path).info;
  if (e == "raf") return rafExif(path).info;
  if (e == "png" || e == "gif" || e == "bmp" || e == "webp" || e == "avif") return exifInfo{};
  return tiffExif(path).info;
}

// A JPEG by name, or a photo format without a Full function, is read whole; other formats go
// through Full, which supplies the picture data. The JPEG test comes first, so such a name needs
// no entry in the format table.
Result<oriented> loadOriented(const std::string& path) {
  const Format* f = formatOf(path);
  std::string bytes;
  if (isJPEGName(path) || (f && f->Kind == Kind::Photo && !f->Full)) {
    auto r = vfs::ReadFile(path);
    if (!r.ok()) return r.error();
    bytes = std::move(*r);
  } else if (f && f->Full) {
    auto r = f->Full(path);
    if (!r.ok()) return r.error();
    bytes = std::move(r->Data);
  } else {
    return Error("can't decode " + baseName(path));
  }
  auto pic = decodeBySignature(bytes);
  if (!pic.ok()) return wrapf(pic.error(), "{}: {}", baseName(path), pic.error().message());
  oriented o;
  // The facts come from the file at path, while the head and the orientation below come from the
  // bytes that were decoded. For formats with Full these are two different sources.
  o.exif = exifOfFile(path, bytes);
  o.head = leadingSegments(bytes);
  o.pic = orient(*pic, jpegOrientation(bytes, mediaHooks()));
  return o;
}

std::vector<std::pair<std::string, std::string>> exifRows(const std::string& path, const Meta& facts) {
  std::vector<std::pair<std::string, std::string>> out;
  // The gallery shows the time the picture's EXIF block carries: the corrected one.
  std::vector<ExifField> rows = photoExif(path, facts);
  correctTaken(rows, facts);
  for (auto& r : rows) out.emplace_back(r.Label, r.Value);
  return out;
}

Result<std::string> thumbFromJPEG(std::string_view jpeg) {
  auto p = decodeJPEG(jpeg);
  if (!p.ok()) return p.error();
  // Orientation comes before fitting, because a quarter turn swaps width and height.
  Picture up = orient(*p, jpegOrientation(jpeg, mediaHooks()));
  auto [w, h] = fitSize(up->width, up->height, 480, 480);
  if (w != up->width || h != up->height) {
    auto s = resizeImage(up, w, h);
    if (!s.ok()) return s.error();
    up = *s;
  }
  return encodeQ(up, 82);
}

// Looks the folder up under the lock but lists it without holding it, so a slow listing does not
// stall other threads. The pointer stays valid after unlocking: std::map does not move its
// elements on insertion, and piles are neither changed nor erased here once stored.
std::vector<std::string> exporter::filesOf(const std::string& folder, const std::string& stem, int root) const {
  (void)root;  // the listing, like Files, does not look at the root index
  std::unordered_map<std::string, std::vector<std::string>>* pile = nullptr;
  {
    std::lock_guard lk(mu_);
    auto it = piles_.find(folder);
    if (it != piles_.end()) pile = &it->second;
  }
  if (!pile) {
    auto listed = lib_.FilesByStem(folder);
    std::lock_guard lk(mu_);
    // Two threads may list the same folder at once. try_emplace keeps the pile stored first, and
    // both go on with that one.
    pile = &piles_.try_emplace(folder, std::move(listed)).first->second;
  }
  auto it = pile->find(stem);
  return it == pile->end() ? std::vector<std::string>{} : it->second;
}

photoResult exporter::exportItem(const std::string& folder, const std::string& stem, int root) const {
  photoResult res;
  // Builds a new result, so an error never travels with files or an entry collected before it.
  auto fail = [&](Error e) {
    photoResult r;
    r.err = std::move(e);
    return r;
  };
  std::vector<std::string> files = filesOf(folder, stem, root);
  if (files.empty()) return fail(Error("photo not found (moved outside Brindlex?)"));

  std::string raw, camJPEG, heic, video, doc, other;
  for (const auto& p : files) {
    const Format* f = formatOf(p);
    if (!f) continue;
    // The first file of each kind wins. A second JPEG fails the camJPEG test and falls through, so
    // it can still become other if its format is a photo.
    if (f->Kind == Kind::RAW && raw.empty()) raw = p;
    else if (isJPEGName(p) && camJPEG.empty()) camJPEG = p;
    else if (isHEICName(p) && heic.empty()) heic = p;
    else if (f->Kind == Kind::Video && video.empty()) video = p;
    else if (f->Kind == Kind::Document && doc.empty()) doc = p;
    else if (f->Kind == Kind::Photo && other.empty()) other = p;
  }

  galleryEntry g;
  g.name = stem;
  Edit ed = EditOf(lib_, folder, stem, root);
  bool hasCrop = ed.Crop.size() == 4;

  // Names the source by path and leaves the bytes unset, so large files are not read into memory
  // here.
  auto copyOut = [&](const std::string& p) {
    outFile o;
    o.name = baseName(p);
    o.path = p;
    o.mod = modTime(statOf(p));
    return o;
  };

  if (!doc.empty() && raw.empty() && camJPEG.empty() && heic.empty() && video.empty() && other.empty()) {
    Meta m = factsOf(doc);
    g.doc = true;
    g.pages = m.Pages;
    g.w = m.W;
    g.h = m.H;
    // Without a known page size the gallery still gets a nonzero one.
    if (m.W == 0) g.w = 1236, g.h = 1600;
    g.ts = correctedTS(m);
    g.exif = exifRows(doc, m);
    outFile o = copyOut(doc);
    g.src = o.name;
    res.files.push_back(std::move(o));
    res.entry = std::move(g);
    return res;
  }
  // A video beside a file in other still counts as a video; raw, JPEG or HEIC files make it a
  // photo instead.
  if (!video.empty() && raw.empty() && camJPEG.empty() && heic.empty()) {
    Meta m = factsOf(video);
    g.video = true;
    g.w = m.W;
    g.h = m.H;
    g.ts = correctedTS(m);
    g.dur = m.Dur;
    g.fps = m.FPS;
    // The video is copied unchanged, so its turn and crop reach the gallery as facts.
    g.rot = ed.Rot;
    if (hasCrop) g.crop = ed.Crop;
    g.exif = exifRows(video, m);
    outFile o = copyOut(video);
    g.src = o.name;
    res.files.push_back(std::move(o));
    if (req_.gallery) {
      auto r = videoPreview(video, 480);
      if (r.ok()) {
        auto t = thumbFromJPEG(r->Data);
        if (t.ok()) {
          g.thumb = "thumbs/" + stem + ".jpg";
          res.files.push_back(outFile{g.thumb, std::move(*t), "", {}});
        }
      }
    }
    res.entry = std::move(g);
    return res;
  }

  // The source and whether it is written again.
  std::string src;
  bool again = false;
  auto firstOf = [](std::initializer_list<const std::string*> l) {
    for (auto* s : l)
      if (!s->empty()) return *s;
    return std::string();
  };
  // A size request always encodes again and prefers the camera JPEG, with the raw file as the last
  // choice.
  if (req_.maxw > 0 || req_.maxh > 0 || req_.cropW > 0) {
    src = firstOf({&camJPEG, &heic, &other, &raw});
    again = true;
  } else if (req_.jpeg && !camJPEG.empty()) {
    src = camJPEG;
    // A turn or crop has to be put into the pixels; an unedited camera JPEG is copied.
    again = ed.Rot != 0 || hasCrop;
  } else if (req_.jpeg) {
    src = firstOf({&raw, &heic});
    again = true;
    // With neither raw nor HEIC, a file such as a lone PNG is copied in its own format even though
    // JPEG was asked for.
    if (src.empty()) src = other, again = false;
  } else {
    src = firstOf({&raw, &camJPEG, &heic, &other});
  }
  if (src.empty()) return fail(Error("nothing to export"));

  Meta facts = factsOf(src);
  // Facts without a time or width are replaced as a whole by those of the raw file, not merged.
  if ((facts.T == 0 || facts.W == 0) && !raw.empty()) facts = factsOf(raw);
  g.exif = exifRows(src, facts);
  g.ts = correctedTS(facts);
  auto srcMod = modTime(statOf(src));
  // The focus point is a fraction of the full frame. Plain scaling keeps it, but a turn or crop
  // would move it, so it is left out then.
  bool focusOK = !facts.AF.empty() && req_.cropW == 0 && (!again || (ed.Rot == 0 && !hasCrop));
  if (focusOK) {
    const AFBox& b = facts.AF[0];
    // The box is reduced to its centre: X 0.4 and W 0.2 give 0.5.
    g.focus = {b.X + b.W / 2, b.Y + b.H / 2};
  }
  const Format* srcFmt = formatOf(src);

  if (again) {
    auto lo = loadOriented(src);
    if (!lo.ok()) return fail(lo.error());
    Picture pic = lo->pic;
    const exifInfo& ex = lo->exif;
    std::vector<std::string> suffixes;
    if (ed.Rot != 0 || hasCrop) {
      // The edit precedes resizing, so the requested size applies to the turned and cropped
      // picture.
      pic = applyEdit(pic, ed.Rot, hasCrop ? ed.Crop : std::vector<double>{});
      // A turn alone adds no suffix, and the file keeps the plain stem as its name.
      if (validCrop(ed.Crop)) suffixes.push_back("crop");
    }
    if (req_.cropW > 0) {
      auto r = resizeCrop(pic, req_.cropW, req_.cropH);
      if (!r.ok()) return fail(r.error());
      pic = *r;
      suffixes.push_back("resizecrop");
    } else if (req_.maxw > 0 || req_.maxh > 0) {
      auto [w, h] = fitSize(pic->width, pic->height, int(req_.maxw), int(req_.maxh));
      if (w != pic->width || h != pic->height) {
        auto r = resizeImage(pic, w, h);
        if (!r.ok()) return fail(r.error());
        pic = *r;
      }
      // Added even when the picture already fits and was not scaled, so the name depends on the
      // request and not on the picture's size.
      suffixes.push_back("resized");
    }
    auto enc = encodeQ(pic, 92);
    if (!enc.ok()) return fail(enc.error());

    pictureOrigin origin{folder, stem, files, src, !raw.empty(), facts, ex, lo->head};
    std::string bytes = withPictureMeta(lib_, *enc, origin, !suffixes.empty());

    std::string name = stem;
    // "IMG_1" with both suffixes gives "IMG_1_crop_resized", while "IMG_" gives "IMG_crop_resized"
    // without a doubled underscore.
    for (const auto& s : suffixes) name += (!name.empty() && name.back() == '_') ? s : "_" + s;
    name += ".jpg";
    g.src = name;
    g.w = pic->width;
    g.h = pic->height;
    res.files.push_back(outFile{name, std::move(bytes), "", srcMod});
    if (req_.gallery) {
      auto [tw, th] = fitSize(pic->width, pic->height, 480, 480);
      // Made from the finished picture, so edits show in the thumbnail too. If it fails, the main
      // file is still exported and the entry has no thumb.
      auto small = (tw != pic->width || th != pic->height) ? resizeImage(pic, tw, th) : Result<Picture>(pic);
      if (small.ok()) {
        auto t = encodeQ(*small, 82);
        if (t.ok()) {
          g.thumb = "thumbs/" + stem + ".jpg";
          res.files.push_back(outFile{g.thumb, std::move(*t), "", {}});
        }
      }
    }
    res.entry = std::move(g);
    return res;
  }

  // Copied as it is.
  std::string name = baseName(src);
  if (req_.jpeg && !req_.keepCase) {
    auto dot = name.rfind('.');
    // Only the extension changes: "IMG_1.JPG" becomes "IMG_1.jpg".
    if (dot != std::string::npos) name = name.substr(0, dot) + lowerASCII(name.substr(dot));
  }
  g.src = name;
  g.w = facts.W;
  g.h = facts.H;
  // The copied bytes lack the edits, so the entry carries turn and crop; the encoding path leaves
  // both unset because its pixels already have them.
  g.rot = ed.Rot;
  if (hasCrop) g.crop = ed.Crop;
  res.files.push_back(outFile{name, std::nullopt, src, srcMod});
  if (!req_.jpeg) {
    for (const auto& p : files) {
      // Sidecars go along only from the source's own folder, since the files of one stem may lie
      // in several.
      if (p == src || dirName(p) != dirName(src)) continue;
      const Format* f = formatOf(p);
      if (f && f->Kind == Kind::Sidecar) res.files.push_back(copyOut(p));
    }
  }
  if (req_.gallery && srcFmt && srcFmt->Preview) {
    auto e = lowerExt(g.src);
    bool browserOK = e == "jpg" || e == "jpeg" || e == "png" || e == "webp" || e == "gif" || e == "avif";
    // Formats outside this list, such as raw files, get a larger JPEG view beside the copy. The
    // thumbnail below is tried either way.
    if (!browserOK) {
      auto v = srcFmt->Preview(src, 2048);
      if (v.ok()) {
        g.view = "view/" + stem + ".jpg";
        res.files.push_back(outFile{g.view, std::move(v->Data), "", srcMod});
      }
    }
    auto r = srcFmt->Preview(src, 480);
    if (r.ok()) {
      auto t = thumbFromJPEG(r->Data);
      if (t.ok()) {
        g.thumb = "thumbs/" + stem + ".jpg";
        res.files.push_back(outFile{g.thumb, std::move(*t), "", {}});
      }
    }
  }
  res.entry = std::move(g);
  return res;
}

}  // namespace brindlex
