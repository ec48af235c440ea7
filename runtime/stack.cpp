#include "stack.h"

#include <algorithm>

#include "errors.h"
#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define VEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEL_ADDRESS_SANITIZER 1
#endif
#endif

namespace vel {

ArgStack g_stack;
uint32_t g_library_code = 0;
uint32_t g_forms_top = 0;
uintptr_t g_machine_floor = 0;

void machine_stack_set(uintptr_t low, uintptr_t high) {
  if (!low && !high) platform::thread_stack_bounds(&low, &high);
  if (!low || high <= low) {
    g_machine_floor = 0;
    return;
  }
#if defined(VEL_ADDRESS_SANITIZER)
  // The address sanitizer's throw cannot clear a stack used deeper than
  // some 64 MB: a deeper recursion ends before that.
  constexpr uintptr_t kSanitizerReach = uintptr_t(60) << 20;
  if (high - low > kSanitizerReach) low = high - kSanitizerReach;
#endif
  // An eighth of the stack: what a mold, a load or a parse as deep as
  // their own limits allow needs beyond a call's, also in the builds that
  // make frames larger.
  constexpr uintptr_t kLeast = uintptr_t(256) << 10, kMost = uintptr_t(32) << 20;
  uintptr_t margin = std::clamp((high - low) / 8, kLeast, kMost);
  g_machine_floor = high - low > 2 * margin ? low + margin : 0;
}

void machine_stack_overflow() { fire(ErrId::STACK_OVERFLOW); }

void stack_init() {
  if (!g_machine_floor) machine_stack_set(0, 0);
  g_stack.cells_node = alloc_fixed_series(ARG_STACK_CELLS, sizeof(Cell));
  Buffer* b = node_buffer(g_stack.cells_node);
  g_stack.begin = g_stack.top = g_stack.base = reinterpret_cast<Cell*>(b->data());
  g_stack.end = g_stack.begin + ARG_STACK_CELLS;
  auto* frames = static_cast<CallFrame*>(lowlevel_allocate(sizeof(CallFrame) * FRAME_STACK_SIZE));
  g_stack.frames = g_stack.frame_top = frames;
  g_stack.frame_end = frames + FRAME_STACK_SIZE;
}

void stack_overflow() {
  // Leave room for the error's own work before raising it.
  g_stack.top = (g_stack.top - g_stack.begin > 5) ? g_stack.top - 5 : g_stack.begin;
  fire(ErrId::STACK_OVERFLOW);
}

}  // namespace vel
