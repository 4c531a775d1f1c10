// /api/capture in-process: pending pictures by the time they were stored.
#include <gtest/gtest.h>

#include "core/app/app_test_util.h"
#include "core/app/capture.h"

namespace brindlex {
namespace {

using apptest::request;

// Puts pictures into the process's pending set with chosen store times and asks the handler for
// them, so ageing is tested without waiting.
class CaptureRoute : public apptest::ServerTest {};

TEST_F(CaptureRoute, APendingPictureOutlivesItsTenMinutesUntilANewOneIsStored) {
  auto now = captureClock::now();
  pendingShot old;
  old.png = "\x89PNG old";
  // Eleven minutes old is past the limit, yet the picture is served, because age is looked at only
  // when something is stored.
  pendingShots().put("00000000000000aa", old, now - std::chrono::minutes(11));
  auto r = call(&server::handleCapture, request("GET", "/api/capture?pending=00000000000000aa"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "image/png");
  EXPECT_EQ(r.body, "\x89PNG old");

  pendingShot fresh;
  fresh.png = "\x89PNG new";
  // This store sweeps the first entry, eleven minutes older than now.
  pendingShots().put("00000000000000bb", fresh, now);
  r = call(&server::handleCapture, request("GET", "/api/capture?pending=00000000000000aa"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  // The pending query is answered before method and body are looked at, so a POST gets the picture
  // too.
  r = call(&server::handleCapture, request("POST", "/api/capture?pending=00000000000000bb", "{}"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\x89PNG new");

  // A crop of a swept entry says so.
  r = call(&server::handleCapture,
           request("POST", "/api/capture", R"({"cmd":"crop","id":"00000000000000aa","rect":[0,0,1,1]})"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "that screenshot is gone: take it again");
}

}  // namespace
}  // namespace brindlex
