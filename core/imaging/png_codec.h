// PNG through libspng, which knows only straight alpha: decoding premultiplies
// nothing (the picture comes as straight-alpha NRGBA, or as a raster when it is
// opaque) and encoding undoes a raster's premultiplication first.
#pragma once
#include <string>
#include <string_view>

#include "core/imaging/image.h"

namespace brindlex {

// Decodes PNG bytes of any colour type and depth to 8 bits a channel.
Result<Picture> decodePNG(std::string_view data);

// Encodes a picture as PNG with the encoder's default settings: grey as grey,
// opaque pictures as RGB, others as straight-alpha RGBA.
Result<std::string> encodePNG(const Picture& p);

}  // namespace brindlex
