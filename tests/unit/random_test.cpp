// The random generator (exact seeded sequences, uniform integers, float
// scaling, the secure source) and the random action of logic!, integer!,
// char!, float! and the series types.
//
// The expected sequences come from a separate model of the generator
// written from its description, not from this implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "random.h"
#include "action_frames.h"
#include "scalar_test_util.h"

using namespace vel;
using namespace vel::scalartest;

namespace {

// random's frame: [value /seed /secure /only].
Cell rnd(Cell v, bool seed = false, bool secure = false, bool only = false) {
  return run_action(act::random::SHAPE, {v, L(seed), L(secure), L(only)});
}

std::vector<int32_t> raw(int n) {
  std::vector<int32_t> out;
  for (int i = 0; i < n; i++) out.push_back(random::next());
  return out;
}

std::vector<int32_t> ints_of_block(const Cell& b) {
  std::vector<int32_t> out;
  Buffer* buf = node_buffer(b.node());
  for (uint32_t i = 0; i < buf->length(); i++) out.push_back(buf->cells()[i].i2());
  return out;
}

Cell int_block(int32_t from, int32_t to) {
  NodeId n = alloc_cells(uint32_t(to - from + 1));
  for (int32_t v = from; v <= to; v++) *alloc_tail(n) = I(v);
  return series_cell(TYPE_BLOCK, n);
}

}  // namespace

TEST(Random, StartUpSeedAfterAnyUse) {
  // The start-up state is built into the program: init gives its sequence
  // again whatever ran before, a regeneration, another seed or the same.
  const std::vector<int32_t> first{1573102752, 2054623780, 1026451266, 162962650, 2096484112};
  struct Case {
    const char* what;
    void (*before)();
  } cases[] = {
      {"draws within the first state", [] { (void)raw(7); }},
      {"a regeneration", [] { (void)raw(700); }},
      {"another seed", [] { random::seed(12345); }},
      {"another seed, drawn past a regeneration", [] {
         random::seed(-7);
         (void)raw(1300);
       }},
      {"the start-up seed given", [] { random::seed(random::STARTUP_SEED); }},
      {"the start-up seed, then a regeneration", [] {
         random::seed(random::STARTUP_SEED);
         (void)raw(625);
       }},
  };
  for (const Case& c : cases) {
    random::init();
    c.before();
    random::init();
    EXPECT_EQ(raw(5), first) << c.what;
  }
}

TEST(Random, GeneratorSequences) {
  // Start-up seed: the first output is the seed word itself tempered, and
  // the 625th is the first after a regeneration of the state.
  random::init();
  EXPECT_EQ(raw(5), (std::vector<int32_t>{1573102752, 2054623780, 1026451266, 162962650, 2096484112}));
  random::init();
  (void)raw(622);
  EXPECT_EQ(raw(6), (std::vector<int32_t>{1322292666, 779737127, 299300835, 1547650282, 584073194, 393202974}));

  random::seed(1);
  EXPECT_EQ(raw(5), (std::vector<int32_t>{4194449, 1284266036, 226251983, 714404583, 850230422}));
  // A negative seed exercises the sign-copying shifts of the seeding.
  random::seed(-5);
  EXPECT_EQ(raw(3), (std::vector<int32_t>{16908868, 660066555, 653179375}));

  // Every output is non-negative, across several regenerations.
  random::seed(INT_MIN);
  for (int i = 0; i < 5000; i++) ASSERT_GE(random::next(), 0) << i;
}

TEST(Random, IntUniform) {
  random::seed(1);
  EXPECT_EQ(random::int_uniform(100, false), 50);
  EXPECT_EQ(random::int_uniform(100, false), 37);
  EXPECT_EQ(random::int_uniform(100, false), 84);
  random::seed(1);
  EXPECT_EQ(random::int_uniform(-100, false), -50);
  random::seed(1);
  EXPECT_EQ(random::int_uniform(INT_MIN, false), ~4194449);

  for (int i = 0; i < 200; i++) {
    EXPECT_EQ(random::int_uniform(1, false), 1);
    EXPECT_EQ(random::int_uniform(0, false), 0);
    int32_t m3 = random::int_uniform(-3, false);
    EXPECT_TRUE(m3 >= -3 && m3 <= -1) << m3;
    int32_t big = random::int_uniform(INT_MAX, false);
    EXPECT_TRUE(big >= 1) << big;
    EXPECT_LT(random::int_uniform(INT_MIN, false), 0);
    int32_t s = random::int_uniform(6, true);
    EXPECT_TRUE(s >= 1 && s <= 6) << s;
    EXPECT_GE(random::secure_next(), 0);
  }
}

TEST(Random, FloatUnit) {
  random::seed(1);
  EXPECT_EQ(random::float_random_unit(10.0, false), 0.01953192521796186);
  EXPECT_EQ(random::float_random_unit(10.0, false), 5.980329758478482);
  for (int i = 0; i < 200; i++) {
    double d = random::float_random_unit(-2.5, true);
    EXPECT_TRUE(d <= 0.0 && d > -2.5) << d;
  }
}

TEST(Random, IntegerAndCharAction) {
  Cell r = rnd(I(1), true);
  EXPECT_TRUE(r.is(TYPE_UNSET));
  const int32_t expected[] = {50, 37, 84};
  for (int32_t e : expected) {
    r = rnd(I(100));
    ASSERT_TRUE(r.is(TYPE_INTEGER));
    EXPECT_EQ(r.i2(), e);
  }
  (void)rnd(I(2), true);
  EXPECT_EQ(rnd(I(100)).i2(), 3);

  // Seeding again repeats the sequence.
  std::vector<int32_t> first, again;
  (void)rnd(I(12345), true);
  for (int i = 0; i < 10; i++) first.push_back(rnd(I(1000)).i2());
  (void)rnd(I(12345), true);
  for (int i = 0; i < 10; i++) again.push_back(rnd(I(1000)).i2());
  EXPECT_EQ(first, again);

  // char! keeps its type and draws 1..code point; a char seeds with its code.
  (void)rnd(C('d'), true);
  EXPECT_EQ(rnd(I(100)).i2(), 49);  // as after a seed of 100
  (void)rnd(I(1), true);
  Cell c = rnd(C('d'));
  EXPECT_TRUE(c.is(TYPE_CHAR));
  EXPECT_EQ(c.w2, 50u);
  EXPECT_EQ(rnd(C(0)).w2, 0u);

  for (int i = 0; i < 100; i++) {
    int32_t v = rnd(I(-3), false, true).i2();
    EXPECT_TRUE(v >= -3 && v <= -1) << v;
  }
}

TEST(Random, LogicAndFloatAction) {
  // One draw each: true above 0x3FFFFFFF.
  (void)rnd(I(1), true);
  std::vector<bool> got;
  for (int i = 0; i < 5; i++) got.push_back(logic_get(rnd(L(false))));
  EXPECT_EQ(got, (std::vector<bool>{false, true, false, false, false}));
  // true seeds with 1.
  EXPECT_TRUE(rnd(L(true), true).is(TYPE_UNSET));
  EXPECT_EQ(random::next(), 4194449);
  bool seen[2] = {};
  for (int i = 0; i < 200; i++) seen[logic_get(rnd(L(true), false, true))] = true;
  EXPECT_TRUE(seen[0] && seen[1]);

  // A float seeds with the XOR of its halves: 1.5 is 0x3FF80000 ^ 0.
  EXPECT_TRUE(rnd(F(1.5), true).is(TYPE_UNSET));
  EXPECT_EQ(rnd(I(100)).i2(), 21);
  EXPECT_EQ(rnd(I(100)).i2(), 80);
  (void)rnd(I(1), true);
  Cell f = rnd(F(10.0));
  ASSERT_TRUE(f.is(TYPE_FLOAT));
  EXPECT_EQ(molded(f), "0.01953192521796186");
  EXPECT_EQ(molded(rnd(F(0.0))), "0.0");
  EXPECT_TRUE(rnd(P(0.5)).is(TYPE_PERCENT));
}

TEST(Random, SeriesSeed) {
  // Seeding from a series hashes its bytes from the position with a fixed
  // seed: the same text seeds the same sequence in every run.
  EXPECT_TRUE(rnd(S("abc"), true).is(TYPE_UNSET));
  std::vector<int32_t> a = {rnd(I(100)).i2(), rnd(I(100)).i2(), rnd(I(100)).i2()};
  EXPECT_EQ(a, (std::vector<int32_t>{15, 47, 92}));
  (void)rnd(S("xyzabc", 3), true);
  EXPECT_EQ(rnd(I(100)).i2(), 15);
  (void)rnd(S("abd"), true);
  EXPECT_EQ(rnd(I(100)).i2(), 7);
  // Wide characters hash as stored: "abc" in a 2-byte string seeds apart.
  Cell ucs2 = S({'a', 'b', 'c', 0x20AC});
  node_buffer(ucs2.node())->tail -= 2;  // drop the euro sign, keep the unit
  (void)rnd(ucs2, true);
  EXPECT_EQ(rnd(I(100)).i2(), 96);
}

TEST(Random, ShuffleSeeded) {
  (void)rnd(I(1), true);
  Cell b = rnd(int_block(1, 10));
  ASSERT_TRUE(b.is(TYPE_BLOCK));
  EXPECT_EQ(ints_of_block(b), (std::vector<int32_t>{10, 4, 1, 8, 7, 2, 6, 9, 5, 3}));

  (void)rnd(I(1), true);
  EXPECT_EQ(formed(rnd(S("abcdef"))), "fcadeb");

  // From a position: the elements before it stay, the result keeps it.
  (void)rnd(I(1), true);
  Cell from = int_block(0, 10);
  from.w1 = 1;
  Cell r = rnd(from);
  EXPECT_EQ(r.index(), 1);
  EXPECT_EQ(ints_of_block(r), (std::vector<int32_t>{0, 10, 4, 1, 8, 7, 2, 6, 9, 5, 3}));
}

TEST(Random, ShuffleIsPermutation) {
  random::seed(7);
  Cell b = int_block(1, 1000);
  std::vector<int32_t> before = ints_of_block(b);
  (void)rnd(b);
  std::vector<int32_t> after = ints_of_block(b);
  EXPECT_NE(after, before);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);

  // Characters of every width, and bytes; the secure source too.
  Cell wide = S({'a', 0xE9, 0x20AC, 0x1F600, 'z'});
  (void)rnd(wide, false, true);
  std::string text = formed(wide), sorted_text = text;
  std::sort(sorted_text.begin(), sorted_text.end());
  std::string expected = formed(S({'a', 0xE9, 0x20AC, 0x1F600, 'z'}));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_text, expected);
  Cell bin = BIN({1, 2, 3, 4, 5, 6, 7, 8});
  (void)rnd(bin);
  Buffer* bb = node_buffer(bin.node());
  std::vector<uint8_t> bytes(bb->head_ptr(), bb->head_ptr() + bb->length());
  std::sort(bytes.begin(), bytes.end());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  // Empty and past-the-tail series are left alone.
  EXPECT_EQ(molded(rnd(BLOCK({}))), "[]");
  Cell past = BLOCK({I(1)});
  past.w1 = 5;
  EXPECT_EQ(rnd(past).index(), 1);
}

TEST(Random, Only) {
  EXPECT_TRUE(rnd(BLOCK({}), false, false, true).is(TYPE_NONE));
  EXPECT_TRUE(rnd(S(""), false, false, true).is(TYPE_NONE));

  (void)rnd(I(1), true);
  Cell b = BLOCK({I(10), I(20), I(30), I(40), I(50)});
  std::vector<int32_t> picks;
  for (int i = 0; i < 4; i++) picks.push_back(rnd(b, false, false, true).i2());
  EXPECT_EQ(picks, (std::vector<int32_t>{50, 20, 40, 40}));
  EXPECT_EQ(molded(b), "[10 20 30 40 50]");  // the series is not changed

  // Element values as pick makes them.
  Cell ch = rnd(S("q"), false, false, true);
  EXPECT_TRUE(ch.is(TYPE_CHAR));
  EXPECT_EQ(ch.w2, uint32_t('q'));
  EXPECT_TRUE(rnd(BIN({200}), false, false, true).is(TYPE_INTEGER));

  // Spread: each of four values about a quarter of the time.
  random::seed(99);
  int counts[4] = {};
  Cell four = BLOCK({I(0), I(1), I(2), I(3)});
  for (int i = 0; i < 4000; i++) counts[rnd(four, false, false, true).i2()]++;
  for (int n : counts) EXPECT_TRUE(n > 850 && n < 1150) << n;
}
