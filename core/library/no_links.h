// Writes below a destination folder never go through a link: a link planted
// inside the folder (or named in a manifest that came from elsewhere) must
// not lead a copy, a replacement or a removal to files outside it. The
// destination itself may be a link; the user chose it.
#pragma once
#include <string>

#include "internal/base/error.h"
#include "internal/vfs/fs.h"

namespace brindlex {

bool isLink(const vfs::FileInfo& fi);
// "<path> is a link, not <what>: Brindlex doesn't write through links", of kind Invalid.
Error linkRefused(const std::string& path, const std::string& what);
// Checks each folder of rel ("/"-separated, relative) below base with an
// lstat of its own: a link or a file where a folder should be fails. With
// make, base and the missing folders are made (mode 0755), one at a time;
// without, a missing folder ends the walk with success.
Status walkBelow(const std::string& base, const std::string& rel, bool make);
// The folder part of a relative name ("2024/01" of "2024/01/IMG_1.JPG").
std::string relFolder(const std::string& rel);

}  // namespace brindlex
