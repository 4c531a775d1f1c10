/*
 * Runs facesModels against a local HTTP server that plays the resource site, and checks what ends
 * up on disk, which error text comes back and how many requests were made. One site object, built
 * on first use, serves the whole program, while the fixture gives each test its own settings
 * folder, mode and list of statuses. SetUp installs hooks that point into the fixture and TearDown
 * takes them out again. Tests that need the ONNX runtime are skipped without it, and the last test
 * runs only in that case.
 */
#include "core/faces/model_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/frame/addresses.h"
#include "core/platform/settings_dir.h"
#include "internal/onnx/onnx.h"
#include "internal/onnx/onnx_testing.h"
#include "tests/place_server.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using onnx::testing::tempDir;
using testing::EnvVar;
using testing::PlaceServer;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
bool exists(const std::string& p) { return std::filesystem::exists(p); }

// One model site and one set of stand-in models for the whole program: the
// site's address is read once.
struct site {
  // Declared before the server so that it is destroyed after it: the server's own folder lies
  // inside this one.
  tempDir dir;
  std::unique_ptr<PlaceServer> server;
  std::string models, table, base;
  site() {
    onnx::testing::makeModels(dir.path);
    models = dir / "faces";
    table = dir / "models.json";
    std::filesystem::create_directory(dir / "server");
    server = std::make_unique<PlaceServer>(dir / "server");
    base = "http://127.0.0.1:" + std::to_string(server->port("models"));
    // Has to happen before anything calls appBaseDefault, which keeps the first value it reads for
    // the rest of the program. The trailing slash is there to be stripped; url() builds its
    // addresses from the base without it.
    setenv("BRINDLEX_APPBASE", (base + "/").c_str(), 1);
    setenv("BRINDLEX_TEST_MODEL_TABLE", table.c_str(), 1);
  }
  std::string url(const std::string& name) const { return base + "/models/" + name; }
  int64_t size(const std::string& name) const { return int64_t(std::filesystem::file_size(models + "/" + name)); }
  // The requests the model site got since the last clear.
  size_t requests() const {
    size_t n = 0;
    for (const auto& e : server->log())
      if (e["service"] == "models") n++;
    return n;
  }
};

// Built at the first call, which SetUp makes only after the runtime check, so a build without ONNX
// doesn't make models or start a server.
site& theSite() {
  static site s;
  return s;
}

class ModelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onnx::Available()) GTEST_SKIP() << "built without the ONNX runtime";
    s = &theSite();
    s->server->clearLog();
    s->server->routes(nlohmann::json::object());
    setDataDirForTest(data.path);
    folder = data / "faces/models";
    mode = "find";
    // Both lambdas hold this, so TearDown must clear the hooks before the fixture is destroyed; a
    // later facesModels would otherwise call into a dead object.
    setFacesStateHooks({[this] { return mode; }, [this](const std::string& st) { statuses.push_back(st); }});
    // The limits are globals that outlive a test. Setting them here undoes the 1500 ms that
    // ADownloadThatStopsMovingEnds leaves behind, whatever order the tests run in.
    setModelStallForTest(10min);
    setModelHeaderLimitForTest(6min);
  }
  void TearDown() override {
    if (!s) return;  // skipped
    setFacesStateHooks({});
    setDataDirForTest("");
    s->server->release();
  }
  void serve(const std::string& name, nlohmann::json answer) const {
    s->server->routes({{"models /models/" + name, answer}});
  }
  std::string detector() const { return s->models + "/" + kFaceDetectorFile; }
  std::string recognizer() const { return s->models + "/" + kFaceRecognizerFile; }

  site* s = nullptr;
  tempDir data;
  std::string folder, mode;
  std::vector<std::string> statuses;
};

TEST_F(ModelFiles, AMissingDetectorIsFetchedPrivately) {
  serve(kFaceDetectorFile, {{"file", detector()}});
  auto st = facesModels();
  ASSERT_TRUE(st.ok()) << st.error().message();
  std::string got = folder + "/" + kFaceDetectorFile;
  EXPECT_EQ(slurp(got), slurp(detector()));
  struct stat info;
  ASSERT_EQ(::stat(got.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(exists(got + ".part"));
  // A single entry shows that only the detector was fetched: the status is set once per downloaded
  // row, and the absent recogniser is passed over in mode "find".
  EXPECT_EQ(statuses, std::vector<std::string>{"fetching"});
  // Checked again, nothing is fetched; the recogniser is absent and not needed to find faces.
  s->server->clearLog();
  ASSERT_TRUE(facesModels().ok());
  EXPECT_EQ(s->requests(), 0u);
  EXPECT_FALSE(exists(folder + "/" + kFaceRecognizerFile));
}

TEST_F(ModelFiles, FailedDownloadsLeaveNothingAndKeepTheOldFile) {
  std::string dest = folder + "/" + kFaceDetectorFile;
  int64_t size = s->size(kFaceDetectorFile);
  // An empty error means that only the "fetch <name>: " prefix is compared, as the rest of the
  // text comes from the HTTP client. "other bytes" has the right length, so only the digest can
  // refuse it, while "too long" is refused by its size.
  struct {
    const char* what;
    nlohmann::json answer;
    std::string error;
  } cases[] = {
      {"not found", {{"status", 404}}, s->url(kFaceDetectorFile) + ": 404 Not Found"},
      // One byte more than expected and then silence: ended at once, long before the stall limit.
      {"too long", {{"bytes", size + 1000}, {"stall", size + 1}}, "the file fetched is not the expected one"},
      {"too short", {{"file", detector()}, {"cut", size - 1}}, ""},
      {"other bytes", {{"bytes", size}}, "the file fetched is not the expected one"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(folder);
    // The old content can't match the table's digest, so it forces a download, and finding it
    // unchanged afterwards shows that dest isn't touched before the new file has passed.
    spit(dest, "an old detector");
    serve(kFaceDetectorFile, c.answer);
    auto st = facesModels();
    ASSERT_FALSE(st.ok()) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().message(), std::string("fetch ") + kFaceDetectorFile + ": " + c.error) << c.what;
    } else {
      EXPECT_EQ(st.error().message().rfind(std::string("fetch ") + kFaceDetectorFile + ": ", 0), 0u)
          << st.error().message();
    }
    EXPECT_FALSE(exists(dest + ".part")) << c.what;
    EXPECT_EQ(slurp(dest), "an old detector") << c.what;
    s->server->release();
  }
}

TEST_F(ModelFiles, AChangedFileIsFetchedAgain) {
  std::filesystem::create_directories(folder);
  std::string bytes = slurp(detector());
  // Flipping one bit keeps the length, so the change shows only in the digest.
  bytes[bytes.size() / 2] ^= 1;
  spit(folder + "/" + kFaceDetectorFile, bytes);
  // A recogniser left from recognising is checked in mode "find" too.
  std::string rec = slurp(recognizer());
  rec[10] ^= 1;
  spit(folder + "/" + kFaceRecognizerFile, rec);
  s->server->routes({{"models /models/" + std::string(kFaceDetectorFile), {{"file", detector()}}},
                     {"models /models/" + std::string(kFaceRecognizerFile), {{"file", recognizer()}}}});
  auto st = facesModels();
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(slurp(folder + "/" + kFaceDetectorFile), slurp(detector()));
  EXPECT_EQ(slurp(folder + "/" + kFaceRecognizerFile), slurp(recognizer()));
  // One request for each damaged file; neither is accepted as it is, and neither is fetched twice.
  EXPECT_EQ(s->requests(), 2u);
}

TEST_F(ModelFiles, ANamedFolderIsCheckedAndNeverFetchedInto) {
  tempDir named;
  std::filesystem::copy_file(detector(), named / kFaceDetectorFile);
  EnvVar v("BRINDLEX_FACE_MODELS", named.path);
  EXPECT_EQ(facesModelDir(), named.path);
  auto find = facesModels();
  EXPECT_TRUE(find.ok()) << find.error().message();
  // The same folder passed a moment ago because the missing recogniser wasn't needed; only the
  // mode changes, and the absence becomes an error.
  mode = "recognize";
  auto rec = facesModels();
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.error().message(),
            std::string(kFaceRecognizerFile) + " in " + named.path + " is missing or not the expected file");
  EXPECT_EQ(s->requests(), 0u);
  // Not even "fetching" is reported, since facesModels returns for a named folder before it sets
  // that status.
  EXPECT_TRUE(statuses.empty());
}

TEST_F(ModelFiles, ADownloadThatStopsMovingEnds) {
  const int64_t half = s->size(kFaceDetectorFile) / 2;
  struct {
    const char* what;
    nlohmann::json answer;
    std::string error;
  } cases[] = {
      {"silent halfway", {{"file", detector()}, {"stall", half}}, "the download stalled (nothing received for 1500 ms)"},
      {"no headers", {{"file", detector()}, {"delay", 20}}, "no answer within 1500 ms"},
  };
  // Short enough for a test to wait out. The stall limit ends the first case, after half the file
  // has come, and the header limit the second, before any reply; the figure reappears in both
  // messages.
  setModelStallForTest(1500ms);
  setModelHeaderLimitForTest(1500ms);
  for (const auto& c : cases) {
    serve(kFaceDetectorFile, c.answer);
    auto st = facesModels();
    ASSERT_FALSE(st.ok()) << c.what;
    // facesModels adds the "fetch <name>: " part. The address after it comes with the client's
    // error, which fetchModel hands on unchanged.
    EXPECT_EQ(st.error().message(),
              std::string("fetch ") + kFaceDetectorFile + ": " + s->url(kFaceDetectorFile) + ": " + c.error);
    EXPECT_FALSE(exists(folder + "/" + kFaceDetectorFile + ".part")) << c.what;
    // There was no earlier file here, so a failed download must not leave one under the final name
    // either.
    EXPECT_FALSE(exists(folder + "/" + kFaceDetectorFile)) << c.what;
    s->server->release();
  }
}

TEST_F(ModelFiles, ARowWithoutADigestMatchesNoFile) {
  tempDir t;
  // The size is right and the right file is both in the folder and on the server, so the empty
  // digest alone is what makes the check fail, first for the local copy and then for the fetched
  // one.
  nlohmann::json table = {{"faces", {{{"name", kFaceDetectorFile}, {"sha256", ""}, {"size", s->size(kFaceDetectorFile)}}}},
                          {"text", nlohmann::json::array()}};
  spit(t / "table.json", table.dump());
  EnvVar v("BRINDLEX_TEST_MODEL_TABLE", t / "table.json");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(detector(), folder + "/" + kFaceDetectorFile);
  serve(kFaceDetectorFile, {{"file", detector()}});
  auto st = facesModels();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), std::string("fetch ") + kFaceDetectorFile + ": the file fetched is not the expected one");
  // An unreadable file hashes to "", the same text as an unknown digest. This is why facesModels
  // tests the row for an empty digest before comparing.
  EXPECT_EQ(fileSHA(folder + "/missing"), "");
}

TEST(FileSHA, WholeFileDigest) {
  tempDir t;
  spit(t / "a", "abc");
  // The well-known SHA-256 test value for the three bytes "abc".
  EXPECT_EQ(fileSHA(t / "a"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fileSHA(t / "nope"), "");
}

TEST(FacesModels, WithoutTheRuntimeSaysSo) {
  if (onnx::Available()) GTEST_SKIP() << "built with the ONNX runtime";
  auto st = facesModels();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), kFacesNoRuntime);
  EXPECT_EQ(facesModelsStatus(), kFacesNoRuntime);
}

}  // namespace
}  // namespace brindlex
