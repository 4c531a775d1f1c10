// Requests made by hand and a server on a temporary settings folder, for the
// tests of this folder's route handlers.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app/server.h"
#include "core/library/app_settings.h"
#include "core/library/test_tree.h"
#include "core/platform/settings_dir.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/request.h"
#include "internal/httpd/response.h"

namespace brindlex::apptest {

using brindlex::testing::TempDir;
using brindlex::testing::touch;

// The peer is loopback unless the test changes it afterwards, so the loopback Host rule applies. A
// bad target is reported as a test failure, but the request is still returned.
inline httpd::Request request(const std::string& method, const std::string& target, const std::string& body = "",
                              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  httpd::Request r;
  r.setMethod(method);
  EXPECT_TRUE(r.setTarget(target).ok()) << target;
  r.setRemoteAddr("127.0.0.1:5555");
  for (auto& [k, v] : headers) r.mutableHeaders().set(k, v);
  r.setBody(body);
  return r;
}

struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
  // A body that is not JSON gives a null value instead of a failure, so check the status or the
  // fields as well.
  Json json() const {
    auto j = jsonDecode(body);
    return j.ok() ? *j : Json();
  }
};

// A server whose settings folder is a fresh temporary folder.
class ServerTest : public ::testing::Test {
 protected:
  // The temporary folder and the settings reset come before the server is made, so it never starts
  // on the user's own settings.
  void SetUp() override {
    setDataDirForTest(settings.path());
    resetAppSettingsForTest();
    logCaptureForTest(&log);
    srv = std::make_unique<server>(webFS());
  }
  // The server goes first, while its log string and folder are still in place.
  void TearDown() override {
    srv.reset();
    logCaptureForTest(nullptr);
    setDataDirForTest("");
    resetAppSettingsForTest();
  }
  // Calls one handler directly, past routes() and its guard, so no code or Host is needed.
  Reply call(void (server::*handler)(const httpd::Request&, httpd::Response&), const httpd::Request& r) {
    httpd::Response w;
    (srv.get()->*handler)(r, w);
    return {w.status(), w.body(), w.header("Content-Type")};
  }
  // Touching a file inside is what makes the folder exist on disk.
  std::string folder(const std::string& rel) {
    std::string p = photos / rel;
    touch(p + "/.keep");
    return p;
  }

  TempDir settings, photos;
  std::string log;
  std::unique_ptr<server> srv;
};

}  // namespace brindlex::apptest
