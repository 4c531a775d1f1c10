// The program's entry: subcommands, flags and start-up.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/places/geo_only.h"

namespace brindlex {

// The flags of the application, as parsed.
struct AppFlags {
  int port = 4749;
  std::vector<std::string> listen;
  std::string copyright, photographer, email, url;
  bool nogps = false;
  std::string geodata;
  stringList geoonly;
  std::string code, output;
  bool immutable = false, syncselections = false;
  std::string event, user;
  bool noBrowser = false, keepRunning = false, noSync = false, version = false;
  std::string views;
  bool formats = false;
  std::string profile;
  bool headless = false;
  std::string off;
  std::vector<std::string> folders;
};

// The flags of this run, for the parts that read them (credits, place data).
const AppFlags& runFlags();

// Runs the program with its arguments (program name first) and returns the exit code.
int Main(const std::vector<std::string>& args);
// Replaceable entry hook; the default calls Main.
extern std::function<int(const std::vector<std::string>&)> RunMain;

// Whether a user name is valid: 1 to 12 lowercase letters.
bool validUser(const std::string& name);

}  // namespace brindlex
