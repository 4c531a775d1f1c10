#include "core/cull/gallery.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The text between the data's assignment and the end of its script element.
std::string dataOf(const std::string& page) {
  const std::string start = "const DATA = ";
  auto a = page.find(start);
  if (a == std::string::npos) return "";
  a += start.size();
  auto b = page.find(";\n</script>", a);
  return b == std::string::npos ? "" : page.substr(a, b - a);
}

// Crafted texts in every place: the title, a path, an EXIF row holding the
// markers, a name that is markup. None may end an element early or land
// anywhere but in its own place.
TEST(Gallery, CraftedTextsStayData) {
  galleryEntry e;
  e.src = "a</script><script>alert(1)</script>.jpg";
  e.name = "<img src=x onerror=alert(2)>";
  e.w = 40;
  e.h = 30;
  e.exif = {{"Model", "/*XR*/ and /*TITLE*/ and /*DATA*/"}};
  const std::string title = "Tom & Jerry <3 \"quoted\" 'single'";
  auto page = galleryHTML(title, {e});
  ASSERT_TRUE(page.ok()) << page.error().message();

  EXPECT_NE(page->find("<title>Tom &amp; Jerry &lt;3 &#34;quoted&#34; &#39;single&#39;</title>"), std::string::npos);
  // Markup in the data is written as \u escapes, so it can't close the script element.
  EXPECT_EQ(count(*page, "</script>"), 3u);
  EXPECT_EQ(page->find("<img src=x"), std::string::npos);
  // Each marker is spliced once; a marker's text inside a value stays as it is.
  EXPECT_EQ(count(*page, "/*TITLE*/"), 1u);
  EXPECT_EQ(count(*page, "/*XR*/"), 1u);
  EXPECT_EQ(count(*page, "/*DATA*/"), 1u);
  EXPECT_NE(page->find("<script></script>"), std::string::npos);  // no VR script in this build

  auto data = jsonDecode(dataOf(*page));
  ASSERT_TRUE(data.ok()) << dataOf(*page);
  EXPECT_EQ((*data)["title"], title);
  const Json& it = (*data)["items"][0];
  EXPECT_EQ(it["src"], e.src);
  EXPECT_EQ(it["name"], e.name);
  EXPECT_EQ(it["exif"][0][1], "/*XR*/ and /*TITLE*/ and /*DATA*/");
}

TEST(Gallery, EmptyListAndKeys) {
  auto page = galleryHTML("empty", {});
  ASSERT_TRUE(page.ok());
  auto data = jsonDecode(dataOf(*page));
  ASSERT_TRUE(data.ok());
  EXPECT_EQ((*data)["items"], Json::array());
  EXPECT_NE(page->find("Made with Brindlex."), std::string::npos);

  galleryEntry v;
  v.src = "clip.mp4";
  v.thumb = "thumbs/clip.jpg";
  v.name = "clip";
  v.video = true;
  v.dur = 2.5;
  v.rot = 90;
  v.crop = {0.1, 0.2, 0.5, 0.5};
  page = galleryHTML("t", {v});
  ASSERT_TRUE(page.ok());
  data = jsonDecode(dataOf(*page));
  ASSERT_TRUE(data.ok());
  EXPECT_EQ((*data)["items"][0],
            Json::parse(R"({"src":"clip.mp4","thumb":"thumbs/clip.jpg","name":"clip","video":true,"dur":2.5,)"
                        R"("rot":90,"crop":[0.1,0.2,0.5,0.5]})"));
}

}  // namespace
}  // namespace brindlex
