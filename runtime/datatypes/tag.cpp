// tag!: a string! written between angle brackets (<a href>); form and mold
// give the same text. Everything else is string!'s.
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/strout.h"
#include "roots.h"

namespace vel {

namespace {

// The /part budget counts each bracket.
may_gc int32_t tag_form(Cell value, NodeId out, const Cell*, int32_t part) {
  RootedNode keep(out);
  append_char(out, '<');
  int32_t left = string::form(value, out, nullptr, part - 1);
  append_char(out, '>');
  return left - 1;
}

may_gc int32_t tag_mold(Cell value, NodeId out, uint32_t, const Cell*, int32_t part, int32_t) {
  return tag_form(value, out, nullptr, part);
}

}  // namespace

void register_type_TAG() {
  TypeBuilder(TYPE_TAG).inherit_velbin().inherit(kFromString).inherit(ACT_REFLECT).form(tag_form).mold(tag_mold).done();
}

}  // namespace vel
