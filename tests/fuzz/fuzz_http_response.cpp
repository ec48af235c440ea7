// libFuzzer target: random bytes as what the platform's HTTP client hands
// back (a status, the head's lines, a body), through the checks that decide
// whether the response is believed and the map that read/info gives of its
// head. An error other than a head that is not UTF-8, a crash or a stack left behind is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "errors.h"
#include "fuzz_gc.h"
#include "io/http.h"
#include "roots.h"
#include "stack.h"
#include "startup/runtime_init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vel::runtime_init_for_tests();
  fuzz_gc::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vel;
  if (size < 3 || size > 8192) return 0;
  fuzz_gc::Input run;
  // Two bytes of status; the head up to the first NUL; the rest the body.
  platform::HttpResponse res;
  res.outcome = platform::HttpResponse::Outcome::Ok;
  res.status = int32_t(data[0] | data[1] << 8) % 600;
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t nul = rest.find('\0');
  res.headers = rest.substr(0, nul);
  if (nul != std::string::npos) res.body = rest.substr(nul + 1);
  for (const char* method : {"GET", "HEAD", "POST"}) (void)http::body_agrees(method, res);
  StackMark mark = stack_save();
  try {
    RootedCell map(http::headers_map(res.headers));
    if (!map->is(TYPE_MAP)) std::abort();
  } catch (const VelError& e) {
    // A head that is not UTF-8 is refused as such.
    if (e.id != ErrId::INVALID_UTF8) std::abort();
  }
  stack_restore(mark);
  return 0;
}
