// The multi-output export run: one new folder holding, as asked, a zip, a
// PDF, a folder of pictures per output preset and a slideshow video, made in
// one background task that shares the one-export-at-a-time state.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/export/export_job.h"
#include "core/export/video_opts.h"
#include "core/imaging/presets.h"
#include "core/library/item.h"
#include "core/media/pdf_writer.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

class Library;

struct ZipOpts {
  bool On = false;       // "on"
  bool JPEG = false;     // "jpeg": JPEGs instead of RAW originals
  bool Gallery = false;  // "gallery": with a viewer page
};

struct multiReq {
  std::vector<PhotoRef> Items;       // "items"
  std::string Title;                 // "title"
  std::string Dest;                  // "dest"
  ZipOpts Zip;                       // "zip"
  PDFOpts PDF;                       // "pdf"
  std::vector<std::string> Presets;  // "presets": names
  VideoOpts Video;                   // "video"
};

// The request's members of a decoded body (keys matched without regard to case).
Status multiReqFrom(const Json& body, multiReq* out);
Status videoOptsFrom(const Json& j, VideoOpts* out);

// The user's home joined with "Pictures" and "Brindlex Exports".
std::string defaultExportDir();
// The sub-folder name of a preset: nine characters replaced, nothing else.
std::string outDirName(const std::string& presetName);
// The title as a folder name; empty gives the dated default.
std::string runTitle(const std::string& title);

// Checks the request, makes the run's folder, marks the job running and
// starts the run; the run's folder or the first failing check.
Result<std::string> startMulti(changeNotices& notices, exportJob& job, std::shared_ptr<Library> lib,
                               const multiReq& req);
// The run itself; clears job.running however it ends.
// A cancel through ctx ends it after the photo it is at, with the outputs made whole.
void runMulti(changeNotices& notices, exportJob& job, std::shared_ptr<Library> lib, const multiReq& req,
              const std::string& runDir, const std::string& title, const std::map<std::string, OutPreset>& presets,
              Context ctx = Context::background());

#ifdef BRINDLEX_TEST_HOOKS
// Pictures decoded by runs so far.
int multiDecodesForTest();
#endif

}  // namespace brindlex
