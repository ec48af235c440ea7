// read and write of http and https URLs over platform/http.h; open of any
// URL, and read and write of the other schemes, through a port of the URL.
#include "io/http.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "action_frames.h"
#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/map.h"
#include "datatypes/port.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "errors.h"
#include "families.h"
#include "frame.h"
#include "io/simple_io.h"
#include "platform/http.h"
#include "roots.h"
#include "unicode.h"

namespace vel::http {

namespace {


// Serves the read, write and open actions of URL values. Read and write of URLs whose first four
// characters are http (https included) build a platform request here, while open and every other
// scheme replace the URL in the frame with a port made from it and call the port's action. A
// request takes its method, headers and body from script values and refuses header text holding CR
// or LF. An ok response is then rejected if its Content-Length does not match the body received.
// The body becomes binary, lines or text, and with /info it is wrapped together with the status
// and a map of the response headers.
may_gc std::string formed(const Cell& v) {
  RootedNode out(make_string(16));
  form_value(v, out);
  return to_utf8(out, 0);
}

// A header name or value from a script: CR and LF would end the header
// and start another, so they are refused.
may_gc std::string header_text(const Cell& v, bool name) {
  std::string s;
  // A word other than an issue names the header by its symbol text as is; anything else, issues
  // included, is formed as the script would show it.
  if (name && is_all_word(v.type()) && !v.is(TYPE_ISSUE))
    s = std::string(symbol::text(v.w2));
  else
    s = formed(v);
  // Names also refuse a colon, since the first colon is where the value begins.
  if (s.find_first_of("\r\n") != std::string::npos || (name && s.find(':') != std::string::npos))
    fire(ErrId::INVALID_ARG, v);
  return s;
}

// The method's text: get, head and post as such, any other word upper-cased.
std::string method_text(const Cell& w) {
  // Only ASCII a-z change, so post becomes POST; request and body_agrees compare against the
  // upper-case GET and HEAD.
  std::string s(symbol::text(symbol::resolve(w.w2)));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

may_gc Cell body_value(std::string& bytes, bool binary, bool lines) {
  // A body longer than MAX_CAPACITY bytes fires NO_MEMORY before any value is made; /binary wins
  // over /lines when both are used.
  if (bytes.size() > MAX_CAPACITY) fire(ErrId::NO_MEMORY);
  if (binary) return binary::load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (lines) return simple_io::lines_of(bytes);
  return simple_io::text_of(bytes);
}

}  // namespace

// Header lines "Name: value\r\n" into a map from the name as a word to the
// value as a string; a repeated name gathers its values into a block.
may_gc Cell headers_map(const std::string& raw) {
  RootedCell map(map::make_at(0, 20));
  size_t at = 0;
  while (at < raw.size()) {
    size_t end = raw.find("\r\n", at);
    // A last line without CR LF runs to the end of raw, and at then steps past the size, which
    // ends the loop.
    if (end == std::string::npos) end = raw.size();
    std::string_view line(raw.data() + at, end - at);
    at = end + 2;
    size_t colon = line.find(':');
    // Lines without a colon or with an empty name are skipped; only spaces right after the colon
    // are trimmed.
    if (colon == std::string_view::npos || colon == 0) continue;
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') v++;
    RootedCell key(word::load(line.substr(0, colon)));
    RootedCell value(string::load(line.substr(v)));
    // The first value is stored as a string, a second turns it into a block of both, and later
    // ones are appended to that block in place: three Set-Cookie lines give a block of three
    // strings.
    RootedCell old(map::get(*map, *key, false));
    if (old->is(TYPE_NONE)) {
      map::store(*map, *key, *value, false, *key);
    } else if (old->is(TYPE_BLOCK)) {
      block::rs_append(old->node(), *value);
    } else {
      RootedCell both(block::make_at(4));
      block::rs_append(both->node(), *old);
      block::rs_append(both->node(), *value);
      map::store(*map, *key, *both, false, *key);
    }
  }
  return *map;
}

namespace {

// Setting bit 0x20 on both sides folds ASCII letter case, so content-length matches
// Content-Length.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

}  // namespace

// Any Transfer-Encoding header counts as chunked, whatever its value, and skips the length check.
// Responses without a body by rule (HEAD, 204, 304, 1xx) pass, as does one with no Content-Length;
// otherwise every Content-Length must be the same decimal number and equal the body size.
bool body_agrees(const std::string& method, const platform::HttpResponse& res) {
  bool chunked = false, has_length = false, length_ok = true;
  uint64_t length = 0;
  const std::string& raw = res.headers;
  for (size_t at = 0; at < raw.size();) {
    size_t end = raw.find("\r\n", at);
    if (end == std::string::npos) end = raw.size();
    std::string_view line(raw.data() + at, end - at);
    at = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (same_name(name, "Transfer-Encoding")) {
      chunked = true;
    } else if (same_name(name, "Content-Length")) {
      // Every copy must be the same number, without sign or overflow.
      uint64_t n = 0;
      bool ok = !value.empty();
      for (char c : value) {
        // Keeping n at or below (UINT64_MAX - 9) / 10 means n * 10 + 9 cannot wrap; a larger n
        // marks the value bad.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
          ok = false;
          break;
        }
        n = n * 10 + uint64_t(c - '0');
      }
      // Two copies 10 and 12 clear length_ok; 10 and 10 keep it.
      if (!ok || (has_length && n != length)) length_ok = false;
      has_length = true;
      length = n;
    }
  }
  bool no_body = method == "HEAD" || res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
  if (no_body || chunked) return true;
  if (!has_length) return true;
  return length_ok && length == res.body.size();
}

may_gc Cell request(const Cell& method, const Cell& url, const Cell& headers, const Cell& data, bool binary,
                    bool lines, bool info) {
  // The arguments are rooted because header_text, formed and to_utf8 may collect garbage.
  RootedCell m(method), u(url), h(headers), d(data);
  platform::HttpRequest req;
  req.method = method_text(*m);
  req.url = to_utf8(u->node(), u->index() < 0 ? 0 : u->index());
  if (h->is(TYPE_BLOCK)) {
    Buffer* b = node_buffer(h->node());
    uint32_t n = b->length();
    // Pairs are read from the block's index on, and an odd last element is ignored; the buffer and
    // length are read again after each pair because forming a value may run the collector.
    for (uint32_t i = uint32_t(h->index() < 0 ? 0 : h->index()); i + 1 < n; i += 2) {
      std::string name = header_text(node_buffer(h->node())->cells()[i], true);
      Cell v = node_buffer(h->node())->cells()[i + 1];
      std::string value = v.is(TYPE_STRING) ? to_utf8(v.node(), v.index() < 0 ? 0 : v.index()) : header_text(v, false);
      if (value.find_first_of("\r\n") != std::string::npos) fire(ErrId::INVALID_ARG, v);
      req.headers.emplace_back(std::move(name), std::move(value));
      b = node_buffer(h->node());
      n = b->length();
    }
  } else {
    // Without a header block these three are sent, the form Content-Type included even when there
    // is no body.
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                   {"Accept-Charset", "UTF-8"},
                   {"User-Agent", "Mozilla/5.0 (Windows NT 6.1; Win64; x64)"}};
  }
  // Data is sent only for methods other than GET and HEAD: binary as its bytes, a string as UTF-8,
  // anything else formed.
  if (!d->is(TYPE_NONE) && req.method != "GET" && req.method != "HEAD") {
    req.has_body = true;
    if (d->is(TYPE_BINARY)) {
      std::string holder;
      binary::Bytes bytes = binary::bytes_of(*d, holder);
      req.body.assign(reinterpret_cast<const char*>(bytes.p), bytes.n);
    } else {
      req.body = d->is(TYPE_STRING) ? to_utf8(d->node(), d->index() < 0 ? 0 : d->index()) : formed(*d);
    }
  }

  platform::HttpResponse res = platform::http_request(req);
  // A body that disagrees with its headers is treated as a failed transfer, so the caller gets
  // none just as for a lost connection.
  if (res.outcome == platform::HttpResponse::Outcome::Ok && !body_agrees(req.method, res))
    res.outcome = platform::HttpResponse::Outcome::Failed;
  if (res.outcome == platform::HttpResponse::Outcome::TooLarge) fire(ErrId::NO_MEMORY);
  if (res.outcome != platform::HttpResponse::Outcome::Ok) return none_cell();
  RootedCell body(body_value(res.body, binary, lines));
  if (!info) return *body;
  // With /info the result is the block [status headers-map body].
  RootedCell out(block::make_at(3));
  block::rs_append(out->node(), integer_cell(res.status));
  RootedCell map(headers_map(res.headers));
  block::rs_append(out->node(), *map);
  block::rs_append(out->node(), *body);
  return *out;
}

namespace {

bool is_http(const Cell& url) {
  // Only the first four characters are lowered and compared.
  std::string head = to_utf8(url.node(), url.index() < 0 ? 0 : url.index(), 4);
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return head == "http";
}

[[noreturn]] void no_connect(const Cell& url) { fire(ErrId::NO_CONNECT, url); }

// Other schemes go to a port of the URL, with the same frame.
may_gc Status through_port(Cell* base, ActionId a) {
  RootedCell port;
  // The port replaces the URL in the same frame, so the port's action sees the same refinements.
  VEL_TRY(port::of_url(base[FIRST], port.get()));
  base[FIRST] = *port;
  return action_of(TYPE_PORT, a)(base);
}

Status url_read(Cell* base) {
  using enum act::read::Frame;
  if (!is_http(base[SOURCE])) return through_port(base, ACT_READ);
  // /part, /seek and /as fire NOT_DONE here rather than being ignored.
  if (used(base[PART]) || used(base[SEEK]) || used(base[AS])) fire(ErrId::NOT_DONE);
  RootedCell url(base[SOURCE]);
  Cell r = request(word::load("get"), *url, none_cell(), none_cell(), used(base[BINARY]), used(base[LINES]),
                   used(base[INFO]));
  // None from request means the transfer failed; read and write both turn it into NO_CONNECT on
  // the URL.
  if (r.is(TYPE_NONE)) no_connect(*url);
  base[RESULT] = r;
  return Status::OK;
}

// write [destination data /binary /lines /info /append /part length /seek index
//        /allow access /as encoding]; /append and /part do not apply.
Status url_write(Cell* base) {
  using enum act::write::Frame;
  if (!is_http(base[DESTINATION])) return through_port(base, ACT_WRITE);
  if (used(base[SEEK]) || used(base[ALLOW]) || used(base[AS])) fire(ErrId::NOT_DONE);
  RootedCell url(base[DESTINATION]), spec(base[DATA]);
  RootedCell method(word::load("post")), headers(none_cell()), data(*spec);
  // A block spec is [method headers data]: an empty one means GET with nothing sent, the method
  // must be a word and the headers a block, and missing items stay none.
  if (spec->is(TYPE_BLOCK)) {
    *data = none_cell();
    uint32_t at = uint32_t(spec->index() < 0 ? 0 : spec->index());
    uint32_t n = node_buffer(spec->node())->length();
    auto elem = [&](uint32_t i) { return node_buffer(spec->node())->cells()[at + i]; };
    if (at >= n) {
      *method = word::load("get");
    } else {
      if (!elem(0).is(TYPE_WORD)) fire(ErrId::INVALID_ARG, elem(0));
      *method = elem(0);
      if (at + 1 < n) {
        if (!elem(1).is(TYPE_BLOCK)) fire(ErrId::INVALID_ARG, elem(1));
        *headers = elem(1);
      }
      if (at + 2 < n) *data = elem(2);
    }
  }
  // A data value that is not a block is posted as it is with the default headers, so here it may
  // only be none, a string or binary.
  if (!data->is(TYPE_NONE) && !data->is(TYPE_STRING) && !data->is(TYPE_BINARY)) fire(ErrId::INVALID_ARG, *data);
  Cell r = request(*method, *url, *headers, *data, used(base[BINARY]), used(base[LINES]), used(base[INFO]));
  if (r.is(TYPE_NONE)) no_connect(*url);
  base[RESULT] = r;
  return Status::OK;
}

}  // namespace

// open url: always through a port, http included, as nothing else opens.
Status url_open(Cell* base) { return through_port(base, ACT_OPEN); }

// Installs the three handlers in the URL type's action table.
void register_url_actions() {
  set_action(TYPE_URL, ACT_READ, url_read);
  set_action(TYPE_URL, ACT_WRITE, url_write);
  set_action(TYPE_URL, ACT_OPEN, url_open);
}

}  // namespace vel::http
