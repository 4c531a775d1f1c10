/*
 * Tallies a save's outcomes, words its write failures and picks file names that are still free.
 * The counters and notes share one mutex, which the summary takes too, while nameSet has no lock
 * of its own. Names are folded to ASCII lower case before they are stored or looked up, so A.jpg
 * and a.jpg collide.
 */
#include "core/export/sink.h"

#include "core/media/formats.h"
#include "internal/base/gofmt.h"
#include "internal/vfs/errors.h"

namespace brindlex {

void saveStats::count(int64_t saveStats::*counter) {
  std::lock_guard lk(mu);
  ++(this->*counter);
}

void saveStats::note(std::string n) {
  std::lock_guard lk(mu);
  Notes.push_back(std::move(n));
}

std::string saveStats::String() const {
  std::lock_guard lk(mu);
  std::string out;
  auto part = [&](int64_t n, const char* what) {
    if (n <= 0) return;
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + what;
  };
  part(Added, "added");
  part(Same, "already there");
  part(Changed, "changed");
  part(Removed, "removed");
  part(Left, "from an earlier save kept (--sync removes them)");
  return out.empty() ? "nothing to do" : out;
}

bool diskFull(const Error& e) {
  // Wrapping does not hide a full disk, since each cause down the chain is compared. The match is
  // on the exact message text.
  for (const Error* c = &e; c; c = c->cause())
    if (c->message() == "no space left on device") return true;
  return false;
}

Error notWritten(const std::string& target, const std::string& part, const Error& e) {
  if (diskFull(e)) return Error("couldn't write " + target + ": the disk is full", e);
  std::string why = e.message();
  // A message that mentions the temporary gives way to the inner error's, so the wording names the
  // target; e itself stays attached as the cause.
  if (!part.empty() && why.find(part) != std::string::npos) why = vfs::innerError(e).message();
  return Error("couldn't write " + target + ": " + why, e);
}

namespace {

size_t lastSep(std::string_view s) {
  auto p = s.find_last_of("/\\");
  return p;
}

// The name with -n before its extension, an inner known format's extension
// (IMG_1.CR3.xmp) staying with the outer one.
std::string numbered(const std::string& name, int n) {
  size_t sep = lastSep(name);
  size_t dot = name.rfind('.');
  std::string ext, base = name;
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    ext = name.substr(dot);
    base = name.substr(0, dot);
  }
  size_t bsep = lastSep(base);
  std::string folder = bsep == std::string::npos ? "" : base.substr(0, bsep + 1);
  std::string file = bsep == std::string::npos ? base : base.substr(bsep + 1);
  size_t idot = file.rfind('.');
  // With n = 2, IMG_1.CR3.xmp becomes IMG_1-2.CR3.xmp, while an inner part that is no known format
  // stays in the stem.
  if (idot != std::string::npos && formatOf(file)) {
    ext = file.substr(idot) + ext;
    file = file.substr(0, idot);
  }
  return folder + file + "-" + std::to_string(n) + ext;
}

}  // namespace

bool nameSet::has(const std::string& name) const { return names_.count(asciiLower(name)) > 0; }
void nameSet::add(const std::string& name) { names_.insert(asciiLower(name)); }

std::string nameSet::unique(const std::string& name, const std::function<bool(const std::string&)>& taken) {
  std::string cand = name;
  // Each try starts from the original name, so name-3 follows name-2 instead of name-2-3.
  for (int n = 2; has(cand) || taken(cand); ++n) cand = numbered(name, n);
  add(cand);
  return cand;
}

}  // namespace brindlex
