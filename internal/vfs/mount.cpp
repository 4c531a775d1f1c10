/*
 * Keeps one process-wide list of mounted prefixes and answers which backend, if any, a path
 * belongs to. Mount and Unmount rewrite the list under the exclusive lock and then publish its
 * length. Lookups read that length first, and only when it is nonzero do they clean the path and
 * scan the rows under the shared lock. Rows stay sorted by falling prefix length, so the first
 * match is the most specific mount. resolve returns its own shared pointer, which keeps the
 * backend alive once the lock is gone.
 */
#include "internal/vfs/mount.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "internal/base/files.h"

namespace brindlex::vfs {

namespace {

struct MountRow {
  std::string prefix;
  std::shared_ptr<Backend> b;
  std::string label;
};

struct MountTable {
  std::shared_mutex mu;
  std::vector<MountRow> rows;  // longest prefix first
  // Read without the lock so that a program with no mounts never takes it.
  std::atomic<size_t> count{0};
};

MountTable& table() {
  // Never destroyed: lookups may still run while the process exits.
  static auto* t = new MountTable;
  return *t;
}

// The rest of clean below prefix ("" for the prefix itself), or nothing.
std::optional<std::string_view> below(std::string_view clean, std::string_view prefix) {
  if (clean == prefix) return std::string_view();
  // The size test comes first: past this line clean is longer than prefix, so clean[prefix.size()]
  // is in range.
  if (prefix.empty() || clean.size() <= prefix.size() || clean.substr(0, prefix.size()) != prefix) return std::nullopt;
  // A prefix such as "/" already holds the separator: "/a" below "/" gives "a".
  if (prefix.back() == '/') return clean.substr(prefix.size());
  if (clean[prefix.size()] != '/') return std::nullopt;
  return clean.substr(prefix.size() + 1);
}

}  // namespace

void Mount(std::string_view prefix, std::string label, std::shared_ptr<Backend> b) {
  auto& t = table();
  std::string p = cleanPath(prefix);
  std::unique_lock lock(t.mu);
  std::erase_if(t.rows, [&](const MountRow& r) { return r.prefix == p; });
  t.rows.push_back(MountRow{std::move(p), std::move(b), std::move(label)});
  // The erase above keeps prefixes unique, so two rows of equal length can never both match one
  // path and their relative order does not matter.
  std::stable_sort(t.rows.begin(), t.rows.end(),
                   [](const MountRow& a, const MountRow& c) { return a.prefix.size() > c.prefix.size(); });
  t.count.store(t.rows.size(), std::memory_order_release);
}

void Unmount(std::string_view prefix) {
  auto& t = table();
  std::string p = cleanPath(prefix);
  std::unique_lock lock(t.mu);
  std::erase_if(t.rows, [&](const MountRow& r) { return r.prefix == p; });
  t.count.store(t.rows.size(), std::memory_order_release);
}

bool Mounted(std::string_view prefix) {
  auto& t = table();
  if (t.count.load(std::memory_order_acquire) == 0) return false;
  std::string p = cleanPath(prefix);
  std::shared_lock lock(t.mu);
  for (const auto& r : t.rows)
    if (r.prefix == p) return true;
  return false;
}

Resolved resolve(std::string_view path) {
  auto& t = table();
  if (t.count.load(std::memory_order_acquire) == 0) return {};
  std::string clean = cleanPath(path);
  std::shared_lock lock(t.mu);
  for (const auto& r : t.rows) {
    auto rest = below(clean, r.prefix);
    if (!rest) continue;
    Resolved out;
    out.b = r.b;
    out.mounted = true;
    out.path = "/";
    out.path.append(*rest);
    return out;
  }
  return {};
}

bool IsVolume(std::string_view path) { return resolve(path).mounted; }

std::string Display(std::string_view path) {
  auto& t = table();
  // Returns the caller's spelling, not a cleaned one.
  if (t.count.load(std::memory_order_acquire) == 0) return std::string(path);
  std::string clean = cleanPath(path);
  std::shared_lock lock(t.mu);
  for (const auto& r : t.rows) {
    auto rest = below(clean, r.prefix);
    if (!rest) continue;
    if (rest->empty()) return r.label;
    return r.label + "/" + std::string(*rest);
  }
  return std::string(path);
}

}  // namespace brindlex::vfs
