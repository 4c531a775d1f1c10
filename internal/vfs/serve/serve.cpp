/*
 * Opens a path through the layer and hands the open file to the HTTP code, which answers ranges
 * and conditional requests from it, while failures and folders become short plain-text answers.
 */
#include "internal/vfs/serve/serve.h"

#include "internal/base/files.h"
#include "internal/httpd/request.h"
#include "internal/httpd/response.h"
#include "internal/httpd/serve_content.h"
#include "internal/vfs/detail.h"
#include "internal/vfs/vfs.h"

namespace brindlex::vfs {

namespace {

// Length, date and ETag set earlier would describe the file and not this text, so they go before
// the new body is written.
void plainError(httpd::Response& w, int status, std::string_view text) {
  w.setStatus(status);
  w.delHeader("Content-Length");
  w.delHeader("Last-Modified");
  w.delHeader("ETag");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.clearBody();
  w.write(text);
  w.write("\n");
}

void notFound(httpd::Response& w) { plainError(w, 404, "404 page not found"); }

}  // namespace

void ServeFile(httpd::Response& w, const httpd::Request& req, const std::string& path) {
  // Decides how much a failed open may tell: on a mounted path even a permission error becomes a
  // 404.
  bool mounted = resolve(path).mounted;
  auto f = Open(path);
  if (!f) {
    // A backend's failures all read as a missing file; a local file tells more.
    if (mounted || detail::isCloudPath(path) || f.error().is(ErrKind::NotExist)) notFound(w);
    else if (f.error().is(ErrKind::Permission)) plainError(w, 403, "403 Forbidden");
    else plainError(w, 500, "500 Internal Server Error");
    return;
  }
  auto fi = (*f)->Stat();
  // Folders are never listed.
  if (!fi || fi->isDir()) {
    (void)(*f)->Close();
    notFound(w);
    return;
  }
  // The content is read from the open handle during this call, so the file is closed only
  // afterwards.
  httpd::serveContent(req, w, baseName(path), fi->modTimeNs, **f);
  (void)(*f)->Close();
}

}  // namespace brindlex::vfs
