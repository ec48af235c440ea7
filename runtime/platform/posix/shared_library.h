// Libraries opened the first time they are needed instead of linked: the
// HTTP client's, the image codecs' and the console's line editor. A run
// that uses none of them starts without loading them, and without the
// dozens of libraries they pull in and the symbol lookups all of those
// cost at every start.
//
// A user lists the functions it calls in an X-macro and declares, in its
// own namespace, a pointer of each function's own name
// (VEL_LIBRARY_POINTER), so that calls, and the library's macros that
// expand to calls, read as they would with the library linked. As the
// library is not linked, the linker refuses any call that is missing from
// the list. The pointers are filled once, by open_library_functions, before
// any of them is called.
#pragma once

#include <dlfcn.h>

namespace vel::platform {

// A library by its soname, with every symbol resolved at once, so that a
// broken installation fails here and not at some later call. Null when it
// cannot be opened. It is never closed: its functions stay valid for the
// life of the process.
inline void* open_library(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// One of its functions into the pointer `out`; false (and `out` null) when
// the library lacks it.
template <class F>
bool load_function(void* library, const char* name, F& out) {
  void* p = library ? dlsym(library, name) : nullptr;
  out = reinterpret_cast<F>(p);
  return p != nullptr;
}

}  // namespace vel::platform

#define VEL_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
#define VEL_LIBRARY_LOAD(name) ok = ok && ::vel::platform::load_function(library, #name, name);

// Opens the library and fills every pointer of the list, and tells whether
// all of them were found; meant for the initialiser of a function-local
// static, which the language runs once, whichever thread comes first.
#define VEL_OPEN_LIBRARY(soname, LIST)                  \
  [] {                                                  \
    void* library = ::vel::platform::open_library(soname); \
    bool ok = library != nullptr;                       \
    LIST(VEL_LIBRARY_LOAD)                              \
    return ok;                                          \
  }()
