// ref!: a string! written after "@" (@name). It cannot be appended to, put
// into or walked by a path; everything else is string!'s.
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/strout.h"
#include "roots.h"

namespace vel {

namespace {

may_gc int32_t ref_mold(Cell value, NodeId out, uint32_t, const Cell*, int32_t part, int32_t) {
  RootedNode keep(out);
  append_char(out, '@');
  return string::form(value, out, nullptr, part - 1);
}

}  // namespace

void register_type_REF() {
  // A ref! takes no path and is not appended to.
  TypeBuilder(TYPE_REF)
      .inherit_velbin()
      .inherit(kFromString)
      .inherit(ACT_REFLECT)
      .unsupported(ACT_APPEND)
      .unsupported(ACT_EVAL_PATH)
      .mold(ref_mold)
      .done();
}

}  // namespace vel
