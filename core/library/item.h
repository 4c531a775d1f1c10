// What the interface sees of one photo (an Item), the listing of a library
// with its pile counts, and the sort order of that listing.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/library/edit.h"
#include "core/library/name_grammar.h"
#include "core/media/meta.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

class Library;
struct group;

// The key of a photo in every request.
struct PhotoRef {
  std::string Folder;  // pile name
  std::string Stem;
  int Root = 0;
};
Json photoRefJson(const PhotoRef& r);

struct Item {
  std::string Folder;
  std::string Stem;
  int Root = 0;
  std::string File;
  std::vector<std::string> Files;  // as shown to the user
  int64_t Rating = 0;
  Votes votes;
  int64_t V = 0;  // display file's modification time, Unix milliseconds
  bool IsRaw = false;
  int RawRoot = 0;
  std::string RawFile;
  Meta meta;
  Edit edit;
  std::vector<std::string> Tags;
  std::vector<std::string> NameTags;
};
// Keys in the order of the fields, Meta's and Edit's at the top level;
// after Meta's, "ct", the capture time corrected by the camera's clock
// correction, when one applies (t stays the camera's reading).
Json itemJson(const Item& it);
// The bytes jsonCompact(itemJson(it)) gives, appended to out.
void appendItemJson(std::string& out, const Item& it);

// The item of a group, all but what its display file holds (V and Meta).
// stem gives rating and votes. Caller holds lib.mu.
Item itemOfGroup(Library& lib, const group& g, const std::string& pile, const std::string& stem);

// Pile key (good, bad, delete, public, original) -> number of photos.
using Counts = std::map<std::string, int64_t>;
Json countsJson(const Counts& c);

// What State of Library answers; on error the roots only.
struct LibraryState {
  std::vector<std::string> roots;
  std::vector<Item> items;
  Counts counts;
  Status err;
};

// The listing's order: the stem's base without rating and votes in natural
// order, then (bases that are naturally equal) in byte order, then, for the
// same base, the pile name in byte order, then the whole stem in byte order
// (IMG_1__2 and IMG_1__4 of one pile always come in the same order). A
// strict weak order, unlike pile order among merely natural-equal bases.
bool itemLess(const Item& a, const Item& b);
void sortItems(std::vector<Item>& items);

// Gives the item the inferred location of its stem in folder when it has no
// GPS position of its own, through the function that start-up installs
// (inferred locations belong to a feature above the library).
void applyGeo(Item& it, const std::string& folder);
using geoApplier = void (*)(Item& it, const std::string& folder);
void setGeoApplier(geoApplier f);

}  // namespace brindlex
