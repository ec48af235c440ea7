// read and write of http and https URLs: Vel values to one HTTP request
// (platform/http.h) and its response back to values.
#pragma once
#include <string>

#include "cell.h"
#include "memory.h"
#include "platform/http.h"

namespace vel::http {

// One request. method: a word; headers: a block of name/value pairs or
// none (none sends the default headers); data: none, a string! or a
// binary!. Answers the body (a binary! with binary, a block of lines with
// lines, else a string!), or with info the block [status headers body];
// none when the request failed. A body too large for memory raises
// internal/no-memory.
may_gc Cell request(const Cell& method, const Cell& url, const Cell& headers, const Cell& data, bool binary,
                    bool lines, bool info);

// Whether a response the platform calls complete agrees with its own head:
// a Content-Length must be a number that the body's size matches (unless
// the method or status has no body, or the body came in chunks). A
// platform that hands over a cut or malformed response is not believed.
bool body_agrees(const std::string& method, const platform::HttpResponse& res);

// The response head "Name: value\r\n"... as the map read/info gives.
may_gc Cell headers_map(const std::string& raw);

// Fills url!'s read and write slots.
void register_url_actions();

}  // namespace vel::http
