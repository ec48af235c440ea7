/*
 * Interns every entry of VEL_RUNTIME_WORDS into g_runtime_words, indexed by SymId. W entries get a
 * global-context slot at once, and S entries get one on their first runtime_word call. sym and
 * sym_exact read this table, so init_runtime_words must run before them. The file also walks the
 * system object by a SymId path, matches words against SymId lists, and makes datatype name words
 * once they are collector roots.
 */
#include "datatypes/core_words.h"

#include "families.h"
#include "datatypes/context.h"
#include "datatypes/registry.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "roots.h"

namespace vel {

RuntimeSymbol g_runtime_words[size_t(SymId::COUNT)];

namespace {

enum Kind : uint8_t { S, W };

struct Entry {
  const char* text;
  Kind kind;
};

// Expands the list in SymId order, so kEntries[i] describes SymId i; the static_assert keeps the
// two counts equal.
constexpr Entry kEntries[] = {
#define VEL_X(cname, text, kind) {text, kind},
    VEL_RUNTIME_WORDS(VEL_X)
#undef VEL_X
};
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == size_t(SymId::COUNT));

}  // namespace

void init_runtime_words() {
  for (size_t i = 0; i < size_t(SymId::COUNT); i++) {
    uint32_t id = symbol::make(kEntries[i].text);
    int32_t index = -1;
    if (kEntries[i].kind == W) index = context::add_global_word(id, true, true).i3();
    g_runtime_words[i] = RuntimeSymbol{id, symbol::resolve(id), index};
  }
}

may_gc Cell runtime_word(SymId s) {
  RuntimeSymbol& r = g_runtime_words[size_t(s)];
  // An S entry gets its slot on the first call and keeps it in the table, so later calls reuse it.
  if (r.index < 0) r.index = context::add_global_word(r.exact, true, true).i3();
  return word::make(TYPE_WORD, context::g_global, r.exact, r.index);
}

Cell refinement_cell(SymId s) { return word::make(TYPE_REFINEMENT, 0, sym_exact(s), -1); }

const Cell* system_field(SymId a, SymId b, SymId c) {
  if (!context::g_global) return nullptr;
  const Cell* v = context::word_value_cell(context::g_global, sym(SymId::SYSTEM));
  // COUNT ends the path early: system_field(LOCALE, MONTHS) looks up system/locale/months.
  for (SymId s : {a, b, c}) {
    if (s == SymId::COUNT) break;
    if (!v || !v->is(TYPE_OBJECT)) return nullptr;
    v = context::word_value_cell(v->w1, sym(s));
  }
  return v;
}

void register_datatype_word_roots() {
  for (int32_t t = 1; t <= g_last_type_id; t++) {
    if (!g_types[t].registered) continue;
    g_types[t].name_word = none_cell();
    register_root("datatype name word", &g_types[t].name_word, 1);
  }
}

void make_datatype_words() {
  for (int32_t t = 1; t <= g_last_type_id; t++)
    if (g_types[t].registered) g_types[t].name_word = word::load(g_types[t].name);
}

int32_t word_position(const Cell& word, const SymId* words, size_t count) {
  if (!is_arg_word(word.type())) return -1;
  uint32_t s = symbol::resolve(word.w2);
  for (size_t i = 0; i < count; i++)
    if (sym(words[i]) == s) return int32_t(i);
  return -1;
}

}  // namespace vel
