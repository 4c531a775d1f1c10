// Notes on photos: short texts and drawn shapes kept as an append-only log
// of note events (notes-DEVICE.jsonl in the metadata folder), one file per
// device. The current notes of a photo are replayed from the events of all
// devices in clock order. A note is tied to the photo's content (the SHA-256
// of the file's head), so it survives renames and finds the photo again on
// another device.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brindlex {

class Library;

inline constexpr size_t kMaxNoteChars = 8000;

// A drawn shape in fractions of the upright picture; rot in degrees.
struct noteShape {
  std::string kind;  // "line", "arrow", "rect" or "ellipse"
  double x = 0, y = 0, w = 0, h = 0, rot = 0;
  // Checks the kind and ranges and brings rot within (-360, 360), keeping its sign.
  Status valid();
  bool operator==(const noteShape&) const = default;
};
Json noteShapeJson(const noteShape& s);
// The JSON reader's error for a value of the wrong type.
Result<noteShape> noteShapeFromJson(const Json& j);

// One line of a notes file, and the body of a note message between devices.
struct noteEvent {
  std::string eid;  // hex clock value, "-", device
  std::string id;   // the eid of the note's add event
  std::string op;   // "add", "edit" or "delete"
  std::string time;
  std::string zone;
  uint64_t hlc = 0;
  std::string device;
  std::string user;
  std::string key;
  std::string file;
  std::optional<std::string> text;
  std::optional<noteShape> shape;
  bool noShape = false;
};
Json noteEventJson(const noteEvent& e);
// Nothing when j is not an object of that shape.
std::optional<noteEvent> noteEventFromJson(const Json& j);

// One current note as the route lists it.
struct Note {
  std::string id;
  std::string text;
  std::optional<noteShape> shape;
  std::string device;
  std::string user;
  std::string created;
  std::string zone;
  std::string edited;
  bool mine = false;
};
Json noteJson(const Note& n);

// "notes-" + device + ".jsonl".
std::string notesFileName(const std::string& device);

// The events of every device's notes file of folder's metadata folder, file
// by file in name order; lines that are no event (or lack an id) are skipped
// and every clock value kept is observed.
std::vector<noteEvent> readNoteEvents(const std::string& folder);
// Appends the events to device's notes file of folder with one write.
Status appendNoteEvents(const std::string& folder, const std::vector<noteEvent>& events, const std::string& device);

// The notes of key that the events leave, in the order of their add events.
std::vector<Note> reduceNotes(const std::vector<noteEvent>& events, const std::string& key,
                              const std::string& localDevice);

// The note key of a photo file: its head hash, or "NAME: can't read it".
Result<std::string> noteKey(const Library& lib, const std::string& photoPath);

struct NotesOf {
  std::string key;
  std::vector<Note> notes;
};
// The current notes of a photo file.
Result<NotesOf> Notes(const Library& lib, const std::string& photoPath);

// A change of a photo's notes (op "add", "edit" or "delete"), written to
// its notes folder; the event made.
Result<noteEvent> ChangeNote(Library& lib, const std::string& photoPath, const std::string& op,
                             const std::string& id, std::optional<std::string> text,
                             std::optional<noteShape> shape, bool noShape, const std::string& user);

// Why an event from another device may not be stored, or "" when it may.
// sender is the device name the messaging verified.
std::string noteEventFault(const noteEvent& e, const std::string& sender);

// Stores an event that came from device sender; the path of the photo it was
// stored for, or "" when it was not stored (own event, refused, no such
// photo here, already known, writing failed).
std::string receiveNote(Library& lib, const noteEvent& e, const std::string& sender);

// The file of the library whose head hash is key: name in every folder
// first, then every registered file of every folder; "" when none.
std::string findByKey(Library& lib, const std::string& key, const std::string& name);
// The input folders and their pile folders, then the output's pile folders; each once.
std::vector<std::string> allFolders(Library& lib);

}  // namespace brindlex
