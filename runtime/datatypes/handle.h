// handle!: an operating-system handle (a window, a font, a monitor, a text
// layout, a file descriptor) that the GUI backend hands to Vel code and
// takes back. Scripts can hold, compare, form and mold one, never make it.
//
// Cell: data word 1 the kind; words 2-3 the handle, 64 bits, because a
// rich-text handle is a COM pointer and truncating it to 32 bits would
// crash the call that takes it back. A handle held in the external-resource
// table (header bit 12) keeps its record in word 3 and the handle's low 32
// bits in word 2: the collector keeps the record while a value holds it,
// and releases the handle once none does.
#pragma once
#include <cstdint>

#include "cell.h"
#include "externals.h"
#include "stack.h"
#include "memory.h"

namespace vel {

enum HandleKind : uint32_t {
  HANDLE_NULL = 0,
  HANDLE_FD = 1,
  HANDLE_MONITOR = 2,
  HANDLE_WINDOW = 3,
  HANDLE_FONT = 4,
  HANDLE_RICH_TEXT = 5,
};

constexpr uint32_t CELL_HANDLE_EXTERNAL = 1u << 12;

inline Cell handle_cell(uint64_t handle, HandleKind kind) {
  Cell c = make_cell(TYPE_HANDLE, kind);
  c.set_u64(handle);
  return c;
}
// A handle stored in the external-resource table under the class; its
// value is the record's handle.
inline Cell external_handle_cell(uint64_t handle, HandleKind kind, int class_id) {
  Cell c = make_cell(TYPE_HANDLE, kind, uint32_t(handle), uint32_t(g_externals.store(ExternalHandle(handle), class_id)));
  c.header |= CELL_HANDLE_EXTERNAL;
  return c;
}
// The record of a handle held in the table, or -1.
inline int32_t handle_record(const Cell& c) { return c.header & CELL_HANDLE_EXTERNAL ? int32_t(c.w3) : -1; }
// A record released, or since given to another handle, answers 0: a value
// left holding it never reaches a handle that is not its own.
inline uint64_t handle_value(const Cell& c) {
  if (!(c.header & CELL_HANDLE_EXTERNAL)) return c.u64();
  ExternalHandle h = g_externals.handle(int32_t(c.w3));
  return uint32_t(h) == c.w2 ? uint64_t(h) : 0;
}
inline HandleKind handle_kind(const Cell& c) { return HandleKind(c.w1); }

// The kind's name ("window"), or null for a kind without one.
const char* handle_kind_name(HandleKind kind);

}  // namespace vel
