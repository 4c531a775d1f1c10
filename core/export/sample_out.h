// The content fingerprint of an export output, as manifests store it.
#pragma once
#include "core/export/out_file.h"
#include "internal/base/error.h"
#include "internal/vfs/sample.h"

namespace brindlex {

// Of the output's bytes when it carries them, else of the file at its path.
Result<vfs::sampled> sampleOut(const outFile& f);

}  // namespace brindlex
