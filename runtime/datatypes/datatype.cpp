// datatype!: a type as a value. It forms as the type's name without the
// "!", molds with it, and equals only the same type.
#include <string_view>

#include "datatypes/registry.h"
#include "datatypes/strout.h"
#include "datatypes/velbin_record.h"

namespace vel {

namespace {

int32_t datatype_form(Cell value, NodeId out, const Cell*, int32_t part) {
  // A type id at or past TYPE_COUNT reads entry 0; an entry with no name writes nothing and leaves
  // part unchanged.
  const TypeEntry& e = g_types[value.w1 < TYPE_COUNT ? value.w1 : 0];
  if (!e.name) return part;
  append_latin1(out, std::string_view(e.name, size_t(e.name_len)));
  return part - e.name_len;
}

int32_t datatype_mold(Cell value, NodeId out, uint32_t flags, const Cell*, int32_t part, int32_t) {
  const TypeEntry& e = g_types[value.w1 < TYPE_COUNT ? value.w1 : 0];
  if (!e.name) return part;
  bool all = flags & MOLD_ALL;
  if (all) append_latin1(out, "#(");
  // The name text holds a "!" just past name_len characters; form stops before it, and mold takes
  // one character more.
  append_latin1(out, std::string_view(e.name, size_t(e.name_len) + 1));
  if (all) append_latin1(out, ")");
  // part is the remaining length budget: the name plus "!", and three more for "#(" and ")" under
  // MOLD_ALL.
  return part - (e.name_len + 1) - (all ? 3 : 0);
}

int32_t datatype_compare(const Cell* a, const Cell* b, int op) {
  switch (op) {
    case CMP_EQUAL:
    case CMP_NOT_EQUAL:
    case CMP_STRICT_EQUAL:
    case CMP_SAME:
    case CMP_FIND:
      // Every equality-like op gives 0 for the same type id and 1 otherwise; ordering ops get
      // CMP_INCOMPARABLE.
      return (b->is(TYPE_DATATYPE) && b->w1 == a->w1) ? 0 : 1;
    default:
      return CMP_INCOMPARABLE;
  }
}

}  // namespace

namespace {

// VELBIN: the type id.
void datatype_write_record(velbin::Writer& w, const Cell& c) {
  w.head(c);
  w.count(c.w1);
}

may_gc void datatype_read_record(velbin::Reader& r, NodeId into, const velbin::RecordHead& h) {
  // The type id is read back within 1..TYPE_LAST_BUILTIN.
  r.append(into, datatype_cell(TypeId(r.count_in(1, TYPE_LAST_BUILTIN))), h.new_line);
}

}  // namespace

void register_type_DATATYPE() {
  TypeBuilder(TYPE_DATATYPE)
      .velbin(datatype_write_record, datatype_read_record)
      .form(datatype_form)
      .mold(datatype_mold)
      .compare(datatype_compare)
      .done();
}

}  // namespace vel
