// libFuzzer target: random text through to or make of the scalar types
// read from text (integer, float, percent, money, date, time, pair,
// tuple), as a string of one-byte or of wider characters (the first byte
// chooses). A text converts or raises a script, syntax or math error; a
// crash, another error or a stack left behind is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "action_frames.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "errors.h"
#include "fuzz_gc.h"
#include "roots.h"
#include "stack.h"
#include "startup/runtime_init.h"

namespace {

using namespace vel;

constexpr TypeId kTargets[] = {TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT, TYPE_MONEY,
                               TYPE_DATE,    TYPE_TIME,  TYPE_PAIR,    TYPE_TUPLE};

void convert(const Cell& text, bool make) {
  RootedCell t(text);
  for (TypeId target : kTargets) {
    {
      StackMark mark = stack_save();
      try {
        if (make)
          (void)call_action(act::make::SHAPE, {{act::make::TYPE, datatype_cell(target)}, {act::make::SPEC, *t}});
        else
          (void)call_action(act::to::SHAPE, {{act::to::TYPE, datatype_cell(target)}, {act::to::SPEC, *t}});
      } catch (const VelError& e) {
        ErrType k = error_type_of(e.id);
        if (k != ErrType::SCRIPT && k != ErrType::SYNTAX && k != ErrType::MATH) std::abort();
      }
      stack_restore(mark);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vel::runtime_init_for_tests();
  fuzz_gc::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256) return 0;
  fuzz_gc::Input run;
  const bool make = data[0] & 1, wide = data[0] & 2;
  // Each byte a character; with `wide` a euro sign in front makes the
  // string take wider units.
  std::string text = wide ? "\xE2\x82\xAC" : "";
  for (size_t i = 1; i < size; i++) {
    uint8_t c = data[i];
    if (c < 0x80) {
      text += char(c);
    } else {
      text += char(0xC0 | (c >> 6));
      text += char(0x80 | (c & 0x3F));
    }
  }
  convert(string::load(text), make);
  return 0;
}
