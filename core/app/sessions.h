// Browser sessions: a session names the Library a tab works on. Libraries are
// shared between sessions that opened the same folders with the same
// options, so their tabs see each other's changes. Nothing is ever removed.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/library/library.h"
#include "internal/base/error.h"
#include "internal/httpd/request.h"

namespace brindlex {

struct session {
  std::string ID;
  std::chrono::system_clock::time_point Created;

 private:
  friend class sessionSet;
  std::shared_ptr<Library> Lib;  // guarded by the set's mu
};

// The identity of a library's options: equal keys share one Library.
std::string optionsKey(const std::vector<std::string>& inputs, const std::string& output, bool immutable,
                       bool syncSelections, const std::string& event);
inline std::string optionsKey(const Options& o) {
  return optionsKey(o.Inputs, o.Output, o.Immutable, o.SyncSel, o.Event);
}
// 12 lower-case hexadecimal characters from 6 random bytes.
std::string newID();

// The session id a request names: X-BD-Session, else the first ss value.
std::string requestSessionID(const httpd::Request& r);

class sessionSet {
 public:
  // The library for these options, opened when no library has them yet.
  Result<std::shared_ptr<Library>> open(const std::vector<std::string>& inputs, const std::string& output,
                                        bool immutable, bool syncSelections, bool noSync, const std::string& event);
  // A new session on lib; it becomes the default when asked or when there is none.
  std::shared_ptr<session> add(std::shared_ptr<Library> lib, bool makeDefault);
  std::shared_ptr<session> get(const std::string& id) const;
  // The request's session, else the default session, else none.
  std::shared_ptr<session> forRequest(const httpd::Request& r) const;
  // Whether the request names a session id this process never made (it restarted).
  bool namesUnknown(const httpd::Request& r) const;
  // Oldest first.
  std::vector<std::shared_ptr<session>> all() const;
  std::vector<std::shared_ptr<Library>> libraries() const;
  std::string defID() const;
  // The default session's library, else any session's, else none.
  std::shared_ptr<Library> latestLib() const;

  std::shared_ptr<Library> libOf(const session& s) const;
  void setLib(session& s, std::shared_ptr<Library> lib);
  // Whether the session with this id exists and shows lib.
  bool shows(const std::string& id, const Library* lib) const;

 private:
  mutable std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<session>> byID;
  std::unordered_map<std::string, std::shared_ptr<Library>> libs;
  std::string def;
};

}  // namespace brindlex
