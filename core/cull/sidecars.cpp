#include "core/cull/sidecars.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <charconv>
#include <optional>
#include <set>

#include "core/cull/namespaces.h"
#include "core/cull/tags.h"
#include "core/imaging/apply_edit.h"
#include "core/library/actions.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/base/xml_text.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// The sidecar patterns work on bytes: a sidecar may hold any encoding, and
// everything they look for is ASCII.
RE2::Options bytewise() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const RE2& rotatePattern() {
  static const RE2 re(R"re(brindlex:Rotate="(\d+)")re", bytewise());
  return re;
}
const RE2& cropPattern() {
  static const RE2 re(R"re(brindlex:Crop="([0-9. ]+)")re", bytewise());
  return re;
}
const RE2& tagsPattern() {
  static const RE2 re(R"re(brindlex:Tags="([^"]*)")re", bytewise());
  return re;
}
const RE2& originalAttr() {
  static const RE2 re(R"re(xmpMM:PreservedFileName="([^"]*)")re", bytewise());
  return re;
}
const RE2& originalElement() {
  static const RE2 re(R"re(<xmpMM:PreservedFileName>([^<]*)</xmpMM:PreservedFileName>)re", bytewise());
  return re;
}
// Either form, with either quote, as other software may have written it.
const RE2& anyOriginal() {
  static const RE2 re(R"re(xmpMM:PreservedFileName\s*=|<xmpMM:PreservedFileName[\s>])re", bytewise());
  return re;
}
const RE2& originalRecord() {
  static const RE2 re(R"re(\s+(xmpMM:PreservedFileName|brindlex:OriginalFolder|brindlex:AddedPreservedFileName)="[^"]*")re",
                      bytewise());
  return re;
}
// Every namespace declaration; the prefix (empty for a default namespace) is captured.
const RE2& declaration() {
  static const RE2 re(R"re(xmlns(?::([A-Za-z_][A-Za-z0-9_.\-]*))?\s*=)re", bytewise());
  return re;
}

std::string declarationOf(std::string_view prefix, std::string_view uri) {
  return "xmlns:" + std::string(prefix) + "=\"" + std::string(uri) + "\"";
}

// Removes every match of white space followed by decl, taken literally.
void removeDeclaration(std::string& text, std::string_view prefix, std::string_view uri) {
  RE2 re("\\s+" + RE2::QuoteMeta(declarationOf(prefix, uri)), bytewise());
  RE2::GlobalReplace(&text, re, "");
}

Result<std::optional<std::string>> readIfThere(const std::string& path) {
  auto text = vfs::ReadFile(path);
  if (text.ok()) return std::optional<std::string>(std::move(*text));
  if (text.error().is(ErrKind::NotExist)) return std::optional<std::string>();
  return text.error();
}

// A sidecar that did not exist, written in place.
Status writeNew(const std::string& path, const std::string& packet) {
  auto out = vfs::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!out.ok()) return out.error();
  if (Status s = (*out)->Write(packet.data(), packet.size()); !s.ok()) {
    (*out)->Discard();
    (void)vfs::Remove(path);
    return s;
  }
  if (Status s = (*out)->Close(); !s.ok()) {
    (void)vfs::Remove(path);
    return s;
  }
  return {};
}

// A changed sidecar: a temporary file beside it, flushed, then renamed over
// it, so that a reader sees the old text or the new one and a crash leaves
// the old one (and a temporary that the next opening sweeps away).
Status storeOver(const std::string& path, const std::string& text) {
  auto part = createPart(dirName(path), 0644);
  if (!part.ok()) return part.error();
  Status s = part->file->Write(text.data(), text.size());
  if (s.ok()) s = part->file->Sync();
  if (s.ok()) s = part->file->Close();
  if (!s.ok()) {
    part->file->Discard();
    (void)vfs::Remove(part->path);
    return s;
  }
  // A refused rename (a protected sidecar) leaves no temporary behind.
  Status moved = vfs::Rename(part->path, path);
  if (!moved.ok()) (void)vfs::Remove(part->path);
  return moved;
}

std::string packet(const std::vector<std::string>& lines) {
  std::string out = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  out += "<x:xmpmeta xmlns:x=\"" + std::string(kXmpMetaNS) + "\" x:xmptk=\"Brindlex\">\n";
  out += " <rdf:RDF " + declarationOf("rdf", kRdfNS) + ">\n";
  out += "  <rdf:Description rdf:about=\"\"\n";
  for (const std::string& l : lines) out += l + "\n";
  out += "   brindlex:CreatedSidecar=\"True\"/>\n";
  out += " </rdf:RDF>\n";
  out += "</x:xmpmeta>\n";
  out += "<?xpacket end=\"w\"?>\n";
  return out;
}

std::string attr(const std::string& name, const std::string& value) { return name + "=\"" + xmlEscape(value) + "\""; }

// Whether text declares any namespace besides x, rdf and ours: content of
// other software that a file we created must keep.
bool declaresOthers(const std::string& text) {
  re2::StringPiece in(text);
  re2::StringPiece prefix;
  while (RE2::FindAndConsume(&in, declaration(), &prefix)) {
    if (prefix != "x" && prefix != "rdf" && prefix != "brindlex") return true;
  }
  return false;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// A sidecar we created that holds nothing of value any more: only our
// marker, no preserved name, and nothing that other software
// declared a namespace for.
bool nothingOfValue(const std::string& text) {
  if (!contains(text, "brindlex:CreatedSidecar=\"True\"") || contains(text, "xmpMM:PreservedFileName")) return false;
  for (size_t at = text.find("brindlex:"); at != std::string::npos; at = text.find("brindlex:", at + 1))
    if (text.compare(at, 23, "brindlex:CreatedSidecar") != 0) return false;
  return !declaresOthers(text);
}

}  // namespace

std::vector<std::string> sidecarPaths(const Library& lib, const group& g, const std::string& folder,
                                      const std::string& stem) {
  std::vector<std::string> out;
  std::string lower = stem + ".xmp", upper = stem + ".XMP";
  for (const member& m : g.files)
    if (m.Name == lower || m.Name == upper) out.push_back(joinPath(lib.dir(m.Root, folder), m.Name));
  return out;
}

std::string sidecarPathFor(const std::string& folder, const std::string& stem) {
  std::string lower = joinPath(folder, stem + ".xmp");
  if (auto st = vfs::Lstat(lower); st.ok() || !st.error().is(ErrKind::NotExist)) return lower;
  std::string upper = joinPath(folder, stem + ".XMP");
  if (vfs::Lstat(upper).ok()) return upper;
  return lower;
}

Edit readEditXMP(const std::string& path) {
  Edit e;
  auto text = vfs::ReadFile(path);
  if (!text.ok()) return e;
  re2::StringPiece digits;
  if (RE2::PartialMatch(*text, rotatePattern(), &digits)) {
    // The remainder as the digits go, so that no length of number overflows.
    int n = 0;
    for (char c : digits) n = (n * 10 + (c - '0')) % 360;
    e.Rot = n - n % 90;
  }
  re2::StringPiece values;
  if (RE2::PartialMatch(*text, cropPattern(), &values)) {
    std::vector<double> crop;
    bool ok = true;
    std::string_view rest(values.data(), values.size());
    while (ok) {
      size_t start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest = rest.substr(start);
      std::string_view part = rest.substr(0, rest.find(' '));
      rest = rest.substr(part.size());
      double v = 0;
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
      ok = ec == std::errc() && end == part.data() + part.size();
      crop.push_back(v);
    }
    if (ok && validCrop(crop)) e.Crop = std::move(crop);
  }
  return e;
}

std::vector<std::string> readTagsXMP(const std::string& path) {
  std::vector<std::string> tags;
  auto text = vfs::ReadFile(path);
  if (!text.ok()) return tags;
  re2::StringPiece value;
  if (!RE2::PartialMatch(*text, tagsPattern(), &value)) return tags;
  std::string_view rest(value.data(), value.size());
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view part = trimSpace(rest.substr(0, comma));
    // A tag becomes part of file names: one from a file passes the same
    // check as one a user types, or is left out.
    if (!part.empty()) {
      if (auto t = cleanTag(part); t.ok()) {
        tags.push_back(std::move(*t));
      } else {
        logf("xmp {}: tag left out: {}", path, t.error().message());
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return tags;
}

std::string newSidecarPacket(const std::vector<xmpProp>& props) {
  std::vector<std::string> lines{"    " + declarationOf("brindlex", kBrindlexNS)};
  for (const auto& [name, value] : props) lines.push_back("   " + attr(name, value));
  return packet(lines);
}

Status writeGroupSidecars(Library& lib, const group& g, const std::string& folder, const std::string& stem, int rot,
                          const std::vector<double>& crop, const std::vector<std::string>& tags) {
  std::vector<xmpProp> props;
  if (rot != 0) props.emplace_back("brindlex:Rotate", std::to_string(rot));
  if (validCrop(crop))
    props.emplace_back("brindlex:Crop", fmt::format("{:.5f} {:.5f} {:.5f} {:.5f}", crop[0], crop[1], crop[2], crop[3]));
  if (!tags.empty()) props.emplace_back("brindlex:Tags", fmt::format("{}", fmt::join(tags, ",")));
  static const std::vector<std::string> ours{"brindlex:Rotate", "brindlex:Crop", "brindlex:Tags"};
  std::set<int> done;
  for (const member& m : g.files) {
    if (!done.insert(m.Root).second) continue;
    std::string dir = lib.dir(m.Root, folder);
    if (dir.empty()) continue;
    BD_TRY(xmpSetAttrs(sidecarPathFor(dir, stem), props, ours));
  }
  return {};
}

Status xmpSetAttrs(const std::string& path, const std::vector<xmpProp>& props,
                   const std::vector<std::string>& remove) {
  auto read = readIfThere(path);
  if (!read.ok()) return read.error();
  if (!*read) {
    if (props.empty()) return {};
    return writeNew(path, newSidecarPacket(props));
  }
  std::string text = std::move(**read);
  const std::string before = text;
  std::vector<std::string> names = remove;
  for (const auto& p : props) names.push_back(p.first);
  for (const std::string& name : names) {
    RE2 re("\\s+" + RE2::QuoteMeta(name) + "=\"[^\"]*\"", bytewise());
    RE2::GlobalReplace(&text, re, "");
  }
  // Nothing to change: the file is left as it is (its time too), unless it
  // is ours and holds nothing any more.
  if (props.empty() && text == before) return nothingOfValue(text) ? vfs::Remove(path) : Status{};
  if (!props.empty()) {
    size_t at = text.find("<rdf:Description");
    if (at == std::string::npos) return Error("no rdf:Description in " + baseName(path));
    std::string insert;
    if (!contains(text, "xmlns:brindlex=")) insert += " " + declarationOf("brindlex", kBrindlexNS);
    for (const auto& [name, value] : props) insert += " " + attr(name, value);
    text.insert(at + 16, insert);
  }
  return xmpFinish(path, std::move(text));
}

Status xmpFinish(const std::string& path, std::string text) {
  // What other software added under its own namespaces keeps the file.
  if (nothingOfValue(text)) return vfs::Remove(path);
  if (!contains(text, "brindlex:")) removeDeclaration(text, "brindlex", kBrindlexNS);
  return storeOver(path, text);
}

std::string xmpOriginal(const std::string& path) {
  auto text = vfs::ReadFile(path);
  if (!text.ok()) return "";
  re2::StringPiece name;
  if (RE2::PartialMatch(*text, originalAttr(), &name) || RE2::PartialMatch(*text, originalElement(), &name))
    return xmlUnescape(std::string_view(name.data(), name.size()));
  return "";
}

Status xmpAddOriginal(const std::string& path, const std::string& name, const std::string& folder) {
  auto read = readIfThere(path);
  if (!read.ok()) return read.error();
  if (!*read) {
    return writeNew(path, packet({"    " + declarationOf("xmpMM", kXmpMMNS), "    " + declarationOf("brindlex", kBrindlexNS),
                                  "   " + attr("xmpMM:PreservedFileName", name),
                                  "   " + attr("brindlex:OriginalFolder", folder)}));
  }
  std::string text = std::move(**read);
  if (RE2::PartialMatch(text, anyOriginal())) return {};
  size_t at = text.find("<rdf:Description");
  if (at == std::string::npos) return Error("no rdf:Description to add to");
  std::string insert;
  if (!contains(text, "xmlns:xmpMM=")) insert += " " + declarationOf("xmpMM", kXmpMMNS);
  if (!contains(text, "xmlns:brindlex=")) insert += " " + declarationOf("brindlex", kBrindlexNS);
  insert += " " + attr("xmpMM:PreservedFileName", name);
  insert += " " + attr("brindlex:OriginalFolder", folder);
  insert += " " + attr("brindlex:AddedPreservedFileName", "True");
  text.insert(at + 16, insert);
  return storeOver(path, text);
}

void xmpRemoveOriginal(const std::string& path) {
  auto read = vfs::ReadFile(path);
  if (!read.ok()) return;
  std::string text = std::move(*read);
  if (!contains(text, "brindlex:AddedPreservedFileName=\"True\"") && !contains(text, "brindlex:CreatedSidecar=\"True\""))
    return;
  RE2::GlobalReplace(&text, originalRecord(), "");
  if (!contains(text, "xmpMM:")) removeDeclaration(text, "xmpMM", kXmpMMNS);
  (void)xmpFinish(path, std::move(text));
}

}  // namespace brindlex
