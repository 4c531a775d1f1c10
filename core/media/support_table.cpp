/*
 * Holds a fixed list of file formats with their support status and renders it as plain text or as
 * JSON. Both renderings start from a copy of the list, in which the RAW rows get another status
 * when the engine name does not begin with "LibRaw". Printing goes through the text builder to
 * that copy, while the JSON builder asks for the copy directly. Status and kind strings double as
 * keys that are compared letter for letter, so rewording a row can change its mark or its heading.
 */
#include "core/media/support_table.h"

#include <fmt/format.h>

namespace brindlex {

// The table is built on the first call and shared by later ones; C++ runs the initialization of a
// local static once even when threads race for it.
const std::vector<SupportInfo>& supportTable() {
  // Rows of one kind must stay next to each other, because formatsText starts a new heading
  // whenever the kind differs from the row before. Extensions carry no dot, and one may stand in
  // several rows, as mov does for H.264, H.265 and ProRes, so an extension alone does not pick out
  // a row.
  static const std::vector<SupportInfo> table = {
      {"Image", "JPEG", {"jpg", "jpeg"}, "Tested", "Nikon Z7 II (1,139 + 969 files)",
       "Embedded MPF previews used for speed; EXIF time, orientation, focus point"},
      {"Image", "PNG", {"png"}, "Supported, not yet tested", "", "Shown by the browser"},
      {"Image", "WebP", {"webp"}, "Supported, not yet tested", "", "Shown by the browser"},
      {"Image", "AVIF", {"avif"}, "Supported, not yet tested", "", "Shown by the browser"},
      {"Image", "GIF", {"gif"}, "Supported, not yet tested", "", "Shown by the browser"},
      {"Image", "BMP", {"bmp"}, "Supported, not yet tested", "", "Shown by the browser"},
      {"Image", "HEIF / HEIC (H.265 stills)", {"heic", "heif", "hif"}, "Tested",
       "HEIC from a Nikon Z7 II JPEG (macOS sips)",
       "Converted to JPEG by macOS's built-in sips (elsewhere: heif-convert or ffmpeg if installed); EXIF read "
       "directly"},
      {"RAW image", "Nikon NEF", {"nef"}, "Tested", "Nikon Z7 II (533 files), D3S",
       "Incl. HE/HE* (Z8, Z9, Zf, Z6III) via LibRaw snapshot; focus point (Z bodies)"},
      {"RAW image", "Nikon NRW", {"nrw"}, "Supported, not yet tested", "", ""},
      {"RAW image", "Canon CR3", {"cr3"}, "Tested", "EOS M50 (CRAW)", "Incl. C-RAW; focus point"},
      {"RAW image", "Canon CR2", {"cr2"}, "Tested", "EOS 40D (sRAW), EOS 400D", "Focus point (AFInfo2 bodies)"},
      {"RAW image", "Canon CRW", {"crw"}, "Supported, not yet tested", "", ""},
      {"RAW image", "Sony ARW / SRF / SR2", {"arw", "srf", "sr2"}, "Tested", "A7R V (lossless compressed), A9 III",
       "Full-size embedded JPEG; focus point (FocusLocation); A1 II, A7 V, A7S III\u2026 also in LibRaw's camera "
       "list"},
      {"RAW image", "Fujifilm RAF", {"raf"}, "Tested", "GFX100 II, X-H2S, X-T5",
       "Focus point (FocusPixel). Full view uses the embedded JPEG (57% of sensor size on X bodies); GFX100 II "
       "develops the RAW (~4 s)"},
      {"RAW image", "OM System / Olympus ORF", {"orf"}, "Tested", "OM-3, E-M1X",
       "Focus point (AFPointSelected; E-M1X; the OM-3 file records none). Full view uses the embedded 3200 px "
       "JPEG"},
      {"RAW image", "Panasonic RW2", {"rw2"}, "Supported, not yet tested", "", ""},
      {"RAW image", "Adobe DNG", {"dng"}, "Supported, not yet tested", "",
       "Lossy and deflate-compressed DNG not built in"},
      {"RAW image", "Pentax PEF", {"pef"}, "Supported, not yet tested", "", ""},
      {"RAW image", "Others (Samsung, Hasselblad, Phase One, Leica, Kodak, Minolta, Sigma\u2026)",
       {"srw", "3fr", "iiq", "rwl", "x3f", "erf", "kdc", "dcr", "mrw", "mos"}, "Supported, not yet tested", "", ""},
      {"Video", "H.264 MOV / MP4 (Nikon, Canon XF-AVC S 4:2:0 8-bit, phones)", {"mov", "mp4", "m4v"}, "Tested",
       "Nikon Z7 II MOV: plays in Chrome and Firefox on macOS",
       "Played by the browser; Nikon full-size first frame shown instantly; save any frame as JPEG (S)"},
      {"Video", "H.265 MOV / MP4 (Nikon 8/10-bit, Canon XF-HEVC S, iPhone)", {"mov", "mp4"}, "Tested",
       "Nikon Z8 MOV, 10-bit 4:2:0: plays in Chrome and Firefox on macOS (Apple M5)",
       "Where a browser can't decode it, the full-size first frame and a note are shown"},
      {"Video", "H.264 / H.265 4:2:2 10-bit (Canon XF-AVC S YCC422, Nikon 4:2:2)", {"mp4", "mov"}, "Tested",
       "Canon R6 Mark III MP4 (H.264 4:2:2): plays in Chrome and Firefox on macOS (Apple M5)",
       "Elsewhere 4:2:2 may not decode: the camera thumbnail and a note are shown"},
      {"Video", "Apple ProRes 422 HQ MOV (Z8, ZR)", {"mov"}, "Supported, not yet tested", "",
       "Listed with size, length and codec; Safari on macOS may play it"},
      {"Video", "Apple ProRes RAW HQ MOV (Z8, ZR)", {"mov"}, "Not supported", "", "Use the camera's 1080p proxy MP4"},
      {"Video", "Nikon N-RAW", {"nev"}, "Not yet supported (planned)", "",
       "Proxy MP4 for viewing; RED SDK as a downloadable module for frames"},
      {"Video", "RED R3D NE (ZR)", {"r3d"}, "Not yet supported (planned)", "",
       "Proxy MP4 for viewing; RED SDK as a downloadable module for frames"},
      {"Video", "Canon RAW movie", {"crm"}, "Not yet supported (planned)", "",
       "LibRaw (built in) may decode frames; to be tested"},
      {"Sidecar", "XMP (Lightroom, darktable, Capture One\u2026)", {"xmp"}, "Tested", "Test files",
       "Moved/renamed with the photo"},
      {"Sidecar", "DxO PhotoLab", {"dop"}, "Tested", "Test files", "e.g. DSC_1107.NEF.dop"},
      {"Sidecar", "RawTherapee", {"pp3"}, "Supported, not yet tested", "", ""},
  };
  return table;
}

// Without LibRaw the RAW rows stay in the result with their names, extensions and notes; only
// their status is replaced. Row positions are therefore the same for every engine.
std::vector<SupportInfo> adjustedSupportTable(std::string_view rawEngine) {
  std::vector<SupportInfo> rows = supportTable();
  // The test is a case-sensitive prefix: "LibRaw 0.21.2" passes, while "none (built without
  // LibRaw)" starts with "none (" and fails although it contains the name. A name shorter than six
  // characters, even an empty one, is simply unequal, since substr from 0 does not throw.
  if (rawEngine.substr(0, 6) != "LibRaw")
    for (SupportInfo& r : rows)
      if (r.Kind == "RAW image") r.Status = "Not in this build (needs LibRaw)";
  return rows;
}

std::string formatsText(std::string_view versionText, std::string_view rawEngine) {
  std::string out = fmt::format("Brindlex {}: supported file formats (RAW engine: {})\n", versionText, rawEngine);
  out += "\"Tested\" means checked against real camera files.\n";
  // Points at the kind of the latest heading; null means no heading was written yet, so the first
  // row gets one.
  const std::string* kind = nullptr;
  // The copy needs a name that outlives the loop, and the loop must take its rows by reference,
  // because kind points into them from one pass to the next.
  auto rows = adjustedSupportTable(rawEngine);
  for (const SupportInfo& r : rows) {
    if (!kind || *kind != r.Kind) {
      std::string upper = r.Kind;
      // Only ASCII letters are raised, which is enough for the kinds in the table: "RAW image"
      // becomes "RAW IMAGE".
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      out += "\n" + upper + "\n";
      kind = &r.Kind;
    }
    // Any status other than the two compared here gets the dash, including "Not in this build
    // (needs LibRaw)" and the planned formats.
    const char* mark = r.Status == "Tested" ? "\u2713" : r.Status == "Supported, not yet tested" ? "\u25CB" : "\u2013";
    // The format string supplies the first dot and the separator the others, so {"jpg", "jpeg"}
    // comes out as (.jpg .jpeg).
    out += fmt::format("  {} {} (.{}): {}\n", mark, r.Name, fmt::join(r.Exts, " ."), r.Status);
    if (!r.Tested.empty()) out += "      tested with: " + r.Tested + "\n";
    if (!r.Notes.empty()) out += "      " + r.Notes + "\n";
  }
  out += "\n\u2713 tested  \u25CB supported, not yet tested  \u2013 not supported yet. Video: see docs/VIDEO.md.\n";
  return out;
}

void printFormats(std::FILE* out, std::string_view versionText, std::string_view rawEngine) {
  std::string s = formatsText(versionText, rawEngine);
  // The text is written as plain bytes, not passed as a printf format, because notes may hold
  // percent signs, as in "57% of sensor size".
  std::fwrite(s.data(), 1, s.size(), out);
  std::fflush(out);
}

Json formatsJSON(std::string_view versionText, std::string_view rawEngine) {
  Json rows = Json::array();
  // The loop keeps the returned temporary alive until it ends, so r stays valid in each pass.
  for (const SupportInfo& r : adjustedSupportTable(rawEngine)) {
    Json row = Json::object();
    row["kind"] = r.Kind;
    row["name"] = r.Name;
    row["exts"] = r.Exts;
    row["status"] = r.Status;
    // Empty texts leave their key out altogether, so a reader of the reply must treat "tested" and
    // "notes" as optional.
    if (!r.Tested.empty()) row["tested"] = r.Tested;
    if (!r.Notes.empty()) row["notes"] = r.Notes;
    rows.push_back(std::move(row));
  }
  Json reply = Json::object();
  reply["raw"] = std::string(rawEngine);
  reply["version"] = std::string(versionText);
  reply["formats"] = std::move(rows);
  return reply;
}

}  // namespace brindlex
