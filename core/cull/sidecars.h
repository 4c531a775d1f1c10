// XMP sidecars: the small files beside a photo that hold its rotation, crop
// and tags, and the name a file had before its rename by capture date, where
// other photo software reads them too. They are read and changed as text:
// our properties are attributes of the first rdf:Description, inserted and
// removed without touching anything else in the file.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/library/edit.h"
#include "core/library/grouping.h"
#include "core/library/library.h"
#include "internal/base/error.h"

namespace brindlex {

// A property to set: its name ("brindlex:Rotate") and its value unescaped.
using xmpProp = std::pair<std::string, std::string>;

// The paths of the group's members named stem + ".xmp" or stem + ".XMP", in
// member order. Caller holds lib.mu.
std::vector<std::string> sidecarPaths(const Library& lib, const group& g, const std::string& folder,
                                      const std::string& stem);
// The sidecar of stem in folder that changes go to: stem + ".xmp", or
// stem + ".XMP" when only that one exists (as a file system that ignores
// letter case would have it).
std::string sidecarPathFor(const std::string& folder, const std::string& stem);

// Rotation and crop of one sidecar; a missing or unreadable one, or values
// that don't parse, read as none.
Edit readEditXMP(const std::string& path);
// The tags of one sidecar in their order (duplicates kept), each cleaned as
// cleanTag cleans typed ones; one that fails is left out with a log line.
// None when missing.
std::vector<std::string> readTagsXMP(const std::string& path);

// The whole edit-and-tags state of a group into the sidecar of every root
// holding a member; stops at the first root that fails. Caller holds lib.mu.
// (The library reaches it as writeSidecar once the hooks are installed.)
Status writeGroupSidecars(Library& lib, const group& g, const std::string& folder, const std::string& stem, int rot,
                          const std::vector<double>& crop, const std::vector<std::string>& tags);

// Removes the named attributes and sets props in one sidecar; a missing
// sidecar is created only when there is something to set.
Status xmpSetAttrs(const std::string& path, const std::vector<xmpProp>& props, const std::vector<std::string>& remove);
// Stores the changed text over the sidecar (through a temporary file beside
// it), or deletes a sidecar we created once nothing of value is left in it.
Status xmpFinish(const std::string& path, std::string text);

// The file's name before its rename by capture date; "" when none is recorded.
std::string xmpOriginal(const std::string& path);
// Records the name and folder before a rename; a recorded name stays.
Status xmpAddOriginal(const std::string& path, const std::string& name, const std::string& folder);
// Removes a record that we added (never one of other software); reports nothing.
void xmpRemoveOriginal(const std::string& path);

// The packet of a sidecar we create holding props.
std::string newSidecarPacket(const std::vector<xmpProp>& props);

}  // namespace brindlex
