/*
 * Decides which helper program to run and brings out the copies carried in an embedded zip.
 * helperPath tries the choice for this run, then the saved choice, then a file beside the program,
 * and only then unpacks the embedded one. unpackHelper checks the manifest's SHA-256, writes
 * through a temporary file and clears older copies with cleanHelpers. Saved choices live in
 * helpers.json in the settings folder, which helperMain's use and reset rewrite and helperPath
 * reads back. The archive is passed about as a Result, so a missing one matters only where it is
 * needed.
 */
#include "core/app/helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/app/helper_flags.h"
#include "core/media/unicase.h"
#include "core/platform/platform.h"
#include "core/platform/settings_dir.h"
#include "internal/base/crypto.h"
#include "internal/base/embed.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/json.h"
#include "internal/base/scope.h"
#include "internal/vfs/testhooks.h"

namespace brindlex {

const EmbeddedFS& helperFS();

namespace {

constexpr const char* kArchivePath = "helpers/brindlex-helpers.zip";
constexpr const char* kNoHelpers =
    "this build carries no helpers (they come with the Windows and universal builds; make helpers)";
constexpr const char* kUsage = "Usage: brindlex helper [list | extract DIR | zip FILE | use ID PATH | reset ID]";
constexpr uint64_t kManifestCap = 1 << 20;
// Far above any helper program; the archive's own sizes are checked against it.
constexpr uint64_t kEntryCap = uint64_t(1) << 32;

std::string str(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A manifest without helpers, or with null there, is valid and empty. A helper that isn't an
// object fails the whole manifest, while a files entry that isn't one is left out.
Result<helperManifest> parseManifest(std::string_view text) {
  auto j = jsonDecode(text);
  if (!j.ok()) return j.error();
  helperManifest m;
  if (!j->is_object()) return Error("manifest.json: not a JSON object");
  auto hs = j->find("helpers");
  if (hs == j->end() || hs->is_null()) return m;
  if (!hs->is_array()) return Error("manifest.json: helpers is not a list");
  for (const Json& h : *hs) {
    if (!h.is_object()) return Error("manifest.json: a helper is not an object");
    helperInfo info{str(h, "id"), str(h, "name"), str(h, "version"), str(h, "license"), str(h, "source"), str(h, "notes"), {}};
    if (auto fs = h.find("files"); fs != h.end() && fs->is_object())
      for (auto& [key, f] : fs->items())
        if (f.is_object()) info.files[key] = {str(f, "path"), str(f, "sha256")};
    m.helpers.push_back(std::move(info));
  }
  return m;
}

std::string absolute(const std::string& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  return cleanPath(ec ? p : a.string());
}

// The folder of the running program's own file.
std::string exeDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : dirName(p.string());
}

// The command-line (or environment) choice for id, or "".
std::string runChoice(const std::string& id) {
  std::string c = helperChoice(id);
  if (c.empty()) {
    // The id is upper-cased for the variable name: winfsp is looked up as BRINDLEX_HELPER_WINFSP.
    // A variable set to nothing counts as no choice.
    const char* env = std::getenv(("BRINDLEX_HELPER_" + upperUnicode(id)).c_str());
    if (env) c = env;
  }
  return c;
}

// Whether path is folder or lies below it, by name or through links.
bool within(const std::string& path, const std::string& folder) {
  // The slash keeps names that merely start alike apart: /a/bin2 is not below /a/bin.
  auto below = [](const std::string& p, const std::string& f) { return p == f || p.rfind(f + "/", 0) == 0; };
  if (below(cleanPath(path), cleanPath(folder))) return true;
  std::error_code e1, e2;
  // weakly_canonical follows links in the part of a path that exists. If either path can't be
  // resolved the answer is no.
  auto rp = std::filesystem::weakly_canonical(path, e1), rf = std::filesystem::weakly_canonical(folder, e2);
  return !e1 && !e2 && below(rp.string(), rf.string());
}

// write may take only part of the data, so the loop goes on with the rest, and a call broken off
// by a signal is repeated. On an error the bytes already written stay in the file.
Status writeAll(int fd, std::string_view data, const std::string& path) {
  BD_TRY(vfs::faultPoint("write", path));
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return pathErrno("write", path, errno);
    }
    data.remove_prefix(size_t(w));
  }
  return {};
}

}  // namespace

Result<helperArchive> openHelperArchive(std::string_view bytes) {
  auto z = zip::Archive::open(bytes);
  if (!z.ok()) return z.error();
  auto text = z->read("manifest.json", kManifestCap);
  if (!text.ok()) return text.error();
  auto m = parseManifest(*text);
  if (!m.ok()) return m.error();
  return helperArchive{bytes, std::move(*z), std::move(*m)};
}

Result<helperArchive> embeddedHelpers() {
  const EmbeddedFile* f = helperFS().find(kArchivePath);
  if (!f) return Error(kNoHelpers, ErrKind::NotExist);
  return openHelperArchive(f->data);
}

// Must match the keys under files in the manifest letter for letter, since unpackHelper looks it
// up as it stands.
std::string platformKey() { return std::string(osName()) + "/" + archName(); }

std::string helperBinDir() {
  std::string d = dataDir();
  return d.empty() ? d : joinPath(d, "bin");
}

std::string helpersConfPath() {
  std::string d = dataDir();
  return d.empty() ? d : joinPath(d, "helpers.json");
}

// A file that is missing, unreadable or not a JSON object counts as no choices, and values that
// aren't text are left out.
std::map<std::string, std::string> loadHelperChoices() {
  std::map<std::string, std::string> out;
  std::string p = helpersConfPath();
  if (p.empty()) return out;
  auto text = readFile(p);
  if (!text.ok()) return out;
  auto j = jsonDecode(*text);
  if (!j.ok() || !j->is_object()) return out;
  for (auto& [k, v] : j->items())
    if (v.is_string()) out[k] = v.get<std::string>();
  return out;
}

// Replaces the whole file, so callers load the map, change one id and pass all of it back.
Status saveHelperChoices(const std::map<std::string, std::string>& choices) {
  std::string p = helpersConfPath();
  if (p.empty()) return Error("no settings folder to keep the helper choices in");
  BD_TRY(makeDirs(dirName(p), 0700));
  Json j = Json::object();
  for (auto& [k, v] : choices) j[k] = v;
  // Through a temporary and a rename: a torn write would forget the user's build.
  return writeAtomic(p, jsonIndent(j, 1), 0600);
}

Result<helperPick> helperPath(const std::string& id, const std::string& name) {
  return helperPath(embeddedHelpers(), id, name);
}

// A choice whose file is gone is an error and not a reason to try the next place, so no other
// build is run in its stead. The archive's own error shows only in the last step: a build without
// helpers still runs a chosen one.
Result<helperPick> helperPath(const Result<helperArchive>& archive, const std::string& id, const std::string& name) {
  if (std::string c = runChoice(id); !c.empty()) {
    if (pathExists(c)) return helperPick{c, "given on the command line"};
    return errorf("helper {}: {} not found", id, c);
  }
  auto saved = loadHelperChoices();
  if (auto it = saved.find(id); it != saved.end()) {
    if (pathExists(it->second)) return helperPick{it->second, "your own (brindlex helper use)"};
    return errorf("helper {}: {} (set with brindlex helper use) not found; brindlex helper reset {}", id, it->second, id);
  }
  if (std::string d = exeDir(); !d.empty()) {
    std::string beside = joinPath(d, name);
    if (pathExists(beside)) return helperPick{beside, "next to Brindlex"};
  }
  auto p = unpackHelper(archive, id, helperBinDir());
  if (!p.ok()) return p.error();
  return helperPick{*p, "inside Brindlex"};
}

Result<std::string> unpackHelper(const std::string& id) { return unpackHelper(embeddedHelpers(), id, helperBinDir()); }

Result<std::string> unpackHelper(const Result<helperArchive>& archive, const std::string& id, const std::string& binDir) {
  if (!archive.ok()) return archive.error();
  const helperInfo* info = nullptr;
  for (const helperInfo& h : archive->manifest.helpers)
    if (h.id == id) info = &h;
  if (!info) return errorf("no helper {} inside Brindlex", goQuote(id));
  std::string key = platformKey();
  auto f = info->files.find(key);
  if (f == info->files.end()) return errorf("helper {} isn't built for {}", info->name, key);
  const helperFile& rec = f->second;
  if (binDir.empty()) return Error("no settings folder to unpack helpers into");
  // Twelve digits of the checksum go into the folder name, so a changed helper gets a folder of
  // its own and doesn't overwrite the earlier copy.
  const std::string folder = joinPath(binDir, id + "-" + rec.sha256.substr(0, 12));
  const std::string target = joinPath(folder, baseName(rec.path));
  // The whole file is hashed on each call. A damaged or shortened copy doesn't match and is
  // written anew below.
  if (sumFile(target) == rec.sha256) return target;

  // Runs on each way out from here, failed or not, and after removeTmp, which is built later. If
  // folder was never made, cleanHelpers removes nothing.
  ScopeExit clean([&] { cleanHelpers(binDir, id, folder); });
  const zip::Entry* entry = archive->zip.find(rec.path);
  if (!entry) return errorf("open {}: file does not exist", rec.path);
  BD_TRY(vfs::faultPoint("mkdir", folder));
  BD_TRY(makeDirs(folder, 0700));

  // A temporary of its own: another process unpacking at the same time
  // writes its own, and each rename puts a whole, checked file in place.
  std::string tmp;
  int fd = -1;
  // O_EXCL refuses a name that exists, and then another random one is tried, nine in all (attempt
  // 0 to 8). Any other error ends the loop at once.
  for (int attempt = 0; fd < 0; attempt++) {
    tmp = target + ".tmp-" + hexEncode(randomBytes(6));
    BD_TRY(vfs::faultPoint("open", tmp));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0 && (errno != EEXIST || attempt == 8)) return pathErrno("open", tmp, errno);
  }
  // Covers the failing returns below. It reads fd when it runs, so fd must be -1 once closed, or
  // the same number would be closed twice.
  ScopeExit removeTmp([&] {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
  });
  Sha256 sum;
  BD_TRY(archive->zip.stream(*entry, kEntryCap, [&](std::string_view piece) -> Status {
    sum.update(piece);
    return writeAll(fd, piece, tmp);
  }));
  BD_TRY(vfs::faultPoint("sync", tmp));
  // Done before the rename, so that after a crash the final name doesn't stand for data that never
  // reached the disk.
  if (::fsync(fd) != 0) return pathErrno("sync", tmp, errno);
  int c = ::close(fd);
  fd = -1;
  BD_TRY(vfs::faultPoint("close", tmp));
  if (c != 0) return pathErrno("close", tmp, errno);
  auto digest = sum.finish();
  // Compared before the rename: a copy that fails stays under its temporary name and is deleted.
  if (hexEncode(digest.data(), digest.size()) != rec.sha256)
    return errorf("helper {}: the copy inside Brindlex doesn't match its manifest", info->name);
  BD_TRY(vfs::faultPoint("rename", tmp));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Kept at once, as building the message may change errno.
    int e = errno;
    return Error("rename " + tmp + " " + target + ": " + errnoError(e).message(), errnoError(e));
  }
  removeTmp.dismiss();
  return target;
}

void cleanHelpers(const std::string& binDir, const std::string& id, const std::string& keep) {
  // Without the folder to keep, older copies are left alone.
  if (!pathExists(keep)) return;
  // A folder holding a build the user chose is theirs, whatever its name.
  std::vector<std::string> chosen;
  if (std::string c = helperChoice(id); !c.empty()) chosen.push_back(absolute(c));
  // runChoice would use only the flag if both are given, but a build named by either one is
  // spared.
  if (const char* env = std::getenv(("BRINDLEX_HELPER_" + upperUnicode(id)).c_str()); env && *env)
    chosen.push_back(absolute(env));
  for (auto& [k, v] : loadHelperChoices())
    if (!v.empty()) chosen.push_back(absolute(v));
  std::vector<std::string> dirs = {binDir};
  if (std::string d = dataDir(); !d.empty()) dirs.push_back(joinPath(d, "helpers"));
  const std::string prefix = id + "-";
  for (const std::string& dir : dirs) {
    std::error_code ec;
    // Collected first and removed after the loop, because deleting entries during a
    // directory_iterator walk leaves open what it returns next.
    std::vector<std::string> doomed;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      std::string full = joinPath(dir, name);
      if (cleanPath(full) == cleanPath(keep)) continue;
      bool holds = false;
      for (const std::string& c : chosen) holds = holds || within(c, full);
      if (!holds) doomed.push_back(full);
    }
    for (const std::string& d : doomed) std::filesystem::remove_all(d, ec);
  }
}

// Empty text stands for any failure to open or read. The fixed 64 KiB buffer keeps memory use the
// same whatever the file's size.
std::string sumFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ScopeExit closeIt([&] { ::close(fd); });
  Sha256 sum;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    if (r == 0) break;
    sum.update(buf, size_t(r));
  }
  auto d = sum.finish();
  return hexEncode(d.data(), d.size());
}

// Stops at the first failing entry; files written before it stay, and n.files counts just the
// finished ones.
extractCount extractZip(const zip::Archive& archive, const std::string& dir) {
  extractCount n;
  for (const zip::Entry& e : archive.entries()) {
    // The check reads the cleaned name, so it rests on cleanPath folding inner dots: a/../../b has
    // to come out as ../b to be refused.
    std::string clean = cleanPath(e.name);
    if (clean == ".." || clean.rfind("../", 0) == 0 || clean.rfind("/", 0) == 0) {
      n.status = errorf("unsafe path in the zip: {}", e.name);
      return n;
    }
    std::string path = joinPath(dir, clean);
    if (e.isDir()) {
      if (auto s = makeDirs(path, 0755); !s.ok()) {
        n.status = s;
        return n;
      }
      continue;
    }
    if (auto s = makeDirs(dirName(path), 0755); !s.ok()) {
      n.status = s;
      return n;
    }
    // Names ending in .exe get 0755 even when the archive doesn't mark them executable; the
    // process umask still applies.
    unsigned mode = e.executable() || (path.size() >= 4 && path.compare(path.size() - 4, 4, ".exe") == 0) ? 0755 : 0644;
    // No link left in the folder redirects a write elsewhere.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      n.status = pathErrno("open", path, errno);
      return n;
    }
    Status s = archive.stream(e, kEntryCap, [&](std::string_view piece) { return writeAll(fd, piece, path); });
    int c = ::close(fd);
    // A close error counts only when the writing went well, so the first error is the one
    // reported.
    if (s.ok() && c != 0) s = pathErrno("close", path, errno);
    if (!s.ok()) {
      n.status = s;
      return n;
    }
    n.files++;
  }
  return n;
}

namespace {

void list(const Result<helperArchive>& archive, std::FILE* out) {
  if (!archive.ok()) {
    std::fprintf(out, "%s\n", archive.error().message().c_str());
  } else {
    std::fprintf(out, "Helpers inside Brindlex (open source; kept as separate programs for their licences):\n\n");
    for (const helperInfo& h : archive->manifest.helpers) {
      std::fprintf(out, "%s %s (%s) — %s\n", h.name.c_str(), h.version.c_str(), h.license.c_str(), h.notes.c_str());
      for (auto& [key, f] : h.files)
        std::fprintf(out, "    %-14s %s  sha256 %s\n", key.c_str(), f.path.c_str(), f.sha256.substr(0, 16).c_str());
      std::fprintf(out, "    source: %s/ (brindlex helper extract DIR)\n", h.source.c_str());
      // A real lookup, with its effects: with no choice and nothing beside the program it unpacks
      // the helper to disk, so listing can write files.
      auto p = helperPath(archive, h.id, h.name);
      if (p.ok())
        std::fprintf(out, "    in use here: %s (%s)\n", p->path.c_str(), p->from.c_str());
      else
        std::fprintf(out, "    in use here: %s\n", p.error().message().c_str());
      std::fprintf(out, "\n");
    }
  }
  std::fprintf(out, "Replace one with your own build: brindlex helper use ID PATH (reset: brindlex helper reset ID),\n");
  std::fprintf(out, "or for one run: brindlex -helper ID=PATH …\n");
}

Status writeWhole(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return pathErrno("open", path, errno);
  Status s = writeAll(fd, data, path);
  if (::close(fd) != 0 && s.ok()) s = pathErrno("close", path, errno);
  return s;
}

}  // namespace

int helperMain(const std::vector<std::string>& args) { return helperMain(args, embeddedHelpers(), stdout, stderr); }

// Returns 0 on success, 1 when a command fails and 2 for bad usage; list returns 0 even without an
// archive. args[0] is the command, and extract, zip, use or reset with the wrong number of
// arguments ends at the usage line.
int helperMain(const std::vector<std::string>& args, const Result<helperArchive>& archive, std::FILE* out, std::FILE* err) {
  const std::string cmd = args.empty() ? "list" : args[0];
  auto fail = [&](const Error& e) {
    std::fprintf(err, "%s\n", e.message().c_str());
    std::fflush(err);
    return 1;
  };
  int code = 0;
  if (cmd == "list") {
    list(archive, out);
  } else if (cmd == "extract" && args.size() == 2) {
    if (!archive.ok()) return fail(archive.error());
    auto n = extractZip(archive->zip, args[1]);
    if (!n.status.ok()) return fail(n.status.error());
    std::fprintf(out, "%d files in %s (executables, complete source, licences, manifest.json)\n", n.files, args[1].c_str());
  } else if (cmd == "zip" && args.size() == 2) {
    if (!archive.ok()) return fail(archive.error());
    if (auto s = writeWhole(args[1], archive->bytes); !s.ok()) return fail(s.error());
    std::fprintf(out, "%s (%zu bytes)\n", args[1].c_str(), archive->bytes.size());
  } else if (cmd == "use" && args.size() == 3) {
    // Stored as an absolute path, since a later run may start in another folder. The id is not
    // compared with the manifest.
    std::string abs = absolute(args[2]);
    if (!pathExists(abs)) return fail(errorf("{}: not found", args[2]));
    auto choices = loadHelperChoices();
    choices[args[1]] = abs;
    if (auto s = saveHelperChoices(choices); !s.ok()) return fail(s.error());
    std::fprintf(out, "helper %s: Brindlex now runs %s\n", args[1].c_str(), abs.c_str());
  } else if (cmd == "reset" && args.size() == 2) {
    auto choices = loadHelperChoices();
    choices.erase(args[1]);
    if (auto s = saveHelperChoices(choices); !s.ok()) return fail(s.error());
    std::fprintf(out, "helper %s: back to the one inside Brindlex\n", args[1].c_str());
  } else {
    std::fprintf(err, "%s\n", kUsage);
    code = 2;
  }
  std::fflush(out);
  std::fflush(err);
  return code;
}

}  // namespace brindlex
