// "Same moment": a camera photo without a position and a located photo
// (a phone's) of the same moment give the camera's clock correction and the
// camera photo the located one's position.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/library/item.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

class Library;

struct sameMomentResult {
  std::string cam;  // the camera photo's Cam
  int64_t offsetMs = 0;
  std::string offset;
  int64_t photos = 0;  // the camera's listed photos without GPS
  std::string message;
};
// Keys ok, cam, offset, offsetMs, photos, message.
Json sameMomentJson(const sameMomentResult& r);

// The two references in either order. The clock correction is made before
// the location is written, and stays when writing fails.
Result<sameMomentResult> sameMoment(Library& lib, const std::optional<PhotoRef>& photo,
                                    const std::optional<PhotoRef>& located, std::chrono::system_clock::time_point now);

// "6 May 2024 10:11" of a capture time.
std::string momentText(int64_t t);

}  // namespace brindlex
