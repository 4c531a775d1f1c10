// The program's built-in addresses: the pages of outside tools and the app page.
#pragma once
#include <cstdlib>
#include <string>

namespace brindlex {

// The maker's app page, which "@app" stands for in a QR request.
inline constexpr const char* kAppPageURL = "https://brindlex.app/get";

inline constexpr const char* kFFmpegURL = "https://ffmpeg.org/download.html";
inline constexpr const char* kLibheifURL = "https://github.com/strukturag/libheif";
inline constexpr const char* kSipsURL = "https://ss64.com/mac/sips.html";
inline constexpr const char* kQuickLookURL = "https://ss64.com/mac/qlmanage.html";
inline constexpr const char* kScreencaptureURL = "https://ss64.com/mac/screencapture.html";
inline constexpr const char* kAreashotURL = "https://github.com/naelstrof/maim";
inline constexpr const char* kXpropURL = "https://gitlab.freedesktop.org/xorg/app/xprop";
inline constexpr const char* kFuseURL = "https://osxfuse.github.io (macOS) · https://github.com/libfuse/libfuse (Linux)";
inline constexpr const char* kWinFspURL = "https://winfsp.dev";


// The maker's web address, named in the User-Agent of place-data downloads.
inline constexpr const char* kMakerURL = "https://brindlex.app";
inline std::string placesUserAgent() { return std::string("Brindlex (") + kMakerURL + ")"; }
// The maker's resource site, where the recognition models are published.
inline constexpr const char* kAppBaseURL = "https://brindlex.app/resources";

// The place-data services' hosts. An environment variable (a host with an
// optional port) replaces a default, exactly as written; it never adds one.
inline std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
inline std::string geoNamesHost() { return envOr("BRINDLEX_GEONAMES_HOST", "download.geonames.org"); }
inline std::string geofabrikHost() { return envOr("BRINDLEX_GEOFABRIK_HOST", "download.geofabrik.de"); }
inline std::string overpassHost() { return envOr("BRINDLEX_OVERPASS_HOST", "overpass-api.de"); }
// A PEM file whose certificates place-data downloads trust besides the system's.
inline std::string extraCAFile() { return envOr("BRINDLEX_CA_FILE", ""); }

// The resource site's base address: BRINDLEX_APPBASE without trailing "/",
// else kAppBaseURL. Read once, at the first call.
inline const std::string& appBaseDefault() {
  static const std::string base = [] {
    std::string b = envOr("BRINDLEX_APPBASE", "");
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b.empty() ? std::string(kAppBaseURL) : b;
  }();
  return base;
}

}  // namespace brindlex
