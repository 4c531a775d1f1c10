/*
 * Turns a file's EXIF directories and its Meta into labelled rows of display text. photoExif sends
 * videos and documents to their own row builders and otherwise adds rows in the order the panel
 * shows them, leaving out those without a usable value. The time, size and focus rows come from
 * Meta, the rest from the tags. exifReply joins the steps: it gets the Meta, builds the rows,
 * corrects the time and appends the file row last.
 */
#include "core/media/exif_facts.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "core/media/clock.h"
#include "core/media/exif_dirs.h"
#include "core/media/formats.h"
#include "core/media/media_stat.h"
#include "core/media/unicase.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

const std::map<uint32_t, std::string> exposureProgramNames = {
    {1, "Manual"},   {2, "Program"}, {3, "Aperture priority"}, {4, "Shutter priority"},
    {5, "Creative"}, {6, "Action"},  {7, "Portrait"},          {8, "Landscape"},
};

const std::map<uint32_t, std::string> meteringModeNames = {
    {1, "Average"}, {2, "Centre-weighted"}, {3, "Spot"}, {4, "Multi-spot"}, {5, "Matrix / evaluative"}, {6, "Partial"},
};

// An absent value and one missing from the table both give an empty text, on which the caller
// leaves out the row.
std::string nameIn(const std::map<uint32_t, std::string>& table, std::optional<uint32_t> v) {
  if (!v) return {};
  auto it = table.find(*v);
  return it == table.end() ? std::string() : it->second;
}

std::string firstWord(std::string_view s) {
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < s.size() && space(s[i])) i++;
  size_t j = i;
  while (j < s.size() && !space(s[j])) j++;
  return std::string(s.substr(i, j - i));
}

std::string cameraText(const std::string& make, const std::string& model) {
  std::string word = upperUnicode(firstWord(make + " x"));
  std::string upper = upperUnicode(model);
  // Makers often repeat their name in the model. "NIKON CORPORATION" with "NIKON Z 6" gives "NIKON
  // Z 6", while "SONY" with "ILCE-7M3" keeps both. Upper case on both sides lets "Sony" match
  // "SONY ILCE-1".
  if (upper.compare(0, word.size(), word) == 0) return model;
  return make + " " + model;
}

std::vector<ExifField> documentExif(const std::string& path, const Meta& m) {
  std::vector<ExifField> rows{{"Document", "PDF"}};
  if (m.Pages > 0) rows.push_back({"Pages", std::to_string(m.Pages)});
  if (!m.TS.empty()) rows.push_back({"Created", m.TS});
  if (auto st = statMedia(path)) rows.push_back({"Size", fmt::format("{:.1f} MB", double(st->size) / 1000000)});
  return rows;
}

}  // namespace

void to_json(Json& j, const ExifField& f) { j = Json{{"label", f.Label}, {"value", f.Value}}; }

std::string trimFloat(double v) {
  std::string s = fmt::format("{:.1f}", v);
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

std::string shutterText(double t) {
  // Written as a negation so that NaN is refused along with 0 and negative times.
  if (!(t > 0)) return {};
  if (t >= 1) return trimFloat(t) + " s";
  // std::round takes halves away from zero: 0.4 s gives 1 / 0.4 = 2.5 and so "1/3 s".
  return fmt::format("1/{} s", int64_t(std::round(1 / t)));
}

std::vector<ExifField> photoExif(const std::string& path, const Meta& m) {
  const Format* row = formatOf(path);
  // A path whose format is unknown has no row here and is treated as a photo.
  if (row && row->Kind == Kind::Video) return videoExif(path, m);
  if (row && row->Kind == Kind::Document) return documentExif(path, m);

  exifDirs d = readExifDirs(path);
  std::vector<ExifField> rows;
  auto add = [&](const char* label, std::string value) { rows.push_back({label, std::move(value)}); };

  if (std::string model = d.str0(272); !model.empty()) add("Camera", cameraText(d.str0(271), model));
  if (std::string lens = d.strE(42036); !lens.empty()) add("Lens", lens);
  if (auto t = d.ratE(33434))
    if (std::string s = shutterText(*t); !s.empty()) add("Shutter", s);
  if (auto f = d.ratE(33437); f && *f > 0) add("Aperture", "f/" + trimFloat(*f));
  {
    auto iso = d.intE(34855);
    // 0 and 65535 do not count as a reading here, and the wider tag is asked instead: 65535 with
    // 12800 there shows 12800.
    if (!iso || *iso == 0 || *iso == 65535) iso = d.intE(34866);
    if (iso && *iso > 0) add("ISO", std::to_string(*iso));
  }
  if (auto fl = d.ratE(37386); fl && *fl > 0) {
    std::string s = trimFloat(*fl) + " mm";
    // The equivalent is shown only when it differs by more than half a millimetre: 50 with 75 gets
    // the note, 24.5 with 24 does not, as the difference is exactly 0.5.
    if (auto ff = d.intE(41989); ff && *ff > 0 && std::fabs(double(*ff) - *fl) > 0.5)
      s += fmt::format(" ({} mm full-frame equiv.)", *ff);
    add("Focal length", s);
  }
  // Values that would round to "+0.0" or "-0.0" are shown as a plain zero; 1/25 = 0.04 is one.
  if (auto ev = d.ratE(37380)) add("Exposure comp.", std::fabs(*ev) < 0.05 ? "0 EV" : fmt::format("{:+.1f} EV", *ev));
  if (std::string s = nameIn(exposureProgramNames, d.intE(34850)); !s.empty()) add("Mode", s);
  if (std::string s = nameIn(meteringModeNames, d.intE(37383)); !s.empty()) add("Metering", s);
  if (auto wb = d.intE(41987); wb && *wb <= 1) add("White balance", *wb == 0 ? "Auto" : "Manual");
  // Only the lowest bit tells whether it fired: 25 is odd and did, 16 is even and did not.
  if (auto fl = d.intE(37385)) add("Flash", (*fl & 1) ? "Fired" : "Did not fire");
  if (!m.TS.empty()) {
    std::string s = m.TS;
    if (std::string off = d.strE(36881); !off.empty()) s += " (UTC" + off + ")";
    add("Taken", s);
  }
  if (m.W > 0) add("Size", fmt::format("{} \u00d7 {} ({:.1f} MP)", m.W, m.H, double(m.W) * m.H / 1000000));
  if (!m.AF.empty()) add("Focus point", "recorded (F shows it)");
  // Half a position is of no use, so both coordinates must be present.
  if (auto lat = d.gpsCoord(2, 1), lon = d.gpsCoord(4, 3); lat && lon)
    add("GPS", fmt::format("{:.5f}, {:.5f}", *lat, *lon));
  if (std::string s = d.str0(305); !s.empty()) add("Firmware", s);
  if (std::string s = d.str0(315); !s.empty()) add("Artist", s);
  if (std::string s = d.str0(33432); !s.empty()) add("Copyright", s);
  return rows;
}

void correctTaken(std::vector<ExifField>& rows, const Meta& m) {
  int64_t off = correctedTime(m) - m.T;
  if (off == 0 || m.TS.empty()) return;
  for (ExifField& r : rows) {
    // The row must still begin with the camera's own time, because the text after that length,
    // such as " (UTC+02:00)", is carried over behind the corrected time.
    if (r.Label != "Taken" || r.Value.compare(0, m.TS.size(), m.TS) != 0) continue;
    r.Value = correctedTS(m) + r.Value.substr(m.TS.size()) + " (camera clock " + m.TS + ", corrected by " +
              fmtOffset(off) + ")";
  }
}

Json exifReply(const std::string& path, int64_t size) {
  Meta m = metaFor(path);
  std::vector<ExifField> rows = photoExif(path, m);
  // Must come after photoExif, since it rewrites the "Taken" row made there.
  correctTaken(rows, m);
  rows.push_back({"File", fmt::format("{} ({:.1f} MB)", baseName(path), double(size) / 1048576)});
  return Json{{"fields", rows}};
}

}  // namespace brindlex
