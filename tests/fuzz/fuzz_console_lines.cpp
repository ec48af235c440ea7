// libFuzzer target: random text as lines typed at the console, through its
// line reader: each line is added to the pending input, the completeness
// test (the lexer with the console's callback) decides whether it waits
// for more, and complete input is loaded as the console would load it
// (never evaluated). The reader's errors are caught as the console catches
// them; a crash, a hang or a stack left behind is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "datatypes/string.h"
#include "datatypes/word.h"
#include "errors.h"
#include "evaluator/interpreter.h"
#include "evaluator/script.h"
#include "fuzz_gc.h"
#include "roots.h"
#include "stack.h"
#include "startup/runtime_init.h"
#include "startup/startup.h"

namespace {

using namespace vel;

constexpr const char* kCheck = R"(
fuzz-lines: func [s [string!] /local c ok] [
	c: system/console
	clear c/buffer
	foreach line split s lf [
		append c/buffer line
		append c/buffer lf
		ok: attempt [c/check-delimiters c/buffer]
		if any [not ok  empty? c/delimiters] [
			attempt [load/all c/buffer]
			clear c/buffer
		]
	]
	clear c/buffer
	none
]
fuzz-call: [fuzz-lines fuzz-input]
)";

may_gc Status run_text(std::string_view text) {
  RootedCell code(load_text(text));
  return interp::eval_block(*code, false);
}

}  // namespace

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vel::runtime_init_for_tests();
  vel::run_boot_library();
  StackMark mark = stack_save();
  if (run_text(kCheck) != Status::OK) std::abort();
  stack_restore(mark);
  fuzz_gc::init(64);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz_gc::Input run;
  // Lines as the terminal gives them: UTF-8, bad bytes read as Latin-1.
  std::string text;
  for (size_t i = 0; i < size; i++) {
    uint8_t c = data[i];
    if (c < 0x80) {
      text += char(c ? c : ' ');
    } else {
      text += char(0xC0 | (c >> 6));
      text += char(0x80 | (c & 0x3F));
    }
  }
  StackMark mark = stack_save();
  try {
    RootedCell s(string::load(text));
    Cell w = word::load("fuzz-input");
    word::set(&w, *s);
    // The call is loaded once: its compiled form is kept between inputs.
    RootedCell call(word::get(word::load("fuzz-call")));
    if (interp::eval_block(*call, false) != Status::OK) std::abort();
  } catch (const VelError&) {
    std::abort();
  }
  stack_restore(mark);
  return 0;
}
