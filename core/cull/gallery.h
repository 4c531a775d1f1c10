// What the gallery page knows of one exported photo.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

struct galleryEntry {
  std::string src;    // the exported file
  std::string view;   // "view/<stem>.jpg" when a view picture was made
  std::string thumb;  // "thumbs/<stem>.jpg" when a thumbnail was made
  std::string name;   // the stem
  int w = 0, h = 0;
  std::string ts;
  bool video = false;
  bool doc = false;
  int pages = 0;
  double dur = 0, fps = 0;
  std::vector<std::pair<std::string, std::string>> exif;  // (label, value)
  std::vector<double> focus;                              // [x, y] or empty
  int rot = 0;
  std::vector<double> crop;
};

// Keys src, view, thumb, name, w, h, ts, video, doc, pages, dur, fps, exif,
// focus, rot, crop in that order, each left out when empty or zero.
inline Json galleryEntryJson(const galleryEntry& e) {
  Json j = Json::object();
  auto text = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  text("src", e.src);
  text("view", e.view);
  text("thumb", e.thumb);
  text("name", e.name);
  if (e.w) j["w"] = e.w;
  if (e.h) j["h"] = e.h;
  text("ts", e.ts);
  if (e.video) j["video"] = true;
  if (e.doc) j["doc"] = true;
  if (e.pages) j["pages"] = e.pages;
  if (e.dur != 0) j["dur"] = e.dur;
  if (e.fps != 0) j["fps"] = e.fps;
  if (!e.exif.empty()) {
    Json rows = Json::array();
    for (const auto& [l, v] : e.exif) rows.push_back(Json::array({l, v}));
    j["exif"] = rows;
  }
  if (!e.focus.empty()) j["focus"] = e.focus;
  if (e.rot) j["rot"] = e.rot;
  if (!e.crop.empty()) j["crop"] = e.crop;
  return j;
}

// The self-contained page that shows the entries, whose paths are relative
// to the page's folder, under title.
Result<std::string> galleryHTML(const std::string& title, const std::vector<galleryEntry>& entries);

}  // namespace brindlex
