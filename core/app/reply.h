// How every reply is written: JSON with no-store, or a plain-text line.
#pragma once
#include <string_view>

#include "internal/base/json.h"
#include "internal/httpd/response.h"

namespace brindlex {

void writeJSON(httpd::Response& w, int status, const Json& v);
void writeErr(httpd::Response& w, int status, std::string_view msg);
inline void writeErr(httpd::Response& w, int status, const Error& e) { writeErr(w, status, e.message()); }
// An error with one more flag for the interface (`auth`, `setup`, `off`).
void writeErrWith(httpd::Response& w, int status, std::string_view msg, std::string_view key, const Json& value);
// 409 for a write the folder's rules refused (a protected file: the user
// can do nothing here about it but change the rules), else otherwise.
inline int refusedStatus(const Error& e, int otherwise) { return e.is(ErrKind::Permission) ? 409 : otherwise; }
// The message and a newline as text/plain, not sniffed.
void writePlain(httpd::Response& w, int status, std::string_view msg);

}  // namespace brindlex
