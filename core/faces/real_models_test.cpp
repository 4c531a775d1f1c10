// What only the published models show: that the detector finds real faces
// and the recogniser puts two photos of one person above the match
// threshold. Runs when BRINDLEX_FACE_MODELS names a folder whose files pass
// the face table and BRINDLEX_TEST_FACE_PHOTOS a folder of photos of one
// person (at least two); skipped otherwise.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/faces/content_key.h"
#include "core/faces/model_files.h"
#include "core/frame/threads.h"
#include "internal/faces/engine.h"

namespace brindlex {
namespace {

TEST(RealModels, FindAndMatchOnePerson) {
  const char* models = std::getenv("BRINDLEX_FACE_MODELS");
  const char* photos = std::getenv("BRINDLEX_TEST_FACE_PHOTOS");
  if (!models || !*models || !photos || !*photos) GTEST_SKIP() << "no published models or photos named";
  setFacesStateHooks({[] { return std::string("recognize"); }, nullptr});
  auto check = facesModels();
  setFacesStateHooks({});
  if (!check.ok()) GTEST_SKIP() << check.error().message();
  auto engine = faces::Load(models, true);
  ASSERT_TRUE(engine.ok()) << engine.error().message();
  auto session = (*engine)->NewSession(allowedThreads());
  ASSERT_TRUE(session.ok()) << session.error().message();
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(photos))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 2u);
  std::vector<std::vector<faces::Found>> found;
  for (const auto& f : files) {
    auto pic = facePicture(f);
    ASSERT_TRUE(pic.ok()) << f << ": " << pic.error().message();
    auto got = (*session)->Find(faceImage(*pic), true, true);
    ASSERT_TRUE(got.ok()) << f << ": " << got.error().message();
    ASSERT_FALSE(got->empty()) << f << ": no face found";
    ASSERT_EQ(got->front().Emb.size(), 128u) << f;
    found.push_back(std::move(*got));
  }
  double best = -1;
  for (const auto& a : found[0])
    for (const auto& b : found[1]) {
      double d = 0;
      for (size_t i = 0; i < 128; i++) d += double(a.Emb[i]) * b.Emb[i];
      best = std::max(best, d);
    }
  EXPECT_GT(best, 0.36) << files[0] << " and " << files[1];
  (*session)->Close();
}

}  // namespace
}  // namespace brindlex
