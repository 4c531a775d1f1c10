/*
 * Finds a content type in two separate ways: from a file name's extension through a fixed table,
 * or from the first bytes of the data. For the first, a caller passes the result of fileExtension
 * to mimeTypeByExtension, which may find nothing. The second, detectContentType, tries markup,
 * then fixed signatures, then formats that need a closer look, and ends by telling text from
 * binary. Nothing here changes shared state, so calls from several threads don't disturb each
 * other.
 */
#include "internal/httpd/mime.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace brindlex::httpd {

namespace {

// Both views point at string literals, so they stay valid for the whole run. Extensions are
// written in lower case with their dot; an entry with capitals would be missed by the lower-case
// retry.
struct MimeEntry {
  std::string_view ext, type;
};

// The types every browser needs from us; the first block is the table Go's
// servers carry built in, so replies look the same as theirs.
constexpr std::array kMimeTypes{
    MimeEntry{".avif", "image/avif"},
    MimeEntry{".css", "text/css; charset=utf-8"},
    MimeEntry{".gif", "image/gif"},
    MimeEntry{".htm", "text/html; charset=utf-8"},
    MimeEntry{".html", "text/html; charset=utf-8"},
    MimeEntry{".jpeg", "image/jpeg"},
    MimeEntry{".jpg", "image/jpeg"},
    MimeEntry{".js", "text/javascript; charset=utf-8"},
    MimeEntry{".json", "application/json"},
    MimeEntry{".mjs", "text/javascript"},
    MimeEntry{".pdf", "application/pdf"},
    MimeEntry{".pfb", "application/octet-stream"},
    MimeEntry{".png", "image/png"},
    MimeEntry{".svg", "image/svg+xml"},
    MimeEntry{".wasm", "application/wasm"},
    MimeEntry{".webp", "image/webp"},
    MimeEntry{".xml", "text/xml; charset=utf-8"},
    MimeEntry{".txt", "text/plain; charset=utf-8"},
    MimeEntry{".md", "text/markdown; charset=utf-8"},
    MimeEntry{".csv", "text/csv; charset=utf-8"},
    MimeEntry{".map", "application/json"},
    MimeEntry{".webmanifest", "application/manifest+json"},
    MimeEntry{".ico", "image/vnd.microsoft.icon"},
    MimeEntry{".bmp", "image/bmp"},
    MimeEntry{".tif", "image/tiff"},
    MimeEntry{".tiff", "image/tiff"},
    MimeEntry{".heic", "image/heic"},
    MimeEntry{".heif", "image/heif"},
    MimeEntry{".jxl", "image/jxl"},
    MimeEntry{".mp4", "video/mp4"},
    MimeEntry{".m4v", "video/mp4"},
    MimeEntry{".mov", "video/quicktime"},
    MimeEntry{".webm", "video/webm"},
    MimeEntry{".mp3", "audio/mpeg"},
    MimeEntry{".m4a", "audio/mp4"},
    MimeEntry{".wav", "audio/wav"},
    MimeEntry{".ogg", "audio/ogg"},
    MimeEntry{".woff", "font/woff"},
    MimeEntry{".woff2", "font/woff2"},
    MimeEntry{".ttf", "font/ttf"},
    MimeEntry{".otf", "font/otf"},
    MimeEntry{".zip", "application/zip"},
    MimeEntry{".gz", "application/gzip"},
};

// Returns the first exact match. An empty view means unknown, which works because no entry has an
// empty type.
std::string_view lookup(std::string_view ext) {
  for (const auto& e : kMimeTypes)
    if (e.ext == ext) return e.type;
  return {};
}

// substr cuts at the end of s, so an s shorter than p compares unequal instead of being read past
// its end.
bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Unlike std::isspace, this doesn't count the vertical tab.
bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// An HTML tag at the start: the name in any case, then a space or ">".
bool htmlSig(std::string_view d, std::string_view sig) {
  // Asks for one byte beyond the name, so the read of the following byte below stays in bounds. A
  // bare "<P" at the end of the data is therefore not a match.
  if (d.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); i++) {
    unsigned char c = d[i];
    unsigned char s = sig[i];
    // Signatures hold their letters in upper case, so the data's byte is raised just where the
    // signature has a letter; "<", "!" and "-" must match as they are.
    if (std::isalpha(s)) c = std::toupper(c);
    if (c != s) return false;
  }
  // Keeps a short name from matching a longer one: "<br>" fails against "<B" because "r" follows,
  // and is found later by "<BR".
  unsigned char next = d[sig.size()];
  return next == ' ' || next == '>';
}

// Looks for an MP4 brand in a leading "ftyp" box: a four-byte big-endian size, the word "ftyp",
// then four-byte fields.
bool isMP4(std::string_view d) {
  if (d.size() < 12) return false;
  // Each byte goes through uint8_t first, as a plain char may be negative and would fill the upper
  // bits when widened.
  uint32_t boxSize = uint32_t(uint8_t(d[0])) << 24 | uint32_t(uint8_t(d[1])) << 16 | uint32_t(uint8_t(d[2])) << 8 |
                     uint32_t(uint8_t(d[3]));
  // The whole box has to lie within the data given, which also bounds the loop below and keeps its
  // substr calls in range.
  if (d.size() < boxSize || boxSize % 4 != 0 || d.substr(4, 4) != "ftyp") return false;
  // With a box size of 24, st takes 8, 12, 16 and 20: the major brand, the skipped version and two
  // compatible brands. Three bytes are compared, so "mp41" and "mp42" both count.
  for (uint32_t st = 8; st + 3 < boxSize; st += 4) {
    if (st == 12) continue;  // the minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string mimeTypeByExtension(std::string_view ext) {
  if (ext.empty()) return {};
  if (auto t = lookup(ext); !t.empty()) return std::string(t);
  std::string lower(ext);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can have for bytes above 0x7F.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::string(lookup(lower));
}

// Scans from the end and stops at a slash, so a dot in a directory name is not taken for an
// extension. The result is a view into name and lives no longer than its buffer. A name ending in
// a dot gives "." and a name like ".css" is returned whole.
std::string_view fileExtension(std::string_view name) {
  for (size_t i = name.size(); i > 0; i--) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

// The first match decides, so the order of the steps matters: the text fallback at the end accepts
// nearly anything and must stay last.
std::string detectContentType(std::string_view data) {
  std::string_view d = data.substr(0, 512);
  size_t ws = 0;
  while (ws < d.size() && isWS(d[ws])) ws++;
  // Leading white space is skipped for markup alone. The binary signatures below are compared with
  // d, since they must begin at the first byte.
  std::string_view t = d.substr(ws);
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                                   "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B",
                                                   "<BODY", "<BR", "<P", "<!--"};
  for (auto sig : kHtmlTags)
    if (htmlSig(t, sig)) return "text/html; charset=utf-8";
  if (hasPrefix(t, "<?xml")) return "text/xml; charset=utf-8";
  struct Sig {
    std::string_view prefix, type;
  };
  // Signatures containing a zero byte carry an explicit length; built from the bare literal, the
  // view would end at that zero and match far too much.
  static constexpr Sig kSigs[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {std::string_view("OggS\x00", 5), "application/ogg"},
      {"ID3", "audio/mpeg"},
      {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OTTO", "font/otf"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"PK\x03\x04", "application/zip"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"Rar!\x1A\x07", "application/x-rar-compressed"},
  };
  for (const auto& s : kSigs)
    if (hasPrefix(d, s.prefix)) return std::string(s.type);
  // Bytes 4 to 7 hold the RIFF size and can have any value, so the prefix table can't express
  // this. The length test comes first because substr throws when its start lies past the end.
  if (d.size() >= 14 && hasPrefix(d, "RIFF") && d.substr(8, 6) == "WEBPVP") return "image/webp";
  if (d.size() >= 12 && hasPrefix(d, "RIFF") && d.substr(8, 4) == "WAVE") return "audio/wave";
  if (isMP4(d)) return "video/mp4";
  // Tab, line feed, form feed, carriage return and escape are allowed in text, and so are bytes
  // from 0x80 up, which lets UTF-8 through. Empty data has no bytes to object to and counts as
  // text.
  for (unsigned char c : d)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace brindlex::httpd
