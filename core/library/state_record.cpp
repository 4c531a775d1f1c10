/*
 * Turns a record into JSON and back. Reading starts from a default record and gives nullopt at the
 * first malformed part it meets, so a caller gets a whole record or none.
 */
#include "core/library/state_record.h"

namespace brindlex {

Json stateRecJson(const stateRec& r) {
  Json j = Json::object();
  if (r.Rating != 0) j["rating"] = r.Rating;
  j["edit"] = editJson(r.edit);
  if (!r.Tags.empty()) j["tags"] = r.Tags;
  if (r.Decided) j["decided"] = true;
  if (!r.votes.empty()) {
    Json v = Json::object();
    for (const auto& [user, n] : r.votes) v[user] = n;
    j["votes"] = std::move(v);
  }
  return j;
}

std::optional<stateRec> stateRecFromJson(const Json& j) {
  stateRec r;
  // JSON null reads as the default record, while an array or a number is refused.
  if (j.is_null()) return r;
  if (!j.is_object()) return std::nullopt;
  JsonReader rd(j);
  rd.i64("rating", &r.Rating).strs("tags", &r.Tags).boolean("decided", &r.Decided);
  if (!rd.ok()) return std::nullopt;
  if (const Json* e = jsonField(j, "edit")) {
    auto ed = editFromJson(*e);
    if (!ed) return std::nullopt;
    r.edit = std::move(*ed);
  }
  if (const Json* v = jsonField(j, "votes"); v && !v->is_null()) {
    if (!v->is_object()) return std::nullopt;
    for (auto it = v->begin(); it != v->end(); ++it) {
      // A vote of 3 is accepted; 3.5 or "3" refuses the whole record.
      if (!it->is_number_integer() && !it->is_number_unsigned()) return std::nullopt;
      r.votes[it.key()] = it->get<int64_t>();
    }
  }
  return r;
}

}  // namespace brindlex
