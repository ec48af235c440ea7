// The C library's math functions, opened the first time one is called
// instead of linked: a start that calls none (an empty script's) does not
// load the math library at all, nor resolve its symbols, nor run its
// initialisation, some tenth of such a start's work in the system's loader.
//
// The program defines each function the runtime calls under its own name,
// so that the linker takes these rather than the library's (which the link
// then leaves out: it links as needed). Each calls the library's function
// through a pointer that starts out at a function opening the library: the
// first call of any fills them all, the later ones go straight there, as a
// linked call goes through its table. The results are the library's own.
//
// A function called that is not in the list links the library again, and
// every start loads it: tests/start_libraries.sh checks the executable
// names no math library. The floating-point unit's setting at start
// (init_fpu) is made here without the library.
#include <dlfcn.h>

#include <mutex>

#include "fatal.h"
#include "platform/platform.h"

#if defined(__GLIBC__)

// X(name, result, parameters, arguments)
#define VEL_MATH_FUNCTIONS(X)                                              \
  X(acos, double, (double x), (x))                                         \
  X(asin, double, (double x), (x))                                         \
  X(atan, double, (double x), (x))                                         \
  X(atan2, double, (double y, double x), (y, x))                           \
  X(cos, double, (double x), (x))                                          \
  X(sin, double, (double x), (x))                                          \
  X(tan, double, (double x), (x))                                          \
  X(log, double, (double x), (x))                                          \
  X(log10, double, (double x), (x))                                        \
  X(pow, double, (double x, double y), (x, y))                             \
  X(sqrt, double, (double x), (x))                                         \
  X(floor, double, (double x), (x))                                        \
  X(round, double, (double x), (x))                                        \
  X(trunc, double, (double x), (x))                                        \
  X(fmod, double, (double x, double y), (x, y))                            \
  X(frexp, double, (double x, int* e), (x, e))                             \
  X(ldexp, double, (double x, int e), (x, e))                              \
  X(hypotf, float, (float x, float y), (x, y))                             \
  X(nearbyintf, float, (float x), (x))                                     \
  X(fegetround, int, (), ())                                               \
  X(fesetround, int, (int mode), (mode))                                   \
  X(fedisableexcept, int, (int excepts), (excepts))

namespace vel::platform {

namespace {

// Before the first call, each pointer holds its function's opener.
#define VEL_MATH_OPENER(name, result, params, args) result first_##name params;
VEL_MATH_FUNCTIONS(VEL_MATH_OPENER)
#undef VEL_MATH_OPENER

struct MathLibrary {
#define VEL_MATH_POINTER(name, result, params, args) result(*name) params = first_##name;
  VEL_MATH_FUNCTIONS(VEL_MATH_POINTER)
#undef VEL_MATH_POINTER
};
MathLibrary g_math;

void open_math_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    MathLibrary found;
    void* library = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    bool ok = library != nullptr;
#define VEL_MATH_FIND(name, result, params, args)                                                 \
  found.name = library ? reinterpret_cast<decltype(found.name)>(dlsym(library, #name)) : nullptr; \
  ok = ok && found.name;
    VEL_MATH_FUNCTIONS(VEL_MATH_FIND)
#undef VEL_MATH_FIND
    if (!ok) {
      static const char kText[] = "*** The math library (libm.so.6) cannot be opened\n";
      write_stream(Stream::Err, kText, sizeof kText - 1);
      fatal_error(98, 0);
    }
    g_math = found;
  });
}

#define VEL_MATH_FIRST(name, result, params, args) \
  result first_##name params {                     \
    open_math_library();                           \
    return g_math.name args;                       \
  }
VEL_MATH_FUNCTIONS(VEL_MATH_FIRST)
#undef VEL_MATH_FIRST

}  // namespace

}  // namespace vel::platform

#define VEL_MATH_DEFINE(name, result, params, args) \
  extern "C" result name params noexcept { return vel::platform::g_math.name args; }
VEL_MATH_FUNCTIONS(VEL_MATH_DEFINE)
#undef VEL_MATH_DEFINE

#endif
