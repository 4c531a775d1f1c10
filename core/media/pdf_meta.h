// The facts of a PDF document that place it among photos (page count, page
// shape, a date), found by scanning its bytes as text, without a PDF parser.
#pragma once
#include <string>

#include "core/media/meta.h"
#include "internal/base/reader.h"

namespace brindlex {

// The Meta function of the pdf row: Doc, Pages, W, H, T and TS. Only opening
// and reading fail; a file that is not a PDF is still a document.
Result<Meta> pdfMeta(const std::string& path);

// The scan of pdfMeta over bytes already read; path is asked for its
// modification time when the document carries no creation date.
Meta pdfMetaOf(std::string_view data, const std::string& path);

}  // namespace brindlex
