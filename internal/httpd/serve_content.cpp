#include "internal/httpd/serve_content.h"

namespace brindlex::httpd {

// Stand-in until file serving lands.
void serveContent(const Request&, Response& resp, std::string_view, int64_t, ReaderAt&) {
  resp.setStatus(501);
  resp.write("not available in this build yet\n");
}
std::string formatHTTPTime(int64_t) { return {}; }
bool parseHTTPTime(std::string_view, int64_t&) { return false; }

}  // namespace brindlex::httpd
