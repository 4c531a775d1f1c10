/*
 * Converts an Edit to JSON and back. A zero rotation and an empty crop are left out, so an
 * unedited photo gives {}, which reads back as an equal Edit.
 */
#include "core/library/edit.h"

namespace brindlex {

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

std::optional<Edit> editFromJson(const Json& j) {
  Edit e;
  if (j.is_null()) return e;
  if (!j.is_object()) return std::nullopt;
  JsonReader r(j);
  r.integer("rot", &e.Rot);
  if (!r.ok()) return std::nullopt;
  if (const Json* c = jsonField(j, "crop"); c && !c->is_null()) {
    if (!c->is_array()) return std::nullopt;
    // One element that is not a number rejects the whole edit instead of giving a shorter crop.
    for (const Json& v : *c) {
      if (!v.is_number()) return std::nullopt;
      e.Crop.push_back(v.get<double>());
    }
  }
  return e;
}

}  // namespace brindlex
