/*
 * Sets the version text, then passes the arguments, program name included, to RunMain.
 */
#include <string>
#include <vector>

#include "core/app/main_app.h"
#include "core/app/version.h"

int main(int argc, char** argv) {
  brindlex::setVersionText("0.1.1", BRINDLEX_REVISION);
  std::vector<std::string> args(argv, argv + argc);
  return brindlex::RunMain(args);
}
