/*
 * Reduces a camera's make and model to a short name made of ASCII letters and digits, and builds
 * shot ids from a short name, a serial and either a shutter count or a time. shortModel asks
 * phoneKind first, so a recognised phone becomes just "IOS" or "And" and its model is dropped.
 * Only other cameras go through the shortening steps, whose order matters.
 */
#include "core/media/camera.h"

#include <fmt/format.h>

#include "core/media/unicase.h"
#include "internal/base/gofmt.h"

namespace brindlex {

namespace {
constexpr std::string_view androidMakers[] = {
    "google", "samsung", "xiaomi", "redmi", "poco",   "oneplus", "oppo",   "vivo",  "huawei",    "honor", "motorola", "nothing",
    "realme", "hmd global", "nokia", "zte", "nubia", "asus",    "lenovo", "tecno", "infinix", "fairphone", "meizu"};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void replaceFirst(std::string& s, std::string_view from, std::string_view to) {
  size_t i = s.find(from);
  if (i != std::string::npos) s.replace(i, from.size(), to);
}
}  // namespace

std::string phoneKind(std::string_view makeIn, std::string_view modelIn) {
  std::string make = lowerUnicode(trimSpace(makeIn));
  std::string model = lowerUnicode(modelIn);
  if (make == "apple" || startsWith(model, "iphone") || startsWith(model, "ipad")) return "IOS";
  if (startsWith(model, "pixel") || model.find("xperia") != std::string::npos ||
      (make == "sony" && startsWith(model, "xq-")) || startsWith(model, "sm-") || startsWith(model, "galaxy"))
    return "And";
  for (std::string_view m : androidMakers) {
    // The maker must match as a whole word: "asus computer" counts as "asus", "asusx" does not.
    if (make != m && !(startsWith(make, m) && make.size() > m.size() && make[m.size()] == ' ')) continue;
    // This make alone is not enough; the model must start with the name too.
    if (m == "nokia" && !startsWith(model, "nokia ")) continue;
    return "And";
  }
  return {};
}

std::string shortModel(std::string_view make, std::string_view modelIn) {
  if (std::string kind = phoneKind(make, modelIn); !kind.empty()) return kind;
  std::string_view model = modelIn;
  size_t i = 0;
  while (i < make.size()) {
    while (i < make.size() && isSpace(make[i])) i++;
    size_t j = i;
    while (j < make.size() && !isSpace(make[j])) j++;
    std::string_view word = make.substr(i, j - i);
    i = j;
    if (word.empty()) continue;
    // Each word of the make is cut from the front of the model in turn, ignoring case: make "Acme
    // Corp" with model "ACME X100" leaves "X100".
    if (model.size() > word.size() && model[word.size()] == ' ' && equalFold(model.substr(0, word.size()), word))
      model.remove_prefix(word.size() + 1);
  }
  model = trimSpace(model);
  if (startsWith(model, "EOS ")) model.remove_prefix(4);
  if (startsWith(model, "CORPORATION ")) model.remove_prefix(12);
  std::string m(model);
  size_t u = m.rfind('_');
  // A final "_2" to "_6" becomes a roman numeral: "X_3" gives "Xiii".
  if (u != std::string::npos && u >= 1 && u + 2 == m.size() && m[u + 1] >= '2' && m[u + 1] <= '6') {
    static constexpr std::string_view roman[] = {"ii", "iii", "iv", "v", "vi"};
    m.replace(u, 2, roman[m[u + 1] - '2']);
  }
  // Longer numerals go before their prefixes; with " Mark II" first, "X Mark III" would turn into
  // "XiiI".
  replaceFirst(m, " Mark III", "iii");
  replaceFirst(m, " Mark VI", "vi");
  replaceFirst(m, " Mark IV", "iv");
  replaceFirst(m, " Mark II", "ii");
  replaceFirst(m, " Mark V", "v");
  std::string out;
  for (char c : m)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

std::string shotID(std::string_view shortName, std::string_view serial, uint32_t shutter, std::string_view dto,
                   std::string_view subSec) {
  if (shortName.empty() && serial.empty()) return {};
  // A count of 0 means none is known, and the time is used instead. "#" before a count and "@"
  // before a time keep the two forms apart: "X100#7#42" against "X100#7@...".
  if (shutter != 0) return fmt::format("{}#{}#{}", shortName, serial, shutter);
  if (!dto.empty()) return fmt::format("{}#{}@{}.{}", shortName, serial, dto, subSec);
  return {};
}

}  // namespace brindlex
