// Starts the real program for end-to-end tests, on a settings folder of its own.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/json.h"

namespace brindlex::e2e {

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Program {
 public:
  // Starts the program with args; env entries are added to the environment
  // (XDG_CONFIG_HOME should point at a temporary folder).
  Program(std::vector<std::string> args, std::map<std::string, std::string> env);
  ~Program();
  pid_t pid() const { return pid_; }
  // Waits for the exit; returns the exit code, 128+signal for a signal, -1 on time-out.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool running();
  void signal(int sig);
  // Output so far (read from files, so it is complete after wait()).
  std::string out() const;
  std::string err() const;
  // Waits until err() contains text; false on time-out.
  bool waitForErr(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool done_ = false;
  std::string outPath_, errPath_;
  TempDir dir_;
};

// Runs the program to the end and returns its exit code with its output.
struct Ran {
  int code;
  std::string out, err;
};
Ran run(std::vector<std::string> args, std::map<std::string, std::string> env,
        std::chrono::milliseconds limit = std::chrono::seconds(20));

std::string readAll(const std::string& path);

}  // namespace brindlex::e2e

namespace brindlex::e2e {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names, last value wins
  std::vector<std::string> setCookies;
  std::string body;
};

// One request through curl (a real client): method, URL, extra headers ("Name: value"), body.
HttpReply http(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
               const std::string& body = "", const std::string& resolve = "");

// The program's local address once it has logged it ("http://localhost:PORT/"), or empty.
std::string waitForURL(Program& p, std::chrono::milliseconds limit = std::chrono::seconds(20));
// The security code it logged.
std::string loggedCode(const Program& p);

// An event stream read over its own connection, as a browser's EventSource
// reads it. The body is given with the chunked framing taken off.
class EventStream {
 public:
  // url: the program's "http://localhost:PORT/"; target: "/api/events?...".
  EventStream(const std::string& url, const std::string& target, const std::vector<std::string>& headers = {});
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  // The status line and headers, once they came.
  std::string head() const;
  std::string body() const;
  // Waits until the body contains text (count times); false on time-out.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10), int count = 1);
  // Whether the server ended the stream.
  bool ended() const;
  // Drops the connection, as a closed tab does.
  void close();

 private:
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string raw_;
  bool ended_ = false;
};

}  // namespace brindlex::e2e

namespace brindlex::e2e {

// The reply's body as JSON; null when it is not JSON.
Json jsonOf(const HttpReply& r);
// Writes data to path, making the folders on the way.
void spit(const std::string& path, const std::string& data);
// Relative path -> SHA-256 of every file below folder, leaving out the
// metadata folders and copy temporaries.
std::map<std::string, std::string> inventory(const std::string& folder);
// Every entry below folder, metadata folders included, one line each with its
// mode, size, time and (for files) content digest, sorted: equal snapshots
// mean nothing below folder changed.
std::string snapshot(const std::string& folder);
// Runs an outside tool that must succeed within a minute; its standard output.
std::string tool(const std::vector<std::string>& argv);
// s without the new lines and blanks at its end.
std::string trimmed(std::string s);
// A frame header and an empty scan: enough of a JPEG for every reader here,
// exiftool writing into it included.
std::string bareJPEG(int w, int h);

// The program on args behind "-no-browser -keep-running -code code", over the
// settings folder cfg (a temporary one of its own when empty), ended as
// Ctrl+C ends it. Every request carries the code. env entries are added to
// the program's environment.
class Served {
 public:
  Served(std::vector<std::string> args, std::string code, const std::string& cfg = "",
         std::map<std::string, std::string> env = {});
  ~Served() { stop(); }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;
  HttpReply post(const std::string& route, const Json& body, const std::string& client = "t1");
  HttpReply postRaw(const std::string& route, const std::string& body, const std::string& client = "t1");
  // routeAndQuery may carry a query of its own.
  HttpReply get(const std::string& routeAndQuery);
  bool running() { return p_.running(); }
  // Ends the program as Ctrl+C does (once); its exit code.
  int stop();
  // Ends it at once with SIGKILL, as a crash or a power cut would.
  void kill();
  std::string err() const { return p_.err(); }
  const std::string& code() const { return code_; }
  // Posts body to route with the event stream of session sid's tab open and
  // waits for the final "job" notice, which it answers (null when none came);
  // the events seen go to events.
  Json postAndAwaitJob(const std::string& route, const Json& body, const std::string& sid, std::string& events);
  std::string url;

 private:
  std::string code_;
  TempDir cfg_;
  Program p_;
  bool stopped_ = false;
  int exit_ = -1;
};

// The program on photos behind args, "-no-browser -keep-running", signed in
// with the code it logged as a browser's first visit is; ended with SIGTERM.
class SignedIn {
 public:
  // headers go with every call besides the login cookie and the client id.
  SignedIn(const std::string& photos, std::vector<std::string> args, std::map<std::string, std::string> env,
           std::vector<std::string> headers = {});
  ~SignedIn();
  SignedIn(const SignedIn&) = delete;
  SignedIn& operator=(const SignedIn&) = delete;
  HttpReply call(const std::string& method, const std::string& path, const std::string& body = "");
  std::unique_ptr<Program> p;
  std::string url, cookie;

 private:
  std::vector<std::string> headers_;
};

}  // namespace brindlex::e2e
