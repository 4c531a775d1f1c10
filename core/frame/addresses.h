// The program's built-in addresses: the pages of outside tools and the app page.
#pragma once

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

}  // namespace brindlex
