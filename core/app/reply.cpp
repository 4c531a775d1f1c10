/*
 * Each writer sets the headers and status and replaces the whole body; the two JSON error writers
 * build an object and pass it to writeJSON.
 */
#include "core/app/reply.h"

namespace brindlex {

void writeJSON(httpd::Response& w, int status, const Json& v) {
  w.setHeader("Content-Type", "application/json");
  w.setHeader("Cache-Control", "no-store");
  w.setStatus(status);
  // Drops whatever was written to the reply earlier, which would otherwise precede the JSON.
  w.clearBody();
  w.write(jsonEncode(v, {-1, true, true}));
}

void writeErr(httpd::Response& w, int status, std::string_view msg) {
  Json j = Json::object();
  j["error"] = std::string(msg);
  writeJSON(w, status, j);
}

void writeErrWith(httpd::Response& w, int status, std::string_view msg, std::string_view key, const Json& value) {
  Json j = Json::object();
  j["error"] = std::string(msg);
  // Assigned after the message, so a key of "error" would overwrite it.
  j[std::string(key)] = value;
  writeJSON(w, status, j);
}

void writePlain(httpd::Response& w, int status, std::string_view msg) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setStatus(status);
  w.clearBody();
  w.write(msg);
  w.write("\n");
}

}  // namespace brindlex
