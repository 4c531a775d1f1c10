// Path and place helpers shared by moving, organising and exporting: the
// user's home in typed paths, whether a name taken from outside may be
// joined to a folder, and distances on the globe.
#pragma once
#include <string>
#include <string_view>

namespace brindlex {

struct expandedHome {
  std::string path;
  bool homeKnown = true;  // false: the path needed a home folder and none was found
};
// "~" alone or a leading "~/" becomes the user's home folder (joined and
// cleaned); every other path, and every path when no home is known, comes
// back unchanged.
expandedHome expandHome(std::string_view path);
// The same with the home folder given ("" for none).
expandedHome expandHomeIn(std::string_view path, std::string_view home);
// $HOME, else the password database's entry; "" when neither knows.
std::string userHome();

// One path element safe to join to a folder: not empty, not "." or "..",
// not beginning with ".", no "/", "\" or control character.
bool safeElement(std::string_view name);
// A relative "/"-separated path whose every element is neither empty nor
// "." nor "..".
bool safeRelPath(std::string_view path);

// Great-circle distance in metres between two points in degrees, on a
// sphere of diameter 12,742,000 m.
double haversine(double lat1, double lon1, double lat2, double lon2);

}  // namespace brindlex
