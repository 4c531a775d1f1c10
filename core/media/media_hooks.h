// The media module's JPEG helpers in the form the imaging module takes them
// (imaging builds without media, so they come in as parameters).
#pragma once
#include "core/imaging/thumbs.h"

namespace brindlex {

const MediaHooks& mediaHooks();

}  // namespace brindlex
