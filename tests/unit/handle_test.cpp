// handle!: scripts cannot make one, so its text, comparison and the actions
// it lacks are checked from the makers the GUI backend uses.
#include <gtest/gtest.h>

#include <vector>

#include "datatypes/handle.h"
#include "action_frames.h"
#include "datatypes/block.h"
#include "datatypes/logic.h"
#include "collector.h"
#include "gc_scope.h"
#include "io/velbin.h"
#include "roots.h"
#include "scalar_test_util.h"

using namespace vel;
using namespace vel::scalartest;

namespace {

TEST(Handle, FormAndMoldByKind) {
  struct Case {
    uint64_t handle;
    HandleKind kind;
    const char* formed;
    const char* molded_all;
  } cases[] = {
      {0x1A2B, HANDLE_WINDOW, "00001A2Bh", "#[handle! 00001A2Bh window]"},
      {0, HANDLE_NULL, "00000000h", "#[handle! 00000000h]"},
      {0xFFFFFFFF, HANDLE_FD, "FFFFFFFFh", "#[handle! FFFFFFFFh fd]"},
      {0xABCDEF, HANDLE_MONITOR, "00ABCDEFh", "#[handle! 00ABCDEFh monitor]"},
      {0x12, HANDLE_FONT, "00000012h", "#[handle! 00000012h font]"},
      // A 64-bit text layout pointer keeps all its digits.
      {0x00007FF612345678, HANDLE_RICH_TEXT, "00007FF612345678h", "#[handle! 00007FF612345678h rich-text]"},
  };
  for (const Case& k : cases) {
    Cell h = handle_cell(k.handle, k.kind);
    EXPECT_EQ(formed(h), k.formed);
    EXPECT_EQ(molded(h), "handle!");
    EXPECT_EQ(molded(h, MOLD_ALL), k.molded_all);
  }
  NodeId out = make_string(16);
  EXPECT_EQ(form_value(handle_cell(1, HANDLE_WINDOW), out, nullptr, 20), 11);
}

TEST(Handle, ComparesTheHandlesNotTheKinds) {
  Cell a = handle_cell(0x1A2B, HANDLE_WINDOW), b = handle_cell(0x1A2B, HANDLE_FONT);
  EXPECT_TRUE(compare_values(&a, &b, CMP_EQUAL));
  Cell big = handle_cell(0x100000000ull, HANDLE_RICH_TEXT);
  EXPECT_FALSE(compare_values(&a, &big, CMP_EQUAL));  // equal in their low 32 bits only
  Cell zero = handle_cell(0, HANDLE_NULL);
  EXPECT_TRUE(compare_values(&zero, &a, CMP_LESSER));
  Cell i = integer_cell(0x1A2B);
  EXPECT_FALSE(compare_values(&a, &i, CMP_EQUAL));
}

TEST(Handle, NoMakeNoToNoOtherActionNoCodec) {
  Cell h = handle_cell(5, HANDLE_WINDOW);
  EXPECT_EQ(action_error(act::make::SHAPE, {DT(TYPE_HANDLE), I(1)}), ErrId::EXPECT_ARG);
  EXPECT_EQ(action_error(act::to::SHAPE, {DT(TYPE_HANDLE), I(1)}), ErrId::EXPECT_ARG);
  EXPECT_EQ(action_error(act::add::SHAPE, {h, I(1)}), ErrId::EXPECT_ARG);
  EXPECT_EQ(action_error(act::negate::SHAPE, {h}), ErrId::EXPECT_ARG);
  RootedCell holder(BLOCK({h}));
  EXPECT_EQ(error_of([&] { (void)velbin::encode(*holder, true); }), ErrId::NO_CODEC);
}

// A handle held in the external-resource table: kept while a value holds
// it, released by the collector once none does; a value left holding a
// freed record, or one given to another handle since, answers 0. A plain
// handle whose high word happens to be a record's index keeps nothing.
std::vector<ExternalHandle> g_released;
void note_release(ExternalHandle h) { g_released.push_back(h); }

TEST(Handle, ExternalHandlesLiveAsLongAsAValueHoldsThem) {
  static int cls = g_externals.register_class("handle-test", note_release);
  CollectingScope gc;
  collector_run();
  g_released.clear();
  RootedCell held(block::make_at(2));
  Cell h = external_handle_cell(0x7F0012340ull, HANDLE_FONT, cls);
  block::rs_append(held->node(), h);
  EXPECT_EQ(handle_value(h), 0x7F0012340ull);
  EXPECT_EQ(g_externals.class_of(handle_record(h)), cls);
  // Equal to a plain handle of the same value; the kind and the record
  // are not part of it.
  Cell plain = handle_cell(0x7F0012340ull, HANDLE_WINDOW);
  EXPECT_TRUE(compare_values(&h, &plain, CMP_EQUAL));

  // A plain handle whose high word is that record's index keeps nothing.
  Cell unheld = external_handle_cell(0x9900, HANDLE_FONT, cls);
  RootedCell other(block::make_at(1));
  block::rs_append(other->node(), handle_cell(uint64_t(uint32_t(handle_record(unheld))) << 32, HANDLE_WINDOW));
  collector_run();
  EXPECT_EQ(g_released, std::vector<ExternalHandle>{0x9900});
  EXPECT_EQ(handle_value(unheld), 0u);  // its record is gone
  EXPECT_EQ(handle_value(*block::rs_abs_at(*held, 0)), 0x7F0012340ull);  // still held

  // Freed by its owner, and the record given to another handle: the old
  // value answers 0, never the new handle.
  int32_t record = handle_record(h);
  ASSERT_TRUE(g_externals.remove(record, true));
  Cell reused = external_handle_cell(0x5555, HANDLE_FONT, cls);
  RootedCell keep(block::make_at(1));
  block::rs_append(keep->node(), reused);
  EXPECT_EQ(handle_record(reused), record);
  EXPECT_EQ(handle_value(*block::rs_abs_at(*held, 0)), 0u);
  EXPECT_EQ(handle_value(reused), 0x5555u);
  // The stale value still marks the record it names (it cannot tell), so
  // the new handle goes once neither value is held.
  block::rs_clear(*keep);
  collector_run();
  EXPECT_EQ(g_released, (std::vector<ExternalHandle>{0x9900, 0x7F0012340ull}));
  block::rs_clear(*held);
  // A copy the comparison left above the argument stack's top may hold it
  // through one collection; by the second nothing does.
  collector_run();
  collector_run();
  EXPECT_EQ(g_released, (std::vector<ExternalHandle>{0x9900, 0x7F0012340ull, 0x5555}));
}

}  // namespace
