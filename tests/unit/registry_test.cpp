/*
 * Checks the type registry: every built-in type is registered with its name, a full action table
 * and form, mold and compare entries; a datatype! value forms, molds and compares in a fixed way;
 * and TypeBuilder fills each slot as the type's own, inherited from the parent, or unsupported.
 * The two helpers render a cell into a fresh string through form_value or mold_value and return
 * its text. The builder test overwrites paren!'s global entry, so it copies the entry first and
 * writes it back at the end.
 */
#include <gtest/gtest.h>

#include "datatypes/registry.h"
#include "datatypes/strout.h"
#include "error_of.h"
#include "errors.h"

using namespace vel;

namespace {

std::string formed(Cell v) {
  NodeId out = make_string(16);
  form_value(v, out);
  return string_text(out);
}

std::string molded(Cell v, uint32_t flags = 0) {
  NodeId out = make_string(16);
  mold_value(v, out, flags);
  return string_text(out);
}

Cell dt(TypeId t) { return make_cell(TYPE_DATATYPE, t); }

}  // namespace

TEST(Registry, EveryTypeIsRegisteredWithItsName) {
  EXPECT_EQ(g_last_type_id, TYPE_LAST_BUILTIN);
  for (int t = 1; t <= TYPE_LAST_BUILTIN; t++) {
    ASSERT_TRUE(g_types[t].registered) << t;
    // The stored name_len is one less than the length of the name string.
    EXPECT_EQ(g_types[t].name_len + 1, int32_t(std::strlen(g_types[t].name)));
    for (int a = 1; a <= ACTION_COUNT; a++) EXPECT_NE(g_types[t].actions[a], nullptr) << t << " " << a;
    EXPECT_NE(g_types[t].form, nullptr);
    EXPECT_NE(g_types[t].mold, nullptr);
    EXPECT_NE(g_types[t].compare, nullptr);
  }
  EXPECT_STREQ(type_name(TYPE_POINT2D), "point2D!");
  EXPECT_EQ(g_types[TYPE_PAREN].parent, TYPE_BLOCK);
}

TEST(Registry, DatatypeFormMoldCompare) {
  EXPECT_EQ(formed(dt(TYPE_INTEGER)), "integer");
  EXPECT_EQ(molded(dt(TYPE_INTEGER)), "integer!");
  EXPECT_EQ(molded(dt(TYPE_INTEGER), MOLD_ALL), "#(integer!)");
  NodeId out = make_string(4);
  // mold_value takes a budget and returns what is left: block! molded with MOLD_ALL is
  // "#(block!)", 6 characters for "block!" and 3 for "#(" and ")", so 100 becomes 91.
  EXPECT_EQ(mold_value(dt(TYPE_BLOCK), out, MOLD_ALL, nullptr, 100), 100 - 6 - 3);

  Cell i = dt(TYPE_INTEGER), f = dt(TYPE_FLOAT), one = make_cell(TYPE_INTEGER, 0, 1);
  EXPECT_EQ(compare_cells(&i, &i, CMP_EQUAL), 0);
  EXPECT_NE(compare_cells(&i, &f, CMP_EQUAL), 0);
  EXPECT_NE(compare_cells(&i, &one, CMP_EQUAL), 0);
  // Datatypes have no order, so both ordering and sorting give CMP_INCOMPARABLE, even for a value
  // against itself.
  EXPECT_EQ(compare_cells(&i, &f, CMP_LESSER), CMP_INCOMPARABLE);
  EXPECT_EQ(compare_cells(&i, &i, CMP_SORT), CMP_INCOMPARABLE);
}

TEST(Registry, UnsupportedActionsRaiseExpectArg) {
  Cell base[2] = {dt(TYPE_INTEGER), dt(TYPE_FLOAT)};
  // The datatype's append slot holds the unsupported entry, which raises EXPECT_ARG; the builder
  // test uses this same pointer to recognise unsupported slots.
  EXPECT_EQ(error_of([&] { (void)g_types[TYPE_DATATYPE].actions[ACT_APPEND](base); }), ErrId::EXPECT_ARG);
}

// What done() makes of each slot from what the builder was told last of
// it: the type's own entry, its parent's, or unsupported; inherit_rest
// takes the parent's for every slot not the type's own. paren! (parent
// block!) is registered again here, then put back as it was.
TEST(Registry, BuilderSlotsAreOwnInheritedOrUnsupported) {
  const TypeEntry saved = g_types[TYPE_PAREN];
  const TypeEntry& parent = g_types[TYPE_BLOCK];
  const ActionFn unsupported = g_types[TYPE_DATATYPE].actions[ACT_APPEND];
  const ActionFn own = [](Cell*) { return Status::OK; };
  const MoldFn own_mold = [](Cell, NodeId, uint32_t, const Cell*, int32_t, int32_t) { return int32_t(0); };
  // Block!'s insert must differ from the unsupported entry, or inherited and unsupported slots
  // could not be told apart.
  ASSERT_NE(parent.actions[ACT_INSERT], unsupported);

  TypeBuilder(TYPE_PAREN)
      .action(ACT_APPEND, own)
      .inherit(ACT_INSERT)
      .action(ACT_FIND, own)
      .unsupported(ACT_FIND)
      .action(ACT_SELECT, own)
      .inherit(ACT_SELECT)
      .inherit(ACT_TAKE)
      .action(ACT_TAKE, own)
      .inherit(ACT_COMPARE)
      .mold(own_mold)
      .done();
  TypeEntry e = g_types[TYPE_PAREN];
  struct Case {
    ActionId action;
    ActionFn expected;
  };
  const Case cases[] = {
      {ACT_APPEND, own},
      {ACT_INSERT, parent.actions[ACT_INSERT]},
      {ACT_FIND, unsupported},
      {ACT_SELECT, parent.actions[ACT_SELECT]},
      {ACT_TAKE, own},
      {ACT_REVERSE, unsupported},
      {ACT_FORM, parent.actions[ACT_FORM]},  // the typed slots' generic entries
      {ACT_MOLD, parent.actions[ACT_MOLD]},
  };
  // The last call about a slot wins: FIND ends unsupported, SELECT inherited, TAKE own, and
  // REVERSE, never named, unsupported.
  for (const Case& c : cases) EXPECT_EQ(e.actions[c.action], c.expected) << int(c.action);
  EXPECT_EQ(e.mold, own_mold);
  EXPECT_EQ(e.compare, parent.compare);
  // Without inherit_rest, form and eval_path, never named, do not take the parent's entries.
  EXPECT_NE(e.form, parent.form);
  EXPECT_NE(e.eval_path, parent.eval_path);

  TypeBuilder(TYPE_PAREN).inherit_rest().action(ACT_APPEND, own).unsupported(ACT_FIND).done();
  e = g_types[TYPE_PAREN];
  for (int a = 1; a <= ACTION_COUNT; a++)
    EXPECT_EQ(e.actions[a], a == ACT_APPEND ? own : parent.actions[a]) << a;
  EXPECT_EQ(e.form, parent.form);
  EXPECT_EQ(e.mold, parent.mold);
  EXPECT_EQ(e.eval_path, parent.eval_path);
  g_types[TYPE_PAREN] = saved;
}
