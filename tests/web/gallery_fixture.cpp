// Writes gallery pages on crafted entries for the gallery's browser test:
// gallery_fixture FOLDER writes crafted.html, empty.html and focus.html there.
#include <cstdio>
#include <fstream>
#include <string>

#include "core/cull/gallery.h"

int main(int argc, char** argv) {
  using namespace brindlex;
  if (argc != 2) {
    std::fprintf(stderr, "usage: gallery_fixture FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  galleryEntry a;
  a.src = "pic</script><script>window.ran=1</script>.jpg";
  a.name = "<img src=x onerror=\"window.ran=2\">";
  a.w = 40;
  a.h = 30;
  a.ts = "<b onmouseover=window.ran=3>time</b>";
  a.exif = {{"Model", "/*XR*/ /*TITLE*/ <script>window.ran=4</script>"}, {"<i>Lens</i>", "&amp; raw"}};
  galleryEntry b;
  b.src = "javascript:window.ran=5";
  b.name = "b";
  b.doc = true;
  b.pages = 2;
  auto write = [&](const std::string& name, const std::string& title, const std::vector<galleryEntry>& es) {
    auto page = galleryHTML(title, es);
    if (!page.ok()) {
      std::fprintf(stderr, "%s\n", page.error().message().c_str());
      return false;
    }
    std::ofstream(dir + "/" + name, std::ios::binary) << *page;
    return true;
  };
  if (!write("crafted.html", "Tom & Jerry <script>window.ran=6</script>", {a, b})) return 1;
  if (!write("empty.html", "Nothing here", {})) return 1;
  // A large turned picture whose focus point lies off centre.
  galleryEntry f;
  f.src = "focus.jpg";
  f.name = "focus";
  f.w = 4000;
  f.h = 3000;
  f.rot = 90;
  f.focus = {0.4, 0.3};
  if (!write("focus.html", "Focus", {f, a})) return 1;
  return 0;
}
