/*
 * Runs the program under test as a child process and gives tests the means to talk to it and to
 * check the files it leaves. Program spawns the binary with its output going to files; the address
 * and the security code are then read from its standard error. Requests go through curl, one
 * process each, while EventStream keeps a socket open and collects events on a thread of its own.
 * Served and SignedIn join these parts: the first sends the code with each request, the second
 * trades it for a cookie. A start that fails shows as an empty url, which tests must check before
 * they send anything.
 */
#include "tests/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace brindlex::e2e {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/brindlex-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Removes whatever the test or the program left in the folder, subfolders included.
  std::string cmd = "rm -rf '" + path_ + "'";
  (void)std::system(cmd.c_str());
}

// A file that does not exist reads as an empty string, so output can be asked for at any moment.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Program::Program(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // Output goes to files, not pipes: the child can't block on a full pipe, and a test can read
  // everything from the start as often as it likes while the child runs.
  outPath_ = dir_.path() + "/out";
  errPath_ = dir_.path() + "/err";
  std::vector<std::string> argv = {BRINDLEX_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // A map, so that a later value replaces an earlier one with the same name.
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Test programs take any free port (a test may still ask for one), so that
  // many can run at once.
  all["BRINDLEX_TEST_ANY_PORT"] = "1";
  // Applied last, so a test's own values win over the inherited ones and over the port setting
  // above.
  for (auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envs;
  for (auto& [k, v] : all) envs.push_back(k + "=" + v);
  // These arrays point into the strings of argv and envs, which must stay unchanged until the
  // spawn is done. Both end with a null pointer, as posix_spawn requires.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // A child inherits the signal mask of the thread that spawns it. The empty mask makes sure that
  // SIGTERM is not blocked in the child; it takes effect through the SETSIGMASK flag.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK);
  // posix_spawn does not search PATH, so BRINDLEX_BINARY must be a path to the file.
  if (posix_spawn(&pid_, av[0], &fa, &at, av.data(), ev.data()) != 0) throw std::runtime_error("spawn failed");
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
}

Program::~Program() {
  // A child still running is killed, and the wait then reaps it so that no zombie stays behind.
  if (!done_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

// Polls every 5 ms and returns the exit code, or 128 plus the signal number for a child that died
// by one: 137 after SIGKILL. On timeout it returns -1 and leaves the child running. The child can
// be reaped just once, so the status is kept and later calls return it at once.
int Program::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done_) {
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      done_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    // Checked after waitpid, so a limit of zero still looks once; running() relies on this.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool Program::running() {
  if (done_) return false;
  return wait(std::chrono::milliseconds(0)) == -1;
}

void Program::signal(int sig) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent then.
  if (!done_) ::kill(pid_, sig);
}

std::string Program::out() const { return readAll(outPath_); }
std::string Program::err() const { return readAll(errPath_); }

bool Program::waitForErr(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Searches the whole file each time, so text written before the call counts too.
    if (err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs to the end or to the limit. On timeout the code is -1, the output is what was written so
// far, and the child is killed when p goes out of scope.
Ran run(std::vector<std::string> args, std::map<std::string, std::string> env, std::chrono::milliseconds limit) {
  Program p(std::move(args), std::move(env));
  int code = p.wait(limit);
  return {code, p.out(), p.err()};
}

}  // namespace brindlex::e2e

#include "internal/base/crypto.h"
#include "internal/base/runner.h"

namespace brindlex::e2e {

HttpReply http(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::string& body, const std::string& resolve) {
  // -i puts the headers before the body in the output, where they are parsed below. --path-as-is
  // keeps dot segments, so the server sees the path exactly as the test wrote it.
  std::vector<std::string> argv = {"curl", "-s", "-i", "--path-as-is", "--max-time", "20", "-X", method};
  // With -X HEAD curl would wait for a body that never comes; -I knows there is none.
  if (method == "HEAD") argv = {"curl", "-s", "-i", "--path-as-is", "--max-time", "20", "-I"};
  for (auto& h : headers) {
    argv.push_back("-H");
    argv.push_back(h);
  }
  if (!resolve.empty()) {
    argv.push_back("--resolve");
    argv.push_back(resolve);
  }
  // A POST without a body still needs the data option, or curl would send no length. The body goes
  // in through standard input, which avoids limits on argument length and a special meaning for a
  // leading @.
  if (!body.empty() || method == "POST") {
    argv.push_back("--data-binary");
    argv.push_back("@-");
  }
  argv.push_back(url);
  // Longer than curl's own 20 seconds, so normally curl gives up first.
  auto r = runProgram(argv, std::chrono::seconds(30), body);
  HttpReply out;
  if (!r.ok()) return out;
  const std::string& s = r->out;
  size_t pos = 0;
  // Skip interim 100 Continue replies.
  for (;;) {
    size_t end = s.find("\r\n\r\n", pos);
    if (end == std::string::npos) return out;
    std::string head = s.substr(pos, end - pos);
    size_t sp = head.find(' ');
    // The number after the first space of the status line: 200 in "HTTP/1.1 200 OK".
    int status = sp == std::string::npos ? 0 : std::atoi(head.c_str() + sp + 1);
    if (status == 100) {
      pos = end + 4;
      continue;
    }
    out.status = status;
    size_t line = head.find("\r\n");
    while (line != std::string::npos) {
      size_t next = head.find("\r\n", line + 2);
      std::string h = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        // Header names don't depend on case, so tests look them up in lower case.
        for (auto& c : name) c = char(std::tolower((unsigned char)c));
        std::string v = h.substr(colon + 1);
        while (!v.empty() && v[0] == ' ') v.erase(0, 1);
        // A repeated header keeps its last value; cookies are therefore also collected in a list.
        out.headers[name] = v;
        if (name == "set-cookie") out.setCookies.push_back(v);
      }
      line = next;
    }
    out.body = s.substr(end + 4);
    return out;
  }
}

std::string waitForURL(Program& p, std::chrono::milliseconds limit) {
  if (!p.waitForErr("Open http://localhost:", limit)) return "";
  std::string e = p.err();
  auto i = e.find("Open http://localhost:");
  auto j = e.find(' ', i + 5);
  // Skips the five characters of "Open " and stops at the next space. The address ends in a slash,
  // so routes are appended without one.
  return e.substr(i + 5, j - i - 5);
}

std::string loggedCode(const Program& p) {
  std::string e = p.err();
  auto i = e.find("Security code: ");
  if (i == std::string::npos) return "";
  // The label is 15 characters long and the code 5.
  return e.substr(i + 15, 5);
}

}  // namespace brindlex::e2e

#include <netinet/in.h>
#include <sys/socket.h>

namespace brindlex::e2e {

EventStream::EventStream(const std::string& url, const std::string& target, const std::vector<std::string>& headers) {
  // "http://localhost:PORT/"
  int port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
  // A plain socket, because http() returns only when curl has finished, and an event stream stays
  // open.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // No reader thread is started; ended_ makes waitFor return at once instead of using up its
    // limit.
    ended_ = true;
    return;
  }
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                    "\r\nAccept: text/event-stream\r\n";
  for (auto& h : headers) req += h + "\r\n";
  req += "\r\n";
  (void)::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      // Received without the lock, so other threads can look at raw_ while this call blocks.
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      std::lock_guard lock(mu_);
      if (n <= 0) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      raw_.append(buf, size_t(n));
      cv_.notify_all();
    }
  });
}

EventStream::~EventStream() { close(); }

void EventStream::close() {
  // The order matters: shutdown wakes the reader from recv, join waits until it is gone, and only
  // then is the descriptor closed, so its number can't be reused under the reader. A second call
  // finds fd_ at -1 and does nothing.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string EventStream::head() const {
  std::lock_guard lock(mu_);
  auto end = raw_.find("\r\n\r\n");
  // Two of the four end bytes are kept, so the last header line ends in CRLF like the others.
  return end == std::string::npos ? "" : raw_.substr(0, end + 2);
}

namespace {

// The complete chunks so far: size line, data, CRLF.
std::string dechunked(const std::string& raw) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return "";
  std::string out;
  size_t pos = end + 4;
  for (;;) {
    auto eol = raw.find("\r\n", pos);
    if (eol == std::string::npos) break;
    size_t len = std::strtoul(raw.substr(pos, eol - pos).c_str(), nullptr, 16);
    // Stops at the closing chunk of length 0 or at one not fully received. "5", CRLF, "hello",
    // CRLF needs 3 + 5 + 2 = 10 bytes; with 9 the chunk is left for a later call.
    if (len == 0 || eol + 2 + len + 2 > raw.size()) break;
    out += raw.substr(eol + 2, len);
    pos = eol + 2 + len + 2;
  }
  return out;
}

int occurrences(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

}  // namespace

std::string EventStream::body() const {
  std::lock_guard lock(mu_);
  return dechunked(raw_);
}

bool EventStream::waitFor(const std::string& text, std::chrono::milliseconds limit, int count) {
  // Counts from the start of the stream, so text that came before the call is found. The wait also
  // ends when the stream does, hence the second count, made with the lock held again.
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return ended_ || occurrences(dechunked(raw_), text) >= count; }) &&
         occurrences(dechunked(raw_), text) >= count;
}

bool EventStream::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

}  // namespace brindlex::e2e

namespace brindlex::e2e {

Json jsonOf(const HttpReply& r) {
  auto j = jsonDecode(r.body);
  // A body that is not JSON gives a null value.
  return j.ok() ? *j : Json();
}

void spit(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of the statement, so the data is in the file before the
  // next step reads it.
  std::ofstream(path, std::ios::binary) << data;
}

std::map<std::string, std::string> inventory(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (it->is_directory() && name == ".brindlex") {
      // Must come before the iterator moves on, or the loop would enter the folder.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || name.rfind(".brindlex-part-", 0) == 0) continue;
    Sha256Digest d = sha256(readAll(it->path().string()));
    out[std::filesystem::relative(it->path(), folder).string()] = hexEncode(d.data(), d.size());
  }
  return out;
}

// One line for each entry, dot files and folders included, with mode, size, modification time to
// the nanosecond and, for files, a hash. Two equal snapshots mean that nothing was added, removed,
// rewritten or touched.
std::string snapshot(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // lstat describes a symbolic link itself, not its target.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string line = fs::relative(it->path(), folder).string() + " " + std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec);
    if (it->is_regular_file()) {
      Sha256Digest d = sha256(readAll(it->path().string()));
      line += " " + hexEncode(d.data(), d.size());
    }
    lines.push_back(line);
  }
  // The order in which a folder is read is not fixed, so the lines are sorted to make two
  // snapshots comparable.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string tool(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, std::chrono::seconds(60));
  EXPECT_TRUE(r.ok() && r->exitCode == 0) << argv[0] << ": " << (r.ok() ? r->err : r.error().message());
  return r.ok() ? r->out : "";
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string bareJPEG(int w, int h) {
  auto seg = [](uint8_t m, const std::string& b) {
    // The length of a segment includes its own two bytes: 9 bytes of data give 11.
    size_t l = b.size() + 2;
    return std::string{'\xFF', char(m), char(l >> 8), char(l & 0xFF)} + b;
  };
  std::string frame{8, char(h >> 8), char(h & 0xFF), char(w >> 8), char(w & 0xFF), 1, 1, 0x11, 0};
  // The lengths are passed explicitly because a zero byte would otherwise end the string early.
  return std::string("\xFF\xD8", 2) + seg(0xC0, frame) + seg(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
         std::string("\x12\x34\xFF\xD9", 4);
}

namespace {
std::vector<std::string> withCode(std::vector<std::string> args, const std::string& code) {
  // Put in front, so that the test's own options and the photo folder at the end keep their
  // places.
  args.insert(args.begin(), {"-no-browser", "-keep-running", "-code", code});
  return args;
}
}  // namespace

// p_ is built from code_ and cfg_, so both must be declared before it: members are initialised in
// the order of their declaration.
Served::Served(std::vector<std::string> args, std::string code, const std::string& cfg,
               std::map<std::string, std::string> env)
    : code_(std::move(code)), p_(withCode(std::move(args), code_), [&] {
        // emplace leaves a value given by the test alone. Without a cfg the program gets an empty
        // settings folder of its own, so it never reads the settings of the user who runs the
        // tests.
        env.emplace("XDG_CONFIG_HOME", cfg.empty() ? cfg_.path() : cfg);
        return env;
      }()) {
  url = waitForURL(p_);
}

Json Served::postAndAwaitJob(const std::string& route, const Json& body, const std::string& sid, std::string& events) {
  // The stream is opened and greeted before the post, so that even a job that finishes at once
  // can't slip by unseen.
  EventStream ev(url, "/api/events?c=t9&ss=" + sid + "&code=" + code_);
  EXPECT_TRUE(ev.waitFor("\"hello\":true")) << ev.body();
  HttpReply r = post(route, body);
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status != 200) return Json();
  EXPECT_TRUE(ev.waitFor("\"finished\":true", std::chrono::seconds(120))) << ev.body();
  events = ev.body();
  // Takes the last job event that starts this way, up to the end of its line, and returns it
  // decoded. events holds the whole stream for further checks.
  auto at = events.rfind("{\"kind\":\"job\",\"finished\"");
  if (at == std::string::npos) return Json();
  auto end = events.find('\n', at);
  auto j = jsonDecode(events.substr(at, end - at));
  return j.ok() ? *j : Json();
}

HttpReply Served::post(const std::string& route, const Json& body, const std::string& client) {
  return postRaw(route, jsonCompact(body), client);
}

HttpReply Served::postRaw(const std::string& route, const std::string& body, const std::string& client) {
  // The code is added as the first query value, so route must not contain a query of its own.
  return http("POST", url + route + "?code=" + code_, {"Content-Type: application/json", "X-BD-Client: " + client},
              body);
}

HttpReply Served::get(const std::string& routeAndQuery) {
  // Works with or without a query: api/geo?minutes=45 is followed by &code=.
  std::string sep = routeAndQuery.find('?') == std::string::npos ? "?" : "&";
  return http("GET", url + routeAndQuery + sep + "code=" + code_);
}

void Served::kill() {
  if (stopped_) return;
  // Marks the program as stopped, so a later stop() sends no signal and returns the status kept
  // here.
  stopped_ = true;
  p_.signal(SIGKILL);
  exit_ = p_.wait();
}

// Asks the program to end and returns its exit code, 143 if SIGTERM itself killed it, or -1 if it
// was still running when the wait ran out.
int Served::stop() {
  if (stopped_) return exit_;
  stopped_ = true;
  p_.signal(SIGTERM);
  exit_ = p_.wait();
  return exit_;
}

SignedIn::SignedIn(const std::string& photos, std::vector<std::string> args, std::map<std::string, std::string> env,
                   std::vector<std::string> headers)
    : headers_(std::move(headers)) {
  args.insert(args.end(), {"-no-browser", "-keep-running", photos});
  p = std::make_unique<Program>(args, env);
  url = waitForURL(*p);
  if (url.empty()) return;
  // The code is used once, on this first request; the reply sets the cookie that later calls send.
  auto first = http("GET", url + "api/ping?code=" + loggedCode(*p));
  // Keeps the name=value part; what follows the semicolon are attributes for the client and is not
  // sent back.
  if (!first.setCookies.empty()) cookie = first.setCookies[0].substr(0, first.setCookies[0].find(';'));
}

SignedIn::~SignedIn() {
  // SIGTERM lets the program shut down by itself; if it does not within the wait, Program's
  // destructor kills it.
  p->signal(SIGTERM);
  p->wait();
}

HttpReply SignedIn::call(const std::string& method, const std::string& path, const std::string& body) {
  std::vector<std::string> h = {"Cookie: " + cookie, "X-BD-Client: t"};
  // The headers given at construction are added to each call, after the cookie and the client
  // name.
  h.insert(h.end(), headers_.begin(), headers_.end());
  return http(method, url + path, h, body);
}

}  // namespace brindlex::e2e
