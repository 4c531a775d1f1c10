/*
 * Turns a change of a photo's notes into an event appended to a log file, and replays the logged
 * events into the notes as they stand. ChangeNote checks a local change against the replayed state
 * before it writes; receiveNote takes events from other devices, checked by noteEventFault. Notes
 * gathers the events of up to two folders and hands them to reduceNotes, which drops duplicates,
 * sorts by clock and applies them. An edit or a delete is one more line, so the state is known
 * only after a replay. Events are matched to a file by its head hash, which carryNotes and
 * findByKey rely on after a move or rename.
 */
#include "core/library/notes.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>

#include "core/library/device_name.h"
#include "core/library/hybrid_clock.h"
#include "core/library/json_lines.h"
#include "core/library/library.h"
#include "core/library/metadata_dir.h"
#include "core/library/metadata_log.h"
#include "core/library/piles.h"
#include "core/media/formats.h"
#include "internal/base/files.h"
#include "internal/base/gofmt.h"
#include "internal/base/log.h"
#include "internal/vfs/vfs.h"

namespace brindlex {

namespace {

constexpr size_t kNotesChunk = 64 << 10;
// 1 MiB. A longer line is passed over and reading goes on with the line after it.
constexpr size_t kNotesMaxLine = 1 << 20;

// Code points as Go counts runes: every byte of an invalid sequence is one.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = utf8proc_ssize_t(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t k = utf8proc_iterate(p, left, &cp);
    // utf8proc_iterate returns a negative code for an invalid sequence. Taken as a length it would
    // move p backwards and make left grow; as 1 it steps over a single byte, so "a", 0xFF, "b"
    // counts 3.
    if (k <= 0) k = 1;
    p += k;
    left -= k;
    ++n;
  }
  return n;
}

// Keys are compared as plain strings, so an uppercase spelling of the same hash would be a
// different key; it is refused here.
bool lowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Clock value 16 on device "a" gives "10-a". The hex isn't padded, so "10-a" sorts before "2-b" as
// text: ids alone don't give clock order.
std::string eventID(uint64_t hlc, const std::string& device) { return fmt::format("{:x}-{}", hlc, device); }

// The name in a received event was chosen by another device and is joined to a folder path, where
// a "/" or ".." would lead out of that folder. A name that fails is no error in findByKey, which
// then searches by content alone.
bool plainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// An empty result means that nothing is known of the file. Callers test for it, as two unreadable
// files would otherwise seem to have equal content.
std::string headOf(const Library& lib, const std::string& path) {
  auto f = lib.factsOf(path);
  return f ? f->headsha256 : "";
}

std::string tooLong() { return fmt::format("a note is at most {} characters", kMaxNoteChars); }

}  // namespace

Status noteShape::valid() {
  if (kind != "line" && kind != "arrow" && kind != "rect" && kind != "ellipse")
    return Error("shape " + goQuote(kind) + ": line, arrow, rect or ellipse", ErrKind::Invalid);
  // This has to come before the range test: every comparison with NaN is false, so a NaN would
  // pass as in range.
  for (double v : {x, y, w, h, rot})
    if (!std::isfinite(v)) return Error("shape: not a number", ErrKind::Invalid);
  // The position may lie up to one picture size outside on either side, and a size of 3 spans that
  // whole stretch from -1 to 2. The limits themselves are allowed.
  if (x < -1 || x > 2 || y < -1 || y > 2 || w < 0 || w > 3 || h < 0 || h > 3)
    return Error("shape: out of range", ErrKind::Invalid);
  // fmod keeps the sign: 725 becomes 5 and -725 becomes -5. It is reached only when all checks
  // have passed, so a refused shape is left unchanged.
  rot = std::fmod(rot, 360.0);
  return {};
}

Json noteShapeJson(const noteShape& s) {
  Json j = Json::object();
  j["kind"] = s.kind;
  j["x"] = s.x;
  j["y"] = s.y;
  j["w"] = s.w;
  j["h"] = s.h;
  j["rot"] = s.rot;
  return j;
}

// Checks types, not ranges. Code that stores a shape from outside has to call valid() itself, as
// ChangeNote and receiveNote do.
Result<noteShape> noteShapeFromJson(const Json& j) {
  noteShape s;
  JsonReader r(j);
  r.str("kind", &s.kind).f64("x", &s.x).f64("y", &s.y).f64("w", &s.w).f64("h", &s.h).f64("rot", &s.rot);
  BD_TRY(r.status());
  return s;
}

Json noteEventJson(const noteEvent& e) {
  Json j = Json::object();
  j["eid"] = e.eid;
  j["id"] = e.id;
  j["op"] = e.op;
  j["time"] = e.time;
  j["zone"] = e.zone;
  j["hlc"] = e.hlc;
  j["device"] = e.device;
  if (!e.user.empty()) j["user"] = e.user;
  j["key"] = e.key;
  j["file"] = e.file;
  // Presence carries meaning here: in an edit, an absent text leaves the note's text alone, while
  // an empty one clears it. Dropping empty texts as is done for user would lose that difference.
  if (e.text) j["text"] = *e.text;
  if (e.shape) j["shape"] = noteShapeJson(*e.shape);
  if (e.noShape) j["noShape"] = true;
  return j;
}

std::optional<noteEvent> noteEventFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  noteEvent e;
  JsonReader r(j);
  r.str("eid", &e.eid)
      .str("id", &e.id)
      .str("op", &e.op)
      .str("time", &e.time)
      .str("zone", &e.zone)
      .str("device", &e.device)
      .str("user", &e.user)
      .str("key", &e.key)
      .str("file", &e.file)
      .boolean("noShape", &e.noShape);
  if (!r.ok() || !readU64(j, "hlc", &e.hlc)) return std::nullopt;
  // A null counts as absent, but a value of the wrong type rejects the whole event rather than
  // losing just the field.
  if (const Json* t = jsonField(j, "text"); t && !t->is_null()) {
    if (!t->is_string()) return std::nullopt;
    e.text = t->get<std::string>();
  }
  if (const Json* s = jsonField(j, "shape"); s && !s->is_null()) {
    if (!s->is_object()) return std::nullopt;
    auto sh = noteShapeFromJson(*s);
    if (!sh.ok()) return std::nullopt;
    e.shape = std::move(*sh);
  }
  return e;
}

Json noteJson(const Note& n) {
  Json j = Json::object();
  j["id"] = n.id;
  j["text"] = n.text;
  if (n.shape) j["shape"] = noteShapeJson(*n.shape);
  j["device"] = n.device;
  if (!n.user.empty()) j["user"] = n.user;
  j["created"] = n.created;
  j["zone"] = n.zone;
  if (!n.edited.empty()) j["edited"] = n.edited;
  j["mine"] = n.mine;
  return j;
}

std::string notesFileName(const std::string& device) { return "notes-" + device + ".jsonl"; }

std::vector<noteEvent> readNoteEvents(const std::string& folder) {
  std::vector<noteEvent> out;
  std::string meta = joinPath(folder, kMetaDirName);
  auto list = vfs::ReadDir(meta);
  // No metadata folder means no notes, not an error; a failure to list it gives the same empty
  // result.
  if (!list.ok()) return out;
  std::vector<std::string> names;
  for (const vfs::DirEntry& d : *list) {
    const std::string& n = d.name;
    // 12 is the length of both fixed parts, 6 + 6, so "notes-.jsonl" is the shortest name that
    // passes.
    if (n.size() >= 12 && n.compare(0, 6, "notes-") == 0 && n.compare(n.size() - 6, 6, ".jsonl") == 0)
      names.push_back(n);
  }
  // A fixed file order makes the result independent of how the folder is listed. It matters when
  // two files hold the same eid, as reduceNotes keeps the copy read first.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    readJsonLines(joinPath(meta, n), kNotesChunk, kNotesMaxLine, [&](std::string_view line) {
      auto j = jsonDecode(line);
      if (!j.ok()) return;
      auto e = noteEventFromJson(*j);
      // Without an eid duplicates can't be told apart, and without an id the event belongs to no
      // note.
      if (!e || e->id.empty() || e->eid.empty()) return;
      (void)logClock().observe(e->hlc);
      out.push_back(std::move(*e));
    });
  }
  return out;
}

Status appendNoteEvents(const std::string& folder, const std::vector<noteEvent>& events, const std::string& device) {
  // Comes before ensureMetaDir, so that a call with nothing to write leaves no metadata folder
  // behind. carryNotes counts on being able to pass an empty list.
  if (events.empty()) return {};
  BD_TRY(ensureMetaDir(folder));
  std::string text;
  for (const noteEvent& e : events) {
    text += jsonCompact(noteEventJson(e));
    text += '\n';
  }
  // The file is that of the writing device, while the author stays in each event's device field.
  // After a torn last line the new text starts on a line of its own, so only the torn event is
  // lost.
  return appendJsonLines(joinPath(joinPath(folder, kMetaDirName), notesFileName(device)), std::move(text), 0644,
                         true);
}

std::vector<Note> reduceNotes(const std::vector<noteEvent>& events, const std::string& key,
                              const std::string& localDevice) {
  std::vector<const noteEvent*> kept;
  // The key is tested before the insert, so events of other photos never enter this set. The first
  // copy of an eid wins.
  std::unordered_set<std::string> seen;
  for (const noteEvent& e : events)
    if (e.key == key && seen.insert(e.eid).second) kept.push_back(&e);
  // The eid breaks ties between equal clock values, so every device replays the same events in the
  // same order, whatever order they arrived in.
  std::stable_sort(kept.begin(), kept.end(), [](const noteEvent* a, const noteEvent* b) {
    if (a->hlc != b->hlc) return a->hlc < b->hlc;
    return a->eid < b->eid;
  });
  std::map<std::string, Note> table;
  // The map is sorted by id text; this list keeps the order of the adds for the result.
  std::vector<std::string> order;
  for (const noteEvent* e : kept) {
    auto it = table.find(e->id);
    if (e->op == "add") {
      // A second add can't overwrite a living note. After a delete the id is gone from the table,
      // and an add would create it anew.
      if (it != table.end()) continue;
      Note n;
      n.id = e->id;
      n.device = e->device;
      n.user = e->user;
      n.created = e->time;
      n.zone = e->zone;
      n.shape = e->shape;
      if (e->text) n.text = *e->text;
      table.emplace(e->id, std::move(n));
      order.push_back(e->id);
    } else if (e->op == "edit") {
      // Authorship is enforced here, at replay: an event of another device may lie in the log but
      // has no effect. An edit whose add is missing is skipped too.
      if (it == table.end() || it->second.device != e->device) continue;
      Note& n = it->second;
      if (e->text) n.text = *e->text;
      if (e->shape) n.shape = e->shape;
      // Applied after the shape, so removal wins when an event carries both.
      if (e->noShape) n.shape.reset();
      n.edited = e->time;
    } else if (e->op == "delete") {
      if (it == table.end() || it->second.device != e->device) continue;
      table.erase(it);
    }
  }
  std::vector<Note> out;
  for (const std::string& id : order) {
    auto it = table.find(id);
    if (it == table.end()) continue;
    // Depends on who is reading, so it is worked out at each replay and isn't part of an event.
    it->second.mine = it->second.device == localDevice;
    out.push_back(std::move(it->second));
    table.erase(it);  // an id re-added after a delete is listed once
  }
  return out;
}

Result<std::string> noteKey(const Library& lib, const std::string& photoPath) {
  std::string head = headOf(lib, photoPath);
  if (head.empty()) return Error(baseName(photoPath) + ": can't read it", ErrKind::Invalid);
  return head;
}

Result<NotesOf> Notes(const Library& lib, const std::string& photoPath) {
  auto key = noteKey(lib, photoPath);
  if (!key.ok()) return key.error();
  NotesOf out;
  out.key = std::move(*key);
  std::string nd = lib.notesDir(photoPath);
  auto events = readNoteEvents(nd);
  std::string own = dirName(photoPath);
  // The two differ when notes are written elsewhere than beside the photo, as with an output
  // folder. Events present in both places are dropped by their eid in reduceNotes.
  if (own != nd) {
    auto more = readNoteEvents(own);
    std::move(more.begin(), more.end(), std::back_inserter(events));
  }
  out.notes = reduceNotes(events, out.key, lib.deviceName());
  return out;
}

Result<noteEvent> ChangeNote(Library& lib, const std::string& photoPath, const std::string& op,
                             const std::string& id, std::optional<std::string> text,
                             std::optional<noteShape> shape, bool noShape, const std::string& user) {
  auto k = noteKey(lib, photoPath);
  if (!k.ok()) return k.error();
  std::string key = std::move(*k);
  // valid() also reduces rot, so the value stored below is the normalised one.
  if (shape) BD_TRY(shape->valid());
  if (text) {
    // Trimming comes first, so surrounding blanks don't count towards the limit and a text of
    // blanks alone is empty for the add check.
    text = std::string(trimSpace(*text));
    if (codePoints(*text) > kMaxNoteChars) return Error(tooLong(), ErrKind::Invalid);
  }
  const std::string& device = lib.deviceName();
  noteEvent e;
  // This value orders the event in a replay; the wall-clock time taken next is kept as the note's
  // created or edited time.
  e.hlc = logClock().now();
  int64_t ms = nowUnixMillis();
  e.eid = eventID(e.hlc, device);
  e.op = op;
  e.id = id;
  e.time = logTimeUTC(ms);
  e.zone = zoneOffset(ms);
  e.device = device;
  e.user = user;
  e.key = key;
  e.file = baseName(photoPath);
  e.text = std::move(text);
  e.shape = std::move(shape);
  e.noShape = noShape;
  if (op == "add") {
    if ((!e.text || e.text->empty()) && !e.shape) return Error("an empty note", ErrKind::Invalid);
    // The caller's id is ignored for an add. Receivers insist that an added note's id equals its
    // eid.
    e.id = e.eid;
  } else if (op == "edit" || op == "delete") {
    if (id.empty()) return Error("which note?", ErrKind::Invalid);
    auto now = Notes(lib, photoPath);
    if (!now.ok()) return now.error();
    auto it = std::find_if(now->notes.begin(), now->notes.end(), [&](const Note& n) { return n.id == id; });
    if (it == now->notes.end()) return Error("no such note", ErrKind::Invalid);
    // A replay would ignore such an event anyway; refusing it here tells the caller and keeps it
    // out of the log.
    if (!it->mine) return Error("only its author can change a note", ErrKind::Invalid);
  } else {
    return Error("op " + goQuote(op) + ": add, edit or delete", ErrKind::Invalid);
  }
  BD_TRY(appendNoteEvents(lib.notesDir(photoPath), {e}, device));
  return e;
}

std::string noteEventFault(const noteEvent& e, const std::string& sender) {
  if (e.device != sender) return fmt::format("an event of {} sent by {}", goQuote(e.device), goQuote(sender));
  if (e.op != "add" && e.op != "edit" && e.op != "delete") return "op " + goQuote(e.op) + ": add, edit or delete";
  if (!lowerHex64(e.key)) return "not a note key: " + goQuote(e.key);
  if (!validDeviceName(e.device)) return "not a device name: " + goQuote(e.device);
  // The eid is rebuilt from the clock and the device, so an event can't carry an id that belongs
  // to another device's event.
  if (e.eid != eventID(e.hlc, e.device)) return "event id " + goQuote(e.eid) + " does not match its clock value";
  if (e.shape) {
    // valid() writes rot and the event is const, so the check runs on a copy.
    noteShape s = *e.shape;
    if (Status st = s.valid(); !st.ok()) return st.error().message();
  }
  if (e.text && codePoints(*e.text) > kMaxNoteChars) return tooLong();
  if (e.op == "add" && e.id != e.eid) return "an added note's id " + goQuote(e.id) + " is not its event id";
  // Whether the sender wrote the note isn't decided here. The add may arrive later than its edit;
  // once both are stored, the replay puts them in clock order and compares the authors.
  if (e.op != "add" && e.id.empty()) return "which note?";
  return "";
}

std::string receiveNote(Library& lib, const noteEvent& in, const std::string& sender) {
  // An own event coming back is dropped before the checks, without a log line.
  if (in.device == lib.deviceName()) return "";
  if (std::string why = noteEventFault(in, sender); !why.empty()) {
    logf("notes: {}: {}", sender, why);
    return "";
  }
  noteEvent e = in;
  if (e.shape) (void)e.shape->valid();  // stores rot as the author's own replay reads it
  (void)logClock().observe(e.hlc);
  std::string path = findByKey(lib, e.key, e.file);
  if (path.empty()) return "";
  std::string folder = lib.notesDir(path);
  // A message may be delivered twice; without this look each delivery would add a line.
  for (const noteEvent& k : readNoteEvents(folder))
    if (k.eid == e.eid) return "";
  if (Status s = appendNoteEvents(folder, {e}, lib.deviceName()); !s.ok()) {
    logf("notes {}: {}", folder, s.error().message());
    return "";
  }
  return path;
}

std::vector<std::string> allFolders(Library& lib) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& f) {
    if (!f.empty() && seen.insert(f).second) out.push_back(f);
  };
  static const char* const kPiles[] = {"Good", "Bad", "Delete", "Public"};
  // The lock covers the reading of roots and output; callers get a list of their own and use it
  // without the lock.
  std::lock_guard<std::mutex> lock(lib.mu);
  for (int i = 0; i < int(lib.roots.size()); ++i) {
    add(lib.roots[size_t(i)]);
    for (const char* p : kPiles) add(lib.dir(i, p));
  }
  if (!lib.output.empty())
    for (const char* p : kPiles) add(pileDir(lib.output, p));
  return out;
}

std::string findByKey(Library& lib, const std::string& key, const std::string& name) {
  if (key.empty()) return "";
  auto folders = allFolders(lib);
  // The cheap pass: one path per folder. It finds the photo unless it was renamed here.
  if (plainName(name))
    for (const std::string& f : folders) {
      std::string p = joinPath(f, name);
      if (headOf(lib, p) == key) return p;
    }
  // Now the content of each registered file is compared, which finds a renamed photo at the cost
  // of reading facts for whole folders. With several equal files the first in folder order is
  // taken.
  for (const std::string& f : folders) {
    auto list = vfs::ReadDir(f);
    if (!list.ok()) continue;
    for (const vfs::DirEntry& d : *list) {
      if (d.isDir() || !formatOf(d.name)) continue;
      std::string p = joinPath(f, d.name);
      if (headOf(lib, p) == key) return p;
    }
  }
  return "";
}

void Library::carryNotes(const std::string& from, const std::string& to) {
  std::string s = notesDir(from), t = dirName(to);
  if (s == t || !writable(t)) return;
  auto events = readNoteEvents(s);
  if (events.empty()) return;
  // Read from the target path, so the photo must already be there when this is called.
  std::string head = headOf(*this, to);
  if (head.empty()) return;
  // Events the target already holds are not written again: a photo moved
  // back and forth would otherwise grow both files with every move.
  std::unordered_set<std::string> there;
  // The target's log is read at most once, and not at all when no event belongs to this photo.
  bool readThere = false;
  std::vector<noteEvent> carried;
  for (noteEvent& e : events) {
    if (e.key != head) continue;
    if (!readThere) {
      for (const noteEvent& k : readNoteEvents(t)) there.insert(k.eid);
      readThere = true;
    }
    // The insert tests against the target's events and against those already picked in this loop,
    // as the source may hold an eid twice.
    if (!there.insert(e.eid).second) continue;
    carried.push_back(std::move(e));
  }
  // The source keeps its lines. A failed write is logged and not reported to the caller.
  if (Status st = appendNoteEvents(t, carried, deviceName()); !st.ok())
    logf("notes {}: {}", t, st.error().message());
}

}  // namespace brindlex
