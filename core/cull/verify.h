// Checks that a copy holds its original's bytes before a copy, move or
// written file counts as done: always the size and sampled digest, and with
// the transfer setting on, the whole content, except on mounted volumes,
// where reading back would download the file again.
#pragma once
#include <string>
#include <string_view>

#include "internal/base/crypto.h"
#include "internal/base/error.h"

namespace brindlex {

// The one mismatch error, of kind ErrKind::Mismatch.
const Error& errCopyDiffers();

// Whether a copy at dest is compared whole.
bool fullCheck(const std::string& dest);
// dest only decides the full check: callers pass the copy's final name.
Status verifyCopy(const std::string& original, const std::string& copy, const std::string& dest);
// Whether the file at path holds exactly data.
Status verifyWritten(const std::string& path, std::string_view data);
// SHA-256 of the whole file, through the file layer.
Result<Sha256Digest> copySHA(const std::string& path);

}  // namespace brindlex
