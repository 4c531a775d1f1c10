#include "core/cull/gallery.h"

#include <algorithm>
#include <array>
#include <exception>

#include "internal/base/embed.h"
#include "internal/base/xml_text.h"

namespace brindlex {

const EmbeddedFS& galleryFS();

namespace {

constexpr std::string_view kPage = "page.html";

}  // namespace

Result<std::string> galleryHTML(const std::string& title, const std::vector<galleryEntry>& entries) {
  const EmbeddedFile* f = galleryFS().find(kPage);
  if (!f) return errorf("gallery page template missing from this build");
  std::string data;
  try {
    Json items = Json::array();
    for (const auto& e : entries) items.push_back(galleryEntryJson(e));
    Json doc = Json::object();
    doc["title"] = title;
    doc["items"] = std::move(items);
    // The writer escapes <, > and & inside strings, so no text ends the script element.
    data = jsonCompact(doc);
  } catch (const std::exception& e) {
    return errorf("gallery data: {}", e.what());
  }
  // No interface VR script in this build: its marker is left empty and the
  // page keeps its VR button hidden.
  const std::string xr;
  const std::string escTitle = xmlEscape(title);

  // Each marker is found in the template itself and spliced once, so a title
  // or a data text that holds a marker's text stays as it is.
  const std::string_view page = f->data;
  struct splice {
    size_t at;
    std::string_view marker;
    const std::string* value;
  };
  std::array<splice, 3> parts{{{page.find("/*DATA*/"), "/*DATA*/", &data},
                               {page.find("/*TITLE*/"), "/*TITLE*/", &escTitle},
                               {page.find("/*XR*/"), "/*XR*/", &xr}}};
  std::sort(parts.begin(), parts.end(), [](const splice& a, const splice& b) { return a.at < b.at; });
  std::string out;
  out.reserve(page.size() + data.size() + escTitle.size());
  size_t from = 0;
  for (const auto& p : parts) {
    if (p.at == std::string_view::npos) continue;
    out.append(page.substr(from, p.at - from));
    out += *p.value;
    from = p.at + p.marker.size();
  }
  out.append(page.substr(from));
  return out;
}

}  // namespace brindlex
