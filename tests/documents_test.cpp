// PDF documents in a library, through the real program: their facts in the
// state and in the EXIF rows.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "internal/base/json.h"
#include "tests/harness.h"

namespace brindlex::e2e {
namespace {

namespace fs = std::filesystem;
const std::string kCode = "24680";

TEST(Documents, FactsInStateAndExif) {
  TempDir cfg, photos;
  std::string in = photos.path() + "/in";
  // The Pages object claims 12 pages but lists no kids, so the expected 12 can only come from
  // /Count. The closing % turns the filler appended next into a PDF comment.
  std::string head =
      "%PDF-1.4\n1 0 obj\n<< /Type /Pages /Kids [] /Count 12 >>\nendobj\n"
      "2 0 obj\n<< /Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] >>\nendobj\n"
      "3 0 obj\n<< /CreationDate (D:20240506101112+02'00') >>\nendobj\n%";
  std::string doc = head + std::string(2'500'000 - head.size(), 'x');
  spit(in + "/report.pdf", doc);
  Served run({in}, kCode, cfg.path());
  ASSERT_FALSE(run.url.empty()) << run.err();

  Json items = jsonOf(run.get("api/state"))["items"];
  ASSERT_EQ(items.size(), 1u) << items;
  const Json& it = items[0];
  EXPECT_EQ(it["doc"], true) << it;
  EXPECT_EQ(it["pages"], 12) << it;
  // The 612 x 792 MediaBox scaled to 1600 high: 612 * 1600 / 792 = 1236.4, giving 1236.
  EXPECT_EQ(it["w"], 1236) << it;
  EXPECT_EQ(it["h"], 1600) << it;
  // Milliseconds for 10:11:12 read as UTC; applying the +02'00' offset would give 1714983072000.
  EXPECT_EQ(it["t"], 1714990272000) << it;
  EXPECT_EQ(it["ts"], "2024-05-06 10:11:12") << it;

  auto r = run.get("api/exif?f=report.pdf");
  ASSERT_EQ(r.status, 200) << r.body;
  // 2,500,000 bytes is 2.5 MB in units of 1000 * 1000 but 2.4 in units of 1024 * 1024. The last
  // literal needs the x delimiter because its text contains )" itself.
  EXPECT_EQ(jsonCompact(jsonOf(r)["fields"]),
            R"([{"label":"Document","value":"PDF"},{"label":"Pages","value":"12"},)"
            R"({"label":"Created","value":"2024-05-06 10:11:12"},{"label":"Size","value":"2.5 MB"},)"
            R"x({"label":"File","value":"report.pdf (2.4 MB)"}])x");
}

}  // namespace
}  // namespace brindlex::e2e
