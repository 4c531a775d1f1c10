// The readable name of this device that tags every per-device file in photo
// folders' metadata (distinct from deviceID of the settings folder).
#pragma once
#include <string>
#include <string_view>

namespace brindlex {

// Whether s is a device name: ^[a-z0-9][a-z0-9-]{0,40}$.
bool validDeviceName(std::string_view s);
// A fresh name from the host name: "studio-pc-3f9a".
std::string newDeviceID();
// The same from a given host name.
std::string deviceNameFrom(std::string_view host);
// This device's name, read from (or first written to) device.json in the
// settings folder once per process.
const std::string& localDevice();
// What localDevice does on its first call, without remembering the answer.
std::string loadDeviceName();

}  // namespace brindlex
