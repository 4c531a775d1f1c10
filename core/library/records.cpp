// JSON of the edit and state records.
#include "core/library/edit.h"
#include "core/library/state_record.h"

namespace brindlex {

// Default values are left out, so an untouched edit becomes {} and reads back as the same
// defaults.
void putEditKeys(Json& obj, const Edit& e) {
  if (e.Rot != 0) obj["rot"] = e.Rot;
  if (!e.Crop.empty()) {
    Json c = Json::array();
    for (double v : e.Crop) c.push_back(v);
    obj["crop"] = std::move(c);
  }
}

Json editJson(const Edit& e) {
  Json j = Json::object();
  putEditKeys(j, e);
  return j;
}

// A null record or a null crop means the default, while nullopt means malformed. One non-number in
// crop, as in [0, 0, 1, "x"], rejects the whole edit instead of dropping that value.
std::optional<Edit> editFromJson(const Json& j) {
  Edit e;
  if (j.is_null()) return e;
  if (!j.is_object()) return std::nullopt;
  JsonReader r(j);
  r.integer("rot", &e.Rot);
  if (!r.ok()) return std::nullopt;
  if (const Json* c = jsonField(j, "crop"); c && !c->is_null()) {
    if (!c->is_array()) return std::nullopt;
    for (const Json& v : *c) {
      if (!v.is_number()) return std::nullopt;
      e.Crop.push_back(v.get<double>());
    }
  }
  return e;
}

Json stateRecJson(const stateRec& r) {
  Json j = Json::object();
  if (r.Rating != 0) j["rating"] = r.Rating;
  // Written even when empty, unlike the other keys, which appear only when they differ from the
  // default.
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
  if (j.is_null()) return r;
  if (!j.is_object()) return std::nullopt;
  JsonReader rd(j);
  rd.i64("rating", &r.Rating).strs("tags", &r.Tags).boolean("decided", &r.Decided);
  if (!rd.ok()) return std::nullopt;
  // A bad nested edit rejects the whole state record, so callers don't get a half-read one.
  if (const Json* e = jsonField(j, "edit")) {
    auto ed = editFromJson(*e);
    if (!ed) return std::nullopt;
    r.edit = std::move(*ed);
  }
  if (const Json* v = jsonField(j, "votes"); v && !v->is_null()) {
    if (!v->is_object()) return std::nullopt;
    for (auto it = v->begin(); it != v->end(); ++it) {
      // Votes must be whole numbers in the JSON itself: 2 is accepted, but 2.0 parses as a float
      // and rejects the record.
      if (!it->is_number_integer() && !it->is_number_unsigned()) return std::nullopt;
      r.votes[it.key()] = it->get<int64_t>();
    }
  }
  return r;
}

}  // namespace brindlex
