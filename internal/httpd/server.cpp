#include "internal/httpd/server.h"

namespace brindlex::httpd {

// Stand-in until the connection code lands: nothing is served yet.
struct Server::Impl {};

Server::Server(ServerOptions) : impl_(std::make_shared<Impl>()) {}
Server::~Server() = default;
Result<Listener> Server::listen(std::string_view, Handler) {
  return Error("not available in this build yet", ErrKind::Unsupported);
}
std::vector<Listener> Server::listeners() const { return {}; }
void Server::shutdown(std::chrono::milliseconds) {}
size_t Server::openConnections() const { return 0; }
size_t Server::workerThreads() const { return 0; }

}  // namespace brindlex::httpd
