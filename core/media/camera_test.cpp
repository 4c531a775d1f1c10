/*
 * Checks how a photo's EXIF fields become a short camera name, a phone kind and the identity of
 * one exposure. The functions are called directly with literal input and share no fixture. Names
 * run from a table of make, model and expected result, while the identity cases leave out one
 * field after another.
 */
#include "core/media/camera.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(ShortModel, CamerasAndPhones) {
  struct Case {
    const char* make;
    const char* model;
    const char* want;
  };
  // The make alone does not decide: Sony gives a camera name for ILCE-7M3 but "And" for XQ-DQ54. A
  // "_2" becomes "ii" in "Z 6_2", yet stays a plain 2 when nothing stands before it or another
  // digit follows it, as in "X_26".
  const Case cases[] = {
      {"Canon", "Canon EOS R5", "R5"},
      {"Canon", "Canon EOS 5D Mark IV", "5Div"},
      {"Canon", "Canon EOS-1D X Mark III", "EOS1DXiii"},
      {"Canon", "Canon EOS R6 Mark II", "R6ii"},
      {"Canon", "Canon EOS-1D Mark VI", "EOS1Dvi"},
      {"Canon", "Canon EOS 7D Mark V", "7Dv"},
      {"NIKON CORPORATION", "NIKON Z 6_2", "Z6ii"},
      {"NIKON CORPORATION", "NIKON Z 7_2", "Z7ii"},
      {"NIKON CORPORATION", "NIKON D850", "D850"},
      {"NIKON CORPORATION", "nikon Z 8", "Z8"},  // make words match in any case
      {"SONY", "ILCE-7M3", "ILCE7M3"},
      {"Sony", "XQ-DQ54", "And"},
      {"FUJIFILM", "X-T4", "XT4"},
      {"Apple", "anything at all", "IOS"},
      {"", "iPhone 12", "IOS"},
      {"", "iPad Pro", "IOS"},
      {"Google", "Pixel 8", "And"},
      {"samsung", "SM-S918B", "And"},
      {"", "Galaxy S9", "And"},
      {"Sony", "Xperia 1 V", "And"},
      {"HMD Global", "TA-1234", "And"},
      {"Xiaomi Communications", "2201123G", "And"},
      {"Nokia", "Lumia 1020", "Lumia1020"},
      {"Nokia", "Nokia 8.3 5G", "And"},
      {"OLYMPUS CORPORATION", "E-M1X", "EM1X"},
      {"OM Digital Solutions", "OM-3", "OM3"},
      {"", "X_7", "X7"},
      {"", "_2", "2"},
      {"", "X_26", "X26"},
      {"", "", ""},
      {"  Ricoh  ", "  Ricoh GR III  ", "RicohGRIII"},  // the model is trimmed only after the make words
      // Unicode case folding of the make words; the rest drops non-ASCII letters.
      {"\xC3\x89TOILE", "\xC3\xA9toile Z\xC3\xA9ro 1", "Zro1"},
      {"K", "\xE2\x84\xAA X1", "X1"},  // KELVIN SIGN folds to k
  };
  for (const Case& c : cases) EXPECT_EQ(shortModel(c.make, c.model), c.want) << c.make << " / " << c.model;
}

TEST(PhoneKind, OnlyPhones) {
  EXPECT_EQ(phoneKind(" APPLE ", "x"), "IOS");
  EXPECT_EQ(phoneKind("Samsung Techwin", "NX1"), "And");  // an Android maker followed by a blank
  // The maker must be a whole word; a longer word that begins with it is no phone.
  EXPECT_EQ(phoneKind("Samsungx", "NX1"), "");
  EXPECT_EQ(phoneKind("Canon", "Canon EOS R5"), "");
  EXPECT_EQ(phoneKind("nokia", "nokia"), "");
}

TEST(ShotID, Forms) {
  EXPECT_EQ(shotID("Z6ii", "301", 10234, "2024:05:06 10:11:12", "45"), "Z6ii#301#10234");
  EXPECT_EQ(shotID("Z6ii", "301", 0, "2024:05:06 10:11:12", "45"), "Z6ii#301@2024:05:06 10:11:12.45");
  // The marks "#", "@" and "." stay even when the serial or the fraction is empty.
  EXPECT_EQ(shotID("Z6ii", "", 0, "2024:05:06 10:11:12", ""), "Z6ii#@2024:05:06 10:11:12.");
  EXPECT_EQ(shotID("", "301", 0, "", ""), "");
  // A shutter count identifies nothing without a name or a serial; the next cases show that a
  // serial is enough.
  EXPECT_EQ(shotID("", "", 5, "2024:05:06 10:11:12", ""), "");
  EXPECT_EQ(shotID("", "301", 5, "", ""), "#301#5");
}

}  // namespace
}  // namespace brindlex
