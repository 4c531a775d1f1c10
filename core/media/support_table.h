// The table of file formats the program knows, for --formats and the
// interface's formats dialog.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace brindlex {

struct SupportInfo {
  std::string Kind;  // "Image", "RAW image", "Video" or "Sidecar"
  std::string Name;
  std::vector<std::string> Exts;
  std::string Status;
  std::string Tested;
  std::string Notes;
};

// The fixed table, in its order. Never changed; each use works on a copy.
const std::vector<SupportInfo>& supportTable();

// The table as this build supports it: without LibRaw the RAW rows are not in it.
std::vector<SupportInfo> adjustedSupportTable(std::string_view rawEngine);

// The text that --formats prints.
std::string formatsText(std::string_view versionText, std::string_view rawEngine);
void printFormats(std::FILE* out, std::string_view versionText, std::string_view rawEngine);

// The /api/formats reply: raw, version and formats.
Json formatsJSON(std::string_view versionText, std::string_view rawEngine);

}  // namespace brindlex
