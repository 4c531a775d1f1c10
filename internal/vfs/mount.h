// The mount table: paths under a mount point go to a storage backend, every
// other path to the local disk. Lookups take a reader lock only for the
// lookup itself, never during a backend call.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "internal/vfs/fs.h"

namespace brindlex::vfs {

// Mounts b at the cleaned prefix, replacing a mount at the same prefix.
void Mount(std::string_view prefix, std::string label, std::shared_ptr<Backend> b);
// Removes the mount at the cleaned prefix; nothing when there is none.
void Unmount(std::string_view prefix);
// Whether a backend is mounted at exactly the cleaned prefix.
bool Mounted(std::string_view prefix);

struct Resolved {
  std::shared_ptr<Backend> b;  // none for a local path
  std::string path;            // the backend path ("/" for the mount point)
  bool mounted = false;
};

// Where a path goes, by the longest matching prefix.
Resolved resolve(std::string_view path);
// Whether the path lies under a mount.
bool IsVolume(std::string_view path);
// The path as the user should see it: the mount's label for the mount point,
// the label, "/" and the rest below it; any other path exactly as given.
std::string Display(std::string_view path);

}  // namespace brindlex::vfs
