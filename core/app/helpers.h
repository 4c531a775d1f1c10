// The helper programs carried inside Brindlex (an embedded zip archive with a
// manifest of their digests), which copy of a helper to run, and the
// `brindlex helper` subcommand.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/zip/reader.h"

namespace brindlex {

struct helperFile {
  std::string path;    // inside the archive
  std::string sha256;  // 64 lower-case hexadecimal characters
};

struct helperInfo {
  std::string id, name, version, license, source, notes;
  std::map<std::string, helperFile> files;  // by platform key ("linux/amd64")
};

struct helperManifest {
  std::vector<helperInfo> helpers;
};

// An opened helper archive: its bytes (which must outlive it), the zip
// directory and the manifest.
struct helperArchive {
  std::string_view bytes;
  zip::Archive zip;
  helperManifest manifest;
};

// Opens the archive in bytes and reads its "manifest.json".
Result<helperArchive> openHelperArchive(std::string_view bytes);
// The archive this build carries, or why there is none.
Result<helperArchive> embeddedHelpers();

// This build's platform in the manifest's form ("linux/amd64").
std::string platformKey();
// Where unpacked helpers live: the settings folder's "bin".
std::string helperBinDir();

std::string helpersConfPath();
// The saved choices (helper id to the path of the user's own build); empty on any failure.
std::map<std::string, std::string> loadHelperChoices();
Status saveHelperChoices(const std::map<std::string, std::string>& choices);

struct helperPick {
  std::string path;
  std::string from;  // where it comes from, for people ("next to Brindlex")
};

// The program to run for the helper id (program name name): the command
// line or environment, a saved choice, a copy beside the program, or the one
// inside Brindlex, unpacked and checked.
Result<helperPick> helperPath(const std::string& id, const std::string& name);
Result<helperPick> helperPath(const Result<helperArchive>& archive, const std::string& id, const std::string& name);

// The checked, unpacked program of helper id for this platform, unpacked into binDir when needed.
Result<std::string> unpackHelper(const std::string& id);
Result<std::string> unpackHelper(const Result<helperArchive>& archive, const std::string& id, const std::string& binDir);

// Removes old unpacked copies of helper id from binDir and the settings
// folder's "helpers", keeping keep and any folder holding a chosen build.
void cleanHelpers(const std::string& binDir, const std::string& id, const std::string& keep);

// Lower-case hexadecimal SHA-256 of the file's content, or "" when it can't be read.
std::string sumFile(const std::string& path);

// Writes every entry of the archive below dir; the number of files written
// (also when failing part way).
struct extractCount {
  int files = 0;
  Status status;
};
extractCount extractZip(const zip::Archive& archive, const std::string& dir);

// `brindlex helper ARGS...`: the exit code.
int helperMain(const std::vector<std::string>& args);
int helperMain(const std::vector<std::string>& args, const Result<helperArchive>& archive, std::FILE* out, std::FILE* err);

}  // namespace brindlex
