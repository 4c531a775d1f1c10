#include "core/library/json_lines.h"

#include <fcntl.h>

#include <memory>

#include "internal/base/scope.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

// Whether the file holds bytes and its last one is not a line feed. A file
// that cannot be checked is taken as torn: an extra empty line is harmless.
bool needsNewline(const std::string& path) {
  auto f = vfs::Open(path);
  if (!f.ok()) return !f.error().is(ErrKind::NotExist);
  vfs::File& file = **f;
  ScopeExit closeIt([&] { (void)file.Close(); });
  auto st = file.Stat();
  if (!st.ok()) return true;
  if (st->size <= 0) return false;
  char last = 0;
  auto n = file.ReadAt(&last, 1, st->size - 1);
  if (!n.ok() || *n != 1) return true;
  return last != '\n';
}

}  // namespace

void readJsonLines(const std::string& path, size_t chunk, size_t maxLine,
                   const std::function<void(std::string_view line)>& fn) {
  auto f = vfs::Open(path);
  if (!f.ok()) return;
  vfs::File& file = **f;
  ScopeExit closeIt([&] { (void)file.Close(); });
  if (chunk == 0) chunk = 64 << 10;
  // Left uninitialised: zeroing a large buffer would cost more than a short file's read.
  std::unique_ptr<char[]> buf(new char[chunk]);
  std::string line;
  bool skipping = false;  // inside a line that grew too long
  auto emit = [&](std::string_view piece) {
    if (skipping) return;
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    fn(piece);
  };
  for (;;) {
    auto n = file.Read(buf.get(), chunk);
    if (!n.ok() || *n == 0) break;
    std::string_view data(buf.get(), *n);
    while (!data.empty()) {
      size_t nl = data.find('\n');
      std::string_view part = data.substr(0, nl);
      if (!skipping && line.size() + part.size() > maxLine) {
        skipping = true;
        line.clear();
      }
      if (nl == std::string_view::npos) {
        if (!skipping) line.append(part);
        break;
      }
      if (line.empty()) {
        emit(part);
      } else {
        line.append(part);
        emit(line);
        line.clear();
      }
      skipping = false;
      data.remove_prefix(nl + 1);
    }
  }
  if (!line.empty()) emit(line);
}

Status appendJsonLines(const std::string& path, std::string text, unsigned mode, bool closeErrors) {
  if (needsNewline(path)) text.insert(text.begin(), '\n');
  auto f = vfs::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  if (!f.ok()) return f.error();
  Status w = (*f)->Write(text.data(), text.size());
  Status c = (*f)->Close();
  if (!w.ok()) return w;
  if (closeErrors && !c.ok()) return c;
  return {};
}

bool readU64(const Json& obj, const char* key, uint64_t* out) {
  const Json* v = jsonField(obj, key);
  if (!v || v->is_null()) return true;
  if (v->is_number_unsigned()) {
    *out = v->get<uint64_t>();
    return true;
  }
  if (v->is_number_integer() && v->get<int64_t>() >= 0) {
    *out = uint64_t(v->get<int64_t>());
    return true;
  }
  return false;
}

}  // namespace brindlex
