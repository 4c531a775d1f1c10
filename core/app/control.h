// The control channel: a second start of the program (`capture`, `focus`)
// reaches the running one through control.json and /api/control.
#pragma once
#include <string>
#include <vector>

namespace brindlex {

// 32 hexadecimal characters drawn once per process.
const std::string& controlToken();
// control.json in the settings folder.
std::string controlPath();
// Writes the control file for the local port (failures are ignored).
void writeControl(int port);
// The `capture` and `focus` subcommands; the process's exit code.
int controlMain(const std::string& sub, const std::vector<std::string>& args);

}  // namespace brindlex
