#include "startup/snapshot.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>
#include <type_traits>

#include "collector.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core_words.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "eval.h"
#include "fatal.h"
#include "evaluator/compiled.h"
#include "evaluator/library_bodies.h"
#include "evaluator/script.h"
#include "externals.h"
#include "hashtable.h"
#include "image_bytes.h"
#include "io/simple_io.h"
#include "memory.h"
#include "natives_table.h"
#include "platform/os.h"
#include "platform/platform.h"
#include "roots.h"
#include "startup/boot.h"
#include "startup/library.h"
#include "startup/runtime_init.h"
#include "startup/snapshot_data.h"
#include "startup/startup.h"
#include "valpool.h"

namespace vel::snapshot {

namespace {

constexpr char kMagic[8] = {'V', 'E', 'L', 'S', 'N', 'A', 'P', '1'};

// The start's own code as a block: the console's launch, loaded when the
// snapshot is written instead of read from text at every start. Unset in
// a start that evaluates the boot image.
enum StartCode { LAUNCH, START_CODE_COUNT };
constexpr const char* kStartCodeText[START_CODE_COUNT] = {"start-console"};
Cell g_start_code[START_CODE_COUNT] = {};
StaticRoot g_start_code_root("start-up: the code a start from the snapshot runs", g_start_code, START_CODE_COUNT);

may_gc Cell start_code_block(std::string_view text) {
  RootedCell block(load_text(text));
  node_buffer(block->node())->flags |= BUF_LIBRARY;
  series_changed(block->node());
  return *block;
}

// The command line's arguments as extract-boot-args (library/files.vel)
// takes them: between blanks (spaces, tabs) outside double quotes, an
// unbalanced quote running to the end; an argument's leading and trailing
// quote go, quotes inside stay. *second is where the blanks after the
// first argument end, the line's end when none follow it.
std::vector<std::string_view> command_arguments(std::string_view line, size_t* second) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string_view> out;
  *second = line.size();
  size_t i = 0, n = line.size();
  bool blanks_met = false;
  while (i < n) {
    if (blank(line[i])) {
      size_t j = i;
      while (j < n && blank(line[j])) j++;
      if (!blanks_met) *second = j;
      blanks_met = true;
      i = j;
      continue;
    }
    size_t j = i;
    while (j < n && !blank(line[j])) {
      if (line[j] == '"') {
        size_t q = line.find('"', j + 1);
        j = q == std::string_view::npos ? n : q + 1;
      } else {
        j++;
      }
    }
    std::string_view arg = line.substr(i, j - i);
    if (arg.front() == '"') arg.remove_prefix(1);
    if (!arg.empty() && arg.back() == '"') arg.remove_suffix(1);
    out.push_back(arg);
    i = j;
  }
  return out;
}

// The object system/<part>.
const Cell& system_part(SymId part) {
  const Cell* sys = context::word_value_cell(context::g_global, sym(SymId::SYSTEM));
  const Cell* at = sys && sys->is(TYPE_OBJECT) ? context::word_value_cell(sys->w1, sym(part)) : nullptr;
  if (!at || !at->is(TYPE_OBJECT)) startup_fault("*** Boot Error: the start-up snapshot has no system object");
  return *at;
}

// Stores value in the object's field name as the path's assignment does,
// but for on-change*.
may_gc void store_field(const Cell& object, std::string_view name, const Cell& value) {
  RootedCell o(object), v(value);
  int32_t i = context::find_word(o->w1, symbol::make(name));
  if (i < 0 || !context::value_at(o->w1, uint32_t(i)))
    startup_fault("*** Boot Error: the start-up snapshot's system object lacks a field");
  Cell w = *context::word_at(o->w1, uint32_t(i));
  w.w1 = o->w1;
  w.w3 = uint32_t(i);
  w.set_type(TYPE_WORD);
  object::set_field_unannounced(*o, w, i, *v);
}

// What the boot code takes from the process it runs in, taken again once
// the snapshot is in place, as the library's own steps take it:
//   system/script/args: <the command line>
//   extract-boot-args
//   system/options/path: get-current-dir
// The script object has no on-change*, and the options' one does nothing
// with boot and args and moves the process to a new path: here the folder
// it is in already.
may_gc void take_command_line() {
  std::string text = platform::command_line();
  size_t second = 0;
  std::vector<std::string_view> words = command_arguments(text, &second);
  RootedCell line(string::load(std::string_view(text).substr(second)));
  RootedCell args(block::make_at(8));
  RootedCell boot(none_cell());
  for (size_t k = 0; k < words.size(); k++) {
    RootedCell arg(string::load(words[k]));
    if (k == 0)
      *boot = *arg;
    else
      (void)block::rs_append(args->node(), *arg);
  }
  store_field(system_part(SymId::SCRIPT), "args", *line);
  RootedCell options(system_part(SymId::OPTIONS));
  store_field(*options, "boot", *boot);
  store_field(*options, "args", *args);
  RootedCell dir(simple_io::current_dir());
  store_field(*options, "path", *dir);
  // When the process could not say where it is, the path is the root, as
  // the handler would have made it.
  (void)platform::set_current_dir(simple_io::os_path(*dir));
}

// FNV-1a, 64 bits.
struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001b3ull;
  }
  // A whole number at once: the fingerprint takes some per node.
  template <class T>
  void word(T v) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
    h = (h ^ uint64_t(v)) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  // A text eight bytes at a time, then its length: the fingerprint takes
  // every root's tag.
  void text(std::string_view t) {
    size_t i = 0;
    for (; i + 8 <= t.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, t.data() + i, 8);
      word(w);
    }
    uint64_t last = 0;
    std::memcpy(&last, t.data() + i, t.size() - i);
    word(last);
    word(t.size());
  }
};

using image_bytes::put;
using image_bytes::Reader;

// The C++ tables that name things in the heap by symbol id and global
// index, which the start-up steps that make the heap's words fill and a
// start from the snapshot does not run: written with the heap, by size.
struct Carried {
  void* at;
  uint32_t bytes;
};

std::array<Carried, 3> carried() {
  std::span<uint8_t> bodies = interp::library_bodies_bytes();
  return {{{g_runtime_words, uint32_t(sizeof g_runtime_words)},
           {error::field_symbols(), uint32_t(error::FIELD_COUNT * sizeof(uint32_t))},
           {bodies.data(), uint32_t(bodies.size())}}};
}

// A registered root: where it is in this process and what names it (its
// tag, and its place among the roots of that tag). A cache's cells are
// not carried: a start forgets what the process's own hold.
struct RootAt {
  std::string_view tag;
  uint64_t key;  // the tag's first bytes, in the order of the tags
  uint8_t kind;  // 0 cells, 1 node, 2 table, 3 weak table, 4 cache
  uint32_t ordinal;
  uint32_t registered;  // its place in the order of registration
  void* at;
  uint32_t count;
  void (*forget)() = nullptr;
  size_t bytes() const { return kind == 0 ? size_t(count) * sizeof(Cell) : kind == 4 ? 0 : sizeof(NodeId); }
};

// The roots that outlive a start-up step: the registered ones and the
// value-slot pool, not the stacks and C++ temporaries (empty here). By tag,
// and those of one tag in the order they were registered (their ordinals):
// the order of registration at static initialisation is the link's, which
// differs between executables of the same runtime.
uint64_t key_of(std::string_view tag) {
  uint64_t first = 0;
  std::memcpy(&first, tag.data(), std::min<size_t>(tag.size(), 8));
  if constexpr (std::endian::native == std::endian::little) first = __builtin_bswap64(first);
  return first;
}

std::vector<RootAt> lasting_roots() {
  struct Collect final : RootVisitor {
    std::vector<RootAt> out;
    void add(const char* tag, uint8_t kind, void* at, size_t count, void (*forget)() = nullptr) {
      std::string_view t(tag);
      if (t == "argument stack" || t.starts_with("call frame") || t == "C++ temporary") return;
      out.push_back({t, key_of(t), kind, 0, uint32_t(out.size()), at, uint32_t(count), forget});
    }
    void cells(const char* tag, Cell* cells, size_t count) override { add(tag, 0, cells, count); }
    void node(const char* tag, NodeId* slot) override { add(tag, 1, slot, 1); }
    void table(const char* tag, NodeId* slot) override { add(tag, 2, slot, 1); }
    void weak_table(const char* tag, NodeId* slot) override { add(tag, 3, slot, 1); }
    void cache(const char* tag, Cell* cells, size_t count, void (*forget)()) override {
      add(tag, 4, cells, count, forget);
    }
  } c;
  c.out.reserve(128);
  visit_roots(c);
  // Every start sorts them: most tags differ in their first bytes, and
  // the many roots of one tag share its text; those of one tag keep the
  // order they were registered in.
  std::sort(c.out.begin(), c.out.end(), [](const RootAt& a, const RootAt& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.tag.data() != b.tag.data() && a.tag != b.tag) return a.tag < b.tag;
    return a.registered < b.registered;
  });
  for (size_t i = 1; i < c.out.size(); i++)
    if (c.out[i].key == c.out[i - 1].key && (c.out[i].tag.data() == c.out[i - 1].tag.data() || c.out[i].tag == c.out[i - 1].tag))
      c.out[i].ordinal = c.out[i - 1].ordinal + 1;
  return std::move(c.out);
}

// The argument caches of the callables a start may call, each built once
// here rather than at the first call of it in every start (which would
// also write, and so copy, a page of the heap mapped from the executable):
// those of the library's and the global context, and of the objects found
// from them (the console's, the system object's parts).
may_gc void build_library_caches() {
  std::vector<NodeId> contexts{library::context(), context::g_global};
  std::vector<bool> seen;
  for (size_t k = 0; k < contexts.size(); k++) {
    NodeId ctx = contexts[k];
    if (!ctx) continue;
    if (seen.size() <= ctx) seen.resize(size_t(ctx) + 1);
    if (seen[ctx]) continue;
    seen[ctx] = true;
    for (uint32_t i = 0, n = context::value_count(ctx); i < n; i++) {
      const Cell* v = context::value_at(ctx, i);
      if (!v) continue;
      if (v->is(TYPE_OBJECT)) contexts.push_back(v->w1);
      if (!is_callable(v->type())) continue;
      Cell fn = *v;
      (void)interp::arguments_cache(fn);
    }
  }
}

std::string cpp_source(const std::vector<uint8_t>& image) {
  Digest d;
  d.bytes(image.data(), image.size());
  char digest[24];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(d.h));
  std::string out =
      "// Generated by vel --write-snapshot from the boot library; do not edit.\n"
      "#include \"startup/snapshot_data.h\"\n\nnamespace vel {\n\n"
      "const char g_snapshot_digest[] = \"" +
      std::string(digest) + "\";\nalignas(4096) const unsigned char g_snapshot[] = {\n";
  out += boot::cpp_bytes(image);
  out += "};\nconst size_t g_snapshot_size = " + std::to_string(image.size()) + ";\n\n}  // namespace vel\n";
  return out;
}

}  // namespace

std::span<const uint8_t> embedded() { return {g_snapshot, g_snapshot_size}; }

bool wanted() {
  if (g_snapshot_size == 0) return false;
  const char* how = std::getenv("VEL_BOOT");
  return !(how && std::string_view(how) == "eval");
}

namespace {

// The fingerprint, of this process's lasting roots as found.
uint64_t fingerprint_of(const std::vector<RootAt>& roots) {
  Digest d;
  d.word(uint32_t(sizeof(Cell)));
  d.word(uint32_t(TYPE_COUNT));
  d.word(uint32_t(NATIVE_COUNT));
  d.word(uint32_t(NODE_POOL_SLOTS));
  // The boot image, by the digest of its bytes taken when it was written:
  // a snapshot written from other sources is not this one's.
  d.word(uint64_t(boot::embedded_image().size()));
  d.word(boot::embedded_image_digest());
  for (NodePool* p : g_mem.node_pools) {
    d.word(p->index);
    d.word(p->used);
    // The pool's taken nodes, and no further: a heap just made has its
    // nodes at the start of its pools.
    uint32_t taken = 0;
    for (NodeId n = p->first(); n < p->first() + p->slots && taken < p->used; n++) {
      uintptr_t slot = g_node_slots[n];
      if (node_is_free_link(slot)) continue;
      taken++;
      if (!slot) continue;
      const Buffer* b = node_buffer(n);
      d.word(n);
      d.word(b->flags & (BUF_UNIT_MASK | BUF_FIXED | BUF_BIG));
      d.word(b->tail - b->head);
    }
  }
  for (const RootAt& r : roots) {
    d.text(r.tag);
    d.word(r.kind);
    d.word(r.count);
  }
  d.word(g_externals.live_count());
  d.word(g_value_pool.capacity());
  d.word(g_value_pool.used());
  return d.h;
}

}  // namespace

uint64_t fingerprint() { return fingerprint_of(lasting_roots()); }

std::vector<uint8_t> write(uint64_t before_boot, std::string* why) {
  std::vector<uint8_t> out;
  if (g_externals.live_count() != 0) {
    *why = "the boot library holds external resources";
    return out;
  }
  if (g_value_pool.used() != 0) {
    *why = "the boot library holds value slots";
    return out;
  }
  // What is dead now need not be carried, nor the boot code beyond the
  // error catalog (the functions hold their own bodies).
  boot::keep_only("library/errors.vel");
  for (int i = 0; i < START_CODE_COUNT; i++) g_start_code[i] = start_code_block(kStartCodeText[i]);
  build_library_caches();
  collector_run();
  // The library bodies' table as the heap written has them (its series'
  // stamps, its words' values), read again after the collection; what the
  // reading made is collected in turn.
  interp::install_library_bodies(library::context());
  collector_run();
  // The table checked here against the heap as it is written, so that a
  // start from the executable's own snapshot (that same heap) need not:
  // one that no longer holds is written empty, and such a start reads the
  // bodies again.
  (void)interp::library_bodies_carried();
  out.insert(out.end(), kMagic, kMagic + 8);
  put(out, before_boot);
  uint32_t classes = object::set_class_counter(0);
  object::set_class_counter(classes);
  put(out, classes);
  put(out, g_node_compaction_count);
  put(out, g_gc.cycles);
  put(out, func::routine_count());
  put(out, hash_table::seed());
  for (const Carried& c : carried()) {
    put(out, c.bytes);
    const auto* p = static_cast<const uint8_t*>(c.at);
    out.insert(out.end(), p, p + c.bytes);
  }
  std::vector<RootAt> roots = lasting_roots();
  put(out, uint32_t(roots.size()));
  for (const RootAt& r : roots) {
    put(out, uint32_t(r.tag.size()));
    out.insert(out.end(), r.tag.begin(), r.tag.end());
    put(out, r.kind);
    put(out, r.ordinal);
    put(out, r.count);
    const auto* p = static_cast<const uint8_t*>(r.at);
    out.insert(out.end(), p, p + r.bytes());
  }
  size_t heap_at = out.size();
  memory_image_write(out, interp::spare_without_form);
  // The heap's image is checked whole here, once: a start takes the
  // executable's own snapshot as written. One that does not check is a
  // fault of this program: the build stops.
  const uint8_t* heap = out.data() + heap_at;
  if (!memory_image_read(heap, out.data() + out.size(), ImageRead::CHECK_ONLY))
    startup_fault("*** Snapshot: the heap's image does not check");
  out.insert(out.end(), kMagic, kMagic + 8);
  return out;
}

const char* load(std::span<const uint8_t> image) {
  Reader r{image.data(), image.data() + image.size()};
  const uint8_t* magic = r.take(8);
  if (!magic || std::memcmp(magic, kMagic, 8) != 0) return "not a snapshot";
  std::vector<RootAt> mine = lasting_roots();
  if (r.get<uint64_t>() != fingerprint_of(mine)) return "written by another build";
  uint32_t classes = r.get<uint32_t>();
  uint32_t compactions = r.get<uint32_t>();
  uint32_t cycles = r.get<uint32_t>();
  uint32_t routines = r.get<uint32_t>();
  uint32_t written_seed = r.get<uint32_t>();
  std::array<const uint8_t*, std::tuple_size_v<decltype(carried())>> tables{};
  for (size_t i = 0; i < tables.size(); i++) {
    if (r.get<uint32_t>() != carried()[i].bytes) return "other tables";
    tables[i] = r.take(carried()[i].bytes);
    if (!r.ok) return "cut short";
  }
  // Every root of the snapshot must be one of this process's, and every
  // one of this process's in the snapshot, before anything changes.
  std::vector<const uint8_t*> data(mine.size(), nullptr);
  uint32_t nroots = r.get<uint32_t>();
  if (!r.ok || nroots != mine.size()) return "other roots";
  std::map<std::pair<std::string_view, uint32_t>, size_t> where;
  for (uint32_t i = 0; i < nroots; i++) {
    uint32_t len = r.get<uint32_t>();
    const uint8_t* tag = r.take(len);
    uint8_t kind = r.get<uint8_t>();
    uint32_t ordinal = r.get<uint32_t>();
    uint32_t count = r.get<uint32_t>();
    if (!r.ok) return "cut short";
    std::string_view t(reinterpret_cast<const char*>(tag), len);
    // Mostly in the same order; else found by tag and ordinal.
    auto same = [&](size_t k) { return mine[k].tag == t && mine[k].ordinal == ordinal; };
    size_t k = i;
    if (k >= mine.size() || !same(k)) {
      if (where.empty())
        for (size_t j = 0; j < mine.size(); j++) where.emplace(std::pair{mine[j].tag, mine[j].ordinal}, j);
      auto it = where.find(std::pair{t, ordinal});
      k = it == where.end() ? mine.size() : it->second;
    }
    if (k == mine.size() || data[k] || mine[k].kind != kind || mine[k].count != count) return "other roots";
    data[k] = r.take(mine[k].bytes());
    if (!r.ok) return "cut short";
  }
  // The routines in the order the boot registers them, so that each has
  // the id the snapshot's routine! values carry.
  register_all_routines();
  if (routines != func::routine_count()) return "other routines";
  bool own = image.data() == embedded().data();
  ImageRead how = own ? ImageRead::WRITTEN_CHECKED : ImageRead::CHECKED;
  const platform::StartPages& pages = platform::g_start_pages;
  ImageWrites writes;
  auto runs = [&pages](platform::StartPages::Area area) {
    return std::span<const platform::PageRun>(pages.runs[area], std::min(pages.count[area], pages.MAX_RUNS));
  };
  if (own && pages.magic == pages.MAGIC)
    writes = {runs(pages.HEAP), pages.heap_pages, runs(pages.SLOTS), runs(pages.STAMPS)};
  if (!memory_image_read(r.at, r.end, how, writes)) return "a heap that does not fit";
  const uint8_t* end = r.take(8);
  // From here the heap is the snapshot's: what does not fit ends the
  // process, as a broken boot image does.
  auto broken = [] { startup_fault("*** Boot Error: the start-up snapshot does not fit this executable"); };
  if (!r.ok || !end || std::memcmp(end, kMagic, 8) != 0) broken();
  for (size_t k = 0; k < mine.size(); k++) {
    std::memcpy(mine[k].at, data[k], mine[k].bytes());
    if (mine[k].forget) mine[k].forget();
  }
  for (size_t i = 0; i < tables.size(); i++) std::memcpy(carried()[i].at, tables[i], carried()[i].bytes);
  // Tables keep the written seed's layout until each is next used, when it
  // rehashes under this process's own seed; a word table keeps it while the
  // words added to it find short runs of buckets (hashtable.h).
  (void)hash_table::reseed(written_seed);
  object::set_class_counter(classes);
  g_node_compaction_count = compactions;
  g_gc.cycles = cycles;
  g_gc.live_after = memory_bytes_in_use();
  // The executable's own snapshot is the heap its writer checked the table
  // against: its start takes the table as it stands.
  bool carried = interp::library_bodies_carried(!own);
  if (!carried) interp::install_library_bodies(library::context());
  note_init(carried ? "library bodies from the snapshot" : "library bodies read again");
  // From here to the code the start was given, the start's own code runs
  // once: none of it is compiled.
  interp::start_code_begin();
  if (!g_start_code[LAUNCH].is(TYPE_BLOCK)) broken();
  take_command_line();
  if (own && std::getenv("VEL_WRITE_START_PAGES")) std::atexit(write_start_pages);
  return nullptr;
}

may_gc Cell launch_code() {
  if (g_start_code[LAUNCH].is(TYPE_BLOCK)) return g_start_code[LAUNCH];
  return start_code_block(kStartCodeText[LAUNCH]);
}

void write_start_pages() {
  using platform::StartPages;
  const char* file = std::getenv("VEL_WRITE_START_PAGES");
  std::span<uint8_t> heap = memory_mapped_heap();
  // A start that recorded nothing ends with a status of its own, so that
  // its caller can start again.
  auto fail = [](const char* why) {
    std::string line = std::string("*** Snapshot: the pages a start writes were not recorded: ") + why + "\n";
    platform::write_stream(platform::Stream::Err, line.data(), line.size());
    std::_Exit(3);
  };
  if (!file) return;
  if (heap.empty()) return fail("its heap is no longer mapped from the executable");
  // Now and then the address the heap was written for is taken (by what the
  // system placed at random there): the heap moves and a start writes other
  // pages than usual, none of the pools' slots and stamps mapped.
  if (memory_image_moved()) return fail("its heap moved");
  size_t pages = heap.size() / platform::PAGE_SIZE;
  StartPages list = {StartPages::MAGIC, uint32_t(pages), {}, {}};
  const std::span<uint8_t> areas[] = {heap, platform::program_data(), platform::program_break(),
                                      memory_mapped_pages(1), memory_mapped_pages(2)};
  static_assert(std::size(areas) == StartPages::AREAS);
  size_t heap_written = 0;
  for (uint32_t area = 0; area < StartPages::AREAS; area++) {
    size_t last = areas[area].size() / platform::PAGE_SIZE;
    for (platform::PageRun run : platform::own_pages_written(areas[area].data(), areas[area].size())) {
      // The heap's first and last pages are copied at every start anyway.
      if (area == StartPages::HEAP) {
        if (run.first == 0) run.first++, run.count--;
        if (run.count && run.first + run.count == last) run.count--;
        heap_written += run.count;
      }
      // Runs past the last found are left to come in page by page.
      if (run.count && list.count[area] < StartPages::MAX_RUNS) list.runs[area][list.count[area]++] = run;
    }
  }
  // A start that wrote most of the heap (a collection) says nothing of
  // what a start writes.
  if (heap_written > pages / 4) return fail("most of the heap was written");
  if (!platform::patch_own_file(file, &platform::g_start_pages, &platform::g_start_pages, &list, sizeof list))
    fail("the executable's file could not be written");
}

int write_file(const std::string& out) {
  auto fail = [](const std::string& what) {
    std::string line = "*** Snapshot: " + what + "\n";
    platform::write_stream(platform::Stream::Err, line.data(), line.size());
    return 1;
  };
  // The fingerprint of the runtime a start from the snapshot has when it
  // takes it: without the heap's words.
  runtime_init_base();
  uint64_t before = fingerprint();
  runtime_init_words();
  g_gc.enabled = true;
  g_initialising = false;
  run_boot_library();
  std::string why;
  std::vector<uint8_t> image = write(before, &why);
  // A boot that cannot be carried leaves an empty snapshot: start-up
  // evaluates the boot image.
  if (image.empty()) fail(why + "; start-up will evaluate the boot image");
  std::string bytes = out.size() > 4 && out.compare(out.size() - 4, 4, ".cpp") == 0
                          ? cpp_source(image)
                          : std::string(image.begin(), image.end());
  std::string tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) return fail("cannot write " + tmp);
  }
  std::remove(out.c_str());
  if (std::rename(tmp.c_str(), out.c_str()) != 0) return fail("cannot write " + out);
  return 0;
}

}  // namespace vel::snapshot
