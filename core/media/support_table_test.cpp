/*
 * Checks the text and JSON renderings of the format table, mostly for an engine name that does not
 * start with "LibRaw". The text test compares selected passages, the single heading of each kind
 * and the closing legend. The JSON test pins row counts, positions and key order, then looks at
 * the static table again to show that adjusting a copy left it alone. Adding, moving or rewording
 * a row can therefore require changes here.
 */
#include "core/media/support_table.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

// Contains "LibRaw" but does not start with it, so it also shows that only the prefix counts.
constexpr const char* kNoLibRaw = "none (built without LibRaw)";

TEST(SupportTable, TextWithoutLibRaw) {
  std::string text = formatsText("1.2.3 (abc)", kNoLibRaw);
  // The inner find gives the end of the first line and the outer one the end of the second; the
  // last + 1 keeps that newline in the compared text.
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
            "Brindlex 1.2.3 (abc): supported file formats (RAW engine: none (built without LibRaw))\n"
            "\"Tested\" means checked against real camera files.\n");
  EXPECT_NE(text.find("\nIMAGE\n  \u2713 JPEG (.jpg .jpeg): Tested\n      tested with: Nikon Z7 II (1,139 + 969 files)\n"
                      "      Embedded MPF previews used for speed; EXIF time, orientation, focus point\n"
                      "  \u25CB PNG (.png): Supported, not yet tested\n      Shown by the browser\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  \u2013 Sony ARW / SRF / SR2 (.arw .srf .sr2): Not in this build (needs LibRaw)\n"
                      "      tested with: A7R V (lossless compressed), A9 III\n"
                      "      Full-size embedded JPEG; focus point (FocusLocation); A1 II, A7 V, A7S III\u2026 also in "
                      "LibRaw's camera list\n"),
            std::string::npos);
  // NRW has neither a tested text nor notes, so the CR3 row must follow on the very next line.
  EXPECT_NE(text.find("\n  \u2013 Nikon NRW (.nrw): Not in this build (needs LibRaw)\n  \u2013 Canon CR3"), std::string::npos);
  EXPECT_NE(text.find("\n  \u2013 Apple ProRes RAW HQ MOV (Z8, ZR) (.mov): Not supported\n"), std::string::npos);
  // Each kind heads its rows once, after an empty line.
  for (const char* head : {"\n\nIMAGE\n", "\n\nRAW IMAGE\n", "\n\nVIDEO\n", "\n\nSIDECAR\n"}) {
    size_t at = text.find(head);
    EXPECT_NE(at, std::string::npos) << head;
    // If the heading was missing, at + 1 wraps to 0 and the search merely runs again, so only the
    // check above fails.
    EXPECT_EQ(text.find(head, at + 1), std::string::npos) << head;
  }
  EXPECT_TRUE(text.ends_with(
      "  \u25CB RawTherapee (.pp3): Supported, not yet tested\n\n"
      "\u2713 tested  \u25CB supported, not yet tested  \u2013 not supported yet. Video: see docs/VIDEO.md.\n"));
}

TEST(SupportTable, JSONRowsAndTheUnchangedTable) {
  Json j = formatsJSON("1.2.3", kNoLibRaw);
  // An assertion that stops the test, since the checks below index rows up to 29.
  ASSERT_EQ(j["formats"].size(), 30u);
  EXPECT_EQ(j.begin().key(), "raw");
  EXPECT_EQ(j["raw"], kNoLibRaw);
  EXPECT_EQ(j["version"], "1.2.3");
  int raw = 0;
  for (const Json& row : j["formats"]) {
    if (row["kind"] == "RAW image") {
      EXPECT_EQ(row["status"], "Not in this build (needs LibRaw)");
      raw++;
    }
  }
  EXPECT_EQ(raw, 12);
  EXPECT_EQ(jsonEncode(j["formats"][1]),
            R"({"kind":"Image","name":"PNG","exts":["png"],"status":"Supported, not yet tested","notes":"Shown by the browser"})");
  EXPECT_EQ(jsonEncode(j["formats"][29]),
            R"({"kind":"Sidecar","name":"RawTherapee","exts":["pp3"],"status":"Supported, not yet tested"})");
  // The table itself keeps its statuses; an engine named LibRaw keeps them too.
  EXPECT_EQ(supportTable()[7].Status, "Tested");
  // Row 7 is Nikon NEF, a RAW row, so its status would differ here if the prefix had not matched.
  EXPECT_EQ(formatsJSON("1", "LibRaw 0.21.2")["formats"][7]["status"], "Tested");
}

}  // namespace
}  // namespace brindlex
