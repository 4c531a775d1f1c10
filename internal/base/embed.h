// Files compiled into the binary (the web folder, the font, helper archives).
#pragma once
#include <cstddef>
#include <string_view>

namespace brindlex {

struct EmbeddedFile {
  std::string_view path;  // relative, with "/" separators
  std::string_view data;
};

class EmbeddedFS {
 public:
  EmbeddedFS(const EmbeddedFile* files, size_t n) : files_(files), n_(n) {}
  // The file at path, or nullptr.
  const EmbeddedFile* find(std::string_view path) const {
    for (size_t i = 0; i < n_; i++)
      if (files_[i].path == path) return &files_[i];
    return nullptr;
  }
  // Whether path names a folder of the tree (some file lies below it).
  bool isDir(std::string_view path) const {
    if (path.empty()) return n_ > 0;
    for (size_t i = 0; i < n_; i++) {
      auto p = files_[i].path;
      if (p.size() > path.size() && p.substr(0, path.size()) == path && p[path.size()] == '/') return true;
    }
    return false;
  }
  const EmbeddedFile* begin() const { return files_; }
  const EmbeddedFile* end() const { return files_ + n_; }
  size_t size() const { return n_; }

 private:
  const EmbeddedFile* files_;
  size_t n_;
};

}  // namespace brindlex
