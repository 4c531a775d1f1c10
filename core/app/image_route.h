// The pictures route, /img/NAME: the original file unchanged, or a rendition
// (thumbnail, screen preview, full picture) from the render cache.
// Query: s size name, r root index, d pile folder, v version (a versioned
// reply may be kept by the browser for a year), lo low priority, ss session.
#pragma once
#include <string>
#include <string_view>

#include "core/app/render_cache.h"
#include "core/cull/safe_name.h"
#include "core/media/formats.h"
#include "internal/httpd/request.h"
#include "internal/httpd/response.h"
#include "internal/vfs/fs.h"

namespace brindlex {

class server;

// The long side the preview renderer is asked for by a named size ("thumb"
// 320, "preview" 1600), or 0 for a size without one.
int renderSize(std::string_view size);

// The cache key of a file's rendition: size name, path, modification time
// (Unix nanoseconds) and byte size, joined by "|".
std::string renderKey(std::string_view size, const std::string& path, const vfs::FileInfo& fi);

// The rendition of path through the cache, rendering it with fn when no
// request has yet. size names the rendition in the key ("thumb", "preview",
// "f", "dev", "devfull"). The prefetcher fills the cache through here too.
Result<RenditionPtr> render(renderCache& cache, const std::string& path, const vfs::FileInfo& fi,
                            std::string_view size, const Renderer& fn);

// The rendition a size asks of a file of row f; an empty pointer means that
// the original is served unchanged. priority (2, 1 for a low-priority
// request) is for the RAW develop scheduler.
Result<RenditionPtr> renditionAt(renderCache& cache, const std::string& path, const vfs::FileInfo& fi,
                                 const Format& f, std::string_view size, int priority);

// A rendition as the reply (200), without its bytes for HEAD.
void serveRendition(const httpd::Request& r, httpd::Response& w, const Rendition& rd);

// /img/ and beneath, any method.
void handleImage(server& s, renderCache& cache, const httpd::Request& r, httpd::Response& w);

}  // namespace brindlex
