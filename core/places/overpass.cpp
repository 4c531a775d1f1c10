/*
 * Prices a map extract around a point before anything is downloaded. areaOffer checks the request,
 * boxAround turns the point and radius into a box, and areaEstimate asks the service for a count,
 * trying again while it is busy. overpassQuery writes the count query and the download query from
 * one filter list, so the estimate covers the same objects the download will hold. The offer's
 * URL, file and box are what fetchOne later works from. No state is kept between calls.
 */
#include "core/places/overpass.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/frame/addresses.h"
#include "core/places/place_fetch.h"
#include "core/places/place_search.h"
#include "core/places/places_conf.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBusy = "Overpass is busy; try again in a minute";
// A count reply is a few hundred bytes; anything far larger is not one.
constexpr size_t kCountReplyLimit = size_t(1) << 20;

const char* const kFilters[] = {
    R"(["place"])",
    R"(["amenity"])",
    R"(["shop"])",
    R"(["tourism"])",
    R"(["leisure"])",
    R"(["historic"])",
    R"(["natural"~"^(peak|beach|volcano|glacier|spring|cave_entrance|bay|wood)$"])",
    R"(["railway"="station"])",
    R"(["aeroway"~"^(aerodrome|terminal)$"])",
    R"(["craft"])",
    R"(["office"])",
    R"(["sport"])",
    R"(["man_made"])",
};

double round4(double v) { return std::round(v * 10000) / 10000; }  // std::round: halves away from zero

// strconv.Atoi's reading: an optional sign and decimal digits, else 0.
int64_t atoiOr0(std::string_view s) {
  // from_chars reads a minus sign but not a plus, so a leading plus is dropped first: "+1" gives
  // 1. A lone "+" keeps its sign and fails below.
  if (s.size() > 1 && s[0] == '+') s.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Text left over after the digits makes the whole value 0, not its prefix: "1e3" gives 0, not 1.
  // Overflow gives 0 too.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

// Collects the tags of a count element that sits directly under the root. The root has depth 1,
// count 2 and its tags 3, so a tag under the root or inside a deeper element is passed over. A
// repeated key keeps its last value.
struct countReader {
  int depth = 0;
  bool inCount = false;
  std::map<std::string, int64_t> values;

  void start(const char* name, const char** atts) {
    ++depth;
    if (depth == 2 && std::strcmp(name, "count") == 0) {
      inCount = true;
    } else if (depth == 3 && inCount && std::strcmp(name, "tag") == 0) {
      const char* k = nullptr;
      const char* v = "";
      // Expat hands over names and values in turn, ended by a null, hence the step of two.
      for (int i = 0; atts[i]; i += 2) {
        if (std::strcmp(atts[i], "k") == 0) k = atts[i + 1];
        if (std::strcmp(atts[i], "v") == 0) v = atts[i + 1];
      }
      if (k) values[k] = atoiOr0(v);
    }
  }
  void end() {
    // This runs before depth drops, so depth is still that of the closing element.
    if (depth == 2) inCount = false;
    --depth;
  }
  int64_t get(const char* k) const {
    auto it = values.find(k);
    return it == values.end() ? 0 : it->second;
  }
};

struct parserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// The wait before the first retry; areaEstimate multiplies it by the number of the try, giving 5 s
// and then 10 s.
std::chrono::milliseconds firstWait() {
#ifdef BRINDLEX_TEST_HOOKS
  // Lets the program's tests see the retries without waiting for real.
  if (const char* ms = std::getenv("BRINDLEX_TEST_OVERPASS_WAIT_MS"); ms && *ms)
    return std::chrono::milliseconds(std::atoll(ms));
#endif
  return 5s;
}

}  // namespace

areaBox boxAround(double lat, double lon, double km) {
  constexpr double kPi = 3.14159265358979323846;
  double h = km / 111;
  // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees, 11.1 km gives h
  // = 0.1 and w = 0.2. The floor of 0.05 keeps the divisor off zero near the poles and the box at
  // most 20 times wider than tall before rounding.
  double w = km / (111 * std::max(std::cos(lat * kPi / 180), 0.05));
  return {round4(lat - h), round4(lon - w), round4(lat + h), round4(lon + w)};
}

std::string queryEscape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // The bytes must be unsigned: with a signed char, c >> 4 would be a negative index for bytes
  // from 0x80 up.
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~';
    if (keep) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string overpassQuery(bool count, const areaBox& box) {
  std::string bbox = goFloatG(box[0]) + "," + goFloatG(box[1]) + "," + goFloatG(box[2]) + "," + goFloatG(box[3]);
  std::string q = "[out:xml][timeout:300][maxsize:536870912][bbox:" + bbox + "];(";
  // The parentheses form a union, so an object that matches several filters is counted and sent
  // once.
  for (const char* f : kFilters) q += std::string(R"(nwr["name"])") + f + ";";
  q += ");";
  q += count ? "out count;" : "out geom qt;";
  return overpassURL() + "?data=" + queryEscape(q);
}

Result<areaSize> parseAreaCount(std::string_view xml) {
  std::unique_ptr<XML_ParserStruct, parserFree> p(XML_ParserCreate(nullptr));
  if (!p) return Error("Overpass: can't start the XML reader");
  // No handler for external entities is set, so none is ever loaded.
  XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  countReader rd;
  XML_SetUserData(p.get(), &rd);
  XML_SetElementHandler(
      p.get(), [](void* u, const char* n, const char** a) { static_cast<countReader*>(u)->start(n, a); },
      [](void* u, const char*) { static_cast<countReader*>(u)->end(); });
  // The last argument marks the input as complete, so an empty or cut-off body is an error, not a
  // partial count.
  if (XML_Parse(p.get(), xml.data(), int(xml.size()), 1) != XML_STATUS_OK)
    return Error(std::string("Overpass: ") + XML_ErrorString(XML_GetErrorCode(p.get())));
  areaSize s;
  // Each kind of object has its own weight in bytes: 10 nodes, 3 ways and 2 relations give 2600 +
  // 4200 + 18000 = 24800.
  s.Bytes = rd.get("nodes") * 260 + rd.get("ways") * 1400 + rd.get("relations") * 9000;
  s.Places = rd.get("total");
  return s;
}

Result<areaSize> areaCount(const Context& ctx, const areaBox& box) {
  std::string body;
  auto r = placesClient().stream(
      {"GET", overpassQuery(true, box), "", {{"User-Agent", placesUserAgent()}}, 0ms},
      [](const httpc::Reply&) { return okStatus(); },
      [&](std::string_view data) -> Status {
        // Tested before appending, so body never grows past the limit.
        if (body.size() + data.size() > kCountReplyLimit) return Error("Overpass: the count reply is too large");
        body.append(data);
        return okStatus();
      },
      ctx);
  if (!r.ok()) return r.error();
  switch (r->status) {
    case 200: return parseAreaCount(body);
    // These four statuses carry the kind Busy, the one kind areaEstimate tries again; a 500 is
    // final.
    case 429:
    case 502:
    case 503:
    case 504: return Error(std::string(kBusy) + " (" + r->statusLine() + ")", ErrKind::Busy);
    default: return Error("Overpass: " + r->statusLine());
  }
}

bool sleepFor(const Context& ctx, std::chrono::milliseconds d) {
  auto until = Context::Clock::now() + d;
  bool cut = ctx.deadline && *ctx.deadline < until;
  if (cut) until = *ctx.deadline;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  // Nothing notifies cv: only a stop request or the time ends the wait.
  cv.wait_until(lk, ctx.stop, until, [] { return false; });
  if (ctx.cancelled()) return false;
  // A wait shortened by the deadline is reported as not passed, though it ran to the end of the
  // shortened time.
  return !cut;
}

Result<areaSize> areaEstimate(const Context& ctx, const areaBox& box, const areaSleeper& sleep) {
  Result<areaSize> last = areaCount(ctx, box);
  for (int tries = 1; tries < 3; ++tries) {
    if (last.ok() || !last.error().is(ErrKind::Busy)) return last;
    // When the wait is cut short, the caller gets the service's busy error, not one about the
    // cancellation.
    if (!sleep(ctx, firstWait() * tries)) return last;
    last = areaCount(ctx, box);
  }
  return last;
}

areaReply areaOffer(const Json& body, const Context& ctx) {
  std::string name, where;
  double lat = 0, lon = 0, km = 0;
  JsonReader rd(body);
  // where is decoded (a wrong type is refused) but prices nothing.
  rd.str("name", &name).str("where", &where).f64("lat", &lat).f64("lon", &lon).f64("km", &km);
  if (auto s = rd.status(); !s) return {400, s.error().message(), {}};
  // Written as a negated test of what is allowed, so a NaN, which fails every comparison here, is
  // refused too.
  if (!(km > 0 && km <= 100 && std::fabs(lat) <= 85 && std::fabs(lon) <= 180))
    return {400, "a place and up to 100 km around it", {}};
  areaBox box = boxAround(lat, lon, km);
  // One limit spans all the tries and the waits between them.
  auto est = areaEstimate(ctx.timeout(300s), box);
  if (!est.ok()) return {502, est.error().message(), {}};
  std::string trimmedName(trimSpace(name));
  std::string slug = placeSlug(trimmedName);
  if (slug.empty()) slug = "place";
  placeDL d;
  // fetchOne acts on this kind: it refuses a tiny answer and registers the finished file with
  // addArea. It also strips the "OpenStreetMap: " prefix set below, so the two must change
  // together.
  d.Kind = "area";
  d.Name = fmt::format("OpenStreetMap: {}, {:.0f} km around", trimmedName, km);
  d.URL = overpassQuery(false, box);
  d.File = joinPath(osmDir().first, fmt::format("area-{}-{:.0f}km.osm", slug, km));
  d.Bytes = est->Bytes;
  d.Size = "about " + humanSize(est->Bytes);
  d.Box = box;
  Json reply;
  reply["places"] = est->Places;
  reply["download"] = placeDLJson(d);
  return {200, "", std::move(reply)};
}

}  // namespace brindlex
