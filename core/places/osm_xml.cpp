/*
 * Turns OpenStreetMap XML into points and shapes in one pass through expat. Chunks from the
 * byteReader go to the parser, whose callbacks drive state: start collects attributes, tags and
 * vertices, and end finishes the object once its children are known. Node positions and way
 * vertices are remembered by id, so a reference resolves only to something that came earlier in
 * the input. A read or parse error discards what was gathered.
 */
#include "core/places/osm_xml.h"

#include <expat.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace brindlex {

namespace {

constexpr size_t kXMLBuffer = 1 << 20;

// "o:node" gives "node"; a name without a colon is returned whole. The view points into expat's
// string, so it must not outlive the callback.
std::string_view localName(const char* n) {
  std::string_view s(n);
  size_t c = s.rfind(':');
  return c == std::string_view::npos ? s : s.substr(c + 1);
}

// expat passes names and values alternately, ended by a null pointer. Null means the attribute is
// absent, which differs from an empty value.
const char* attr(const char** atts, std::string_view name) {
  for (size_t i = 0; atts[i]; i += 2)
    if (localName(atts[i]) == name) return atts[i + 1];
  return nullptr;
}

// from_chars takes no leading "+", so it is removed first. The whole text must be a number in
// range: "+5" gives 5, while "12x", an empty value or an overflow gives 0.
int64_t parseID(const char* s) {
  if (!s) return 0;
  std::string_view v(s);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int64_t out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && p == v.data() + v.size() && !v.empty() ? out : 0;
}

double parseCoord(const char* s) {
  if (!s) return 0;
  std::string_view v(s);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  double out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && p == v.data() + v.size() && !v.empty() ? out : 0;
}

enum class kind { None, Node, Way, Relation };

struct member {
  int64_t id = 0;
  bool outer = false;
  // Vertices from nd elements inside the member; when there are any, they are used instead of
  // looking up id.
  std::vector<vertex> inline_;
};

struct state {
  // Untagged nodes are kept as well, since ways refer to them for their corners.
  std::unordered_map<int64_t, vertex> nodes;
  std::unordered_map<int64_t, std::vector<vertex>> ways;
  kind cur = kind::None;
  int64_t id = 0;
  double lat = 0, lon = 0;
  osmTags tags;
  std::vector<vertex> verts;
  std::vector<member> members;
  // An index rather than a pointer, because members may move its elements as it grows.
  std::optional<size_t> reading;  // the member being read
  bool sawElement = false;
  osmData out;

  // An accepted polygon adds two results, its shape and its centre as a point.
  void keep(shapeResult s) {
    if (!s.ok) return;
    out.shapes.push_back(std::move(s.shape));
    out.points.push_back(std::move(s.centre));
  }

  void start(const char* rawName, const char** atts) {
    sawElement = true;
    std::string_view name = localName(rawName);
    if (name == "node" || name == "way" || name == "relation") {
      cur = name == "node" ? kind::Node : name == "way" ? kind::Way : kind::Relation;
      tags.clear();
      id = parseID(attr(atts, "id"));
      lat = parseCoord(attr(atts, "lat"));
      lon = parseCoord(attr(atts, "lon"));
      verts.clear();
      members.clear();
      reading.reset();
    } else if (name == "tag") {
      // Tags outside a node, way or relation belong to nothing that is kept.
      if (cur == kind::None) return;
      const char* k = attr(atts, "k");
      const char* v = attr(atts, "v");
      tags[k ? k : ""] = v ? v : "";
    } else if (name == "nd") {
      vertex vx;
      // A non-empty lat means the position is given inline; otherwise ref is looked up.
      const char* la = attr(atts, "lat");
      if (la && *la) {
        vx = {parseCoord(attr(atts, "lon")), parseCoord(la)};
      } else {
        auto it = nodes.find(parseID(attr(atts, "ref")));
        // An unknown node is skipped and the outline joins its neighbours: with 77 unknown, 1, 2,
        // 77, 3, 4, 1 still closes with five vertices.
        if (it == nodes.end()) return;
        vx = it->second;
      }
      if (reading) members[*reading].inline_.push_back(vx);
      else if (cur == kind::Way) verts.push_back(vx);
    } else if (name == "member") {
      if (cur != kind::Relation) return;
      const char* t = attr(atts, "type");
      if (!t || std::strcmp(t, "way") != 0) return;
      const char* role = attr(atts, "role");
      // A missing or empty role counts as outer.
      members.push_back({parseID(attr(atts, "ref")), !role || !*role || std::strcmp(role, "outer") == 0, {}});
      reading = members.size() - 1;
    }
  }

  void end(const char* rawName) {
    std::string_view name = localName(rawName);
    if (name == "member") {
      reading.reset();
    } else if (name == "node" && cur == kind::Node) {
      nodes[id] = {lon, lat};
      if (auto [pt, ok] = osmPointOf(tags, lat, lon); ok) out.points.push_back(std::move(pt));
      cur = kind::None;
    } else if (name == "way" && cur == kind::Way) {
      // Closed means equal coordinates at both ends, not equal ids. Four vertices, a triangle with
      // its first corner repeated, are the minimum.
      if (verts.size() >= 4 && verts.front() == verts.back()) keep(shapeOf(tags, {verts}));
      // Open and untagged ways are stored too, as a later relation may use them as parts of a
      // ring. The move must follow shapeOf, which still needs verts.
      ways[id] = std::move(verts);
      verts.clear();
      cur = kind::None;
    } else if (name == "relation" && cur == kind::Relation) {
      auto t = tags.find("type");
      // Other types, such as a route, give no shape even when their ways are closed.
      if (t != tags.end() && (t->second == "multipolygon" || t->second == "boundary")) {
        std::vector<std::vector<vertex>> lists;
        for (const member& m : members) {
          if (!m.outer) continue;
          if (!m.inline_.empty()) {
            // A member with neither inline vertices nor a known way is left out, and joinRings
            // works with the rest.
            lists.push_back(m.inline_);
          } else if (auto w = ways.find(m.id); w != ways.end() && !w->second.empty()) {
            lists.push_back(w->second);
          }
        }
        keep(shapeOf(tags, joinRings(lists)));
      }
      reading.reset();
      cur = kind::None;
    }
  }
};

struct parserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

Result<osmData> readOSMXML(const byteReader& read) {
  // No namespace processing: names are compared by the text after the last ":".
  std::unique_ptr<XML_ParserStruct, parserFree> p(XML_ParserCreate(nullptr));
  if (!p) return Error("osm: can't start the XML reader");
  // No handler for external entities is set, so none is ever loaded.
  XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  state st;
  XML_SetUserData(p.get(), &st);
  // Lambdas without captures convert to the C function pointers expat expects; the state arrives
  // through the user data pointer.
  XML_SetElementHandler(
      p.get(), [](void* u, const char* n, const char** a) { static_cast<state*>(u)->start(n, a); },
      [](void* u, const char* n) { static_cast<state*>(u)->end(n); });
  for (;;) {
    void* buf = XML_GetBuffer(p.get(), int(kXMLBuffer));
    if (!buf) return Error("osm: out of memory reading XML");
    auto n = read(static_cast<char*>(buf), kXMLBuffer);
    if (!n.ok()) return n.error();
    // A read of 0 bytes is passed on as the final chunk, which lets expat report elements still
    // open. Shorter reads than asked for are fine.
    bool final = *n == 0;
    if (XML_ParseBuffer(p.get(), int(*n), final) != XML_STATUS_OK) {
      XML_Error code = XML_GetErrorCode(p.get());
      // An input without any element is an empty extract, not a damaged one.
      if (final && code == XML_ERROR_NO_ELEMENTS && !st.sawElement) return osmData{};
      return Error(XML_ErrorString(code));
    }
    if (final) break;
  }
  return std::move(st.out);
}

Result<osmData> readOSMXML(std::string_view bytes) {
  size_t pos = 0;
  return readOSMXML([&](char* buf, size_t n) -> Result<size_t> {
    // Once pos reaches the end k is 0, which signals the end of input.
    size_t k = std::min(n, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, k);
    pos += k;
    return k;
  });
}

}  // namespace brindlex
