// Query values and request bodies the picture and culling routes share.
#pragma once
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app/access.h"
#include "core/app/reply.h"
#include "core/library/item.h"
#include "internal/base/json.h"
#include "internal/httpd/request.h"
#include "internal/httpd/response.h"

namespace brindlex {

// A root index from a query value: decimal, 0 when absent or not a number.
inline int rootIndex(std::string_view s) {
  if (s.size() > 1 && s[0] == '+') s.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

// The photos a body names under "items"; none when it names none.
inline Result<std::vector<PhotoRef>> photoRefs(const JsonReader& rd) {
  std::vector<PhotoRef> refs;
  const Json* items = rd.raw("items");
  if (!items || items->is_null()) return refs;
  if (!items->is_array()) return Error("json: cannot unmarshal a value into field items of type list of photos");
  for (const Json& it : *items) {
    PhotoRef ref;
    JsonReader one(it);
    one.str("folder", &ref.Folder).str("stem", &ref.Stem).integer("root", &ref.Root);
    BD_TRY(one.status());
    refs.push_back(std::move(ref));
  }
  return refs;
}

// The body as JSON, or the refusal already written.
inline std::optional<Json> jsonBody(const httpd::Request& r, httpd::Response& w, size_t limit) {
  if (r.bodyTooLarge() || r.body().size() > limit) {
    writeErr(w, 400, "http: request body too large");
    return std::nullopt;
  }
  if (jsonHoldsNul(r.body())) {
    writeErr(w, 400, kNulRefused);
    return std::nullopt;
  }
  auto j = jsonDecode(r.body());
  if (!j.ok()) {
    writeErr(w, 400, j.error());
    return std::nullopt;
  }
  return std::move(*j);
}

}  // namespace brindlex
