// Stand-in for the video facts, until the video reader comes.
#include "core/media/exif_facts.h"

namespace brindlex {

std::vector<ExifField> videoExif(const std::string&, const Meta&) {
  return {{"Video", "details not available in this build yet"}};
}

}  // namespace brindlex
