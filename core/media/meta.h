// What is known about one file without decoding its pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace brindlex {

// One focus box as fractions of the displayed picture, origin top left.
struct AFBox {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
};

// Every field is optional: empty or zero means unknown.
struct Meta {
  int W = 0;       // displayed width (after orientation)
  int H = 0;       // displayed height
  int64_t T = 0;   // capture time: the camera's wall clock read as UTC, milliseconds
  std::string TS;  // the same time as "YYYY-MM-DD hh:mm:ss[.fff]"
  std::vector<AFBox> AF;
  std::string Cam;
  std::string Shot;
  bool Video = false;
  double Dur = 0;
  double FPS = 0;
  std::string Codec;
  std::string Mime;
  double Lat = 0;
  double Lon = 0;
  std::string Geo;  // "gps" or "inferred"
  bool Doc = false;
  int Pages = 0;
};

}  // namespace brindlex
