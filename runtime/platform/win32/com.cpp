// COM set-up shared by the Windows platform code (see com.h).
#include "platform/win32/com.h"

#include <objbase.h>

namespace vel::platform::win32 {

namespace {

// The component's well-known identifiers, as constants rather than parsed.
constexpr CLSID WIC_FACTORY_CLSID = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr IID WIC_FACTORY_IID = {0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};

}  // namespace

bool com_ready() {
  // S_FALSE (already joined) counts as ready; a thread already in the
  // multithreaded apartment can still make in-process objects.
  thread_local const bool ready = [] {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
  }();
  return ready;
}

IWICImagingFactory* wic_factory() {
  static IWICImagingFactory* const factory = [] {
    IWICImagingFactory* f = nullptr;
    if (!com_ready() || FAILED(CoCreateInstance(WIC_FACTORY_CLSID, nullptr, CLSCTX_INPROC_SERVER, WIC_FACTORY_IID,
                                                reinterpret_cast<void**>(&f))))
      return static_cast<IWICImagingFactory*>(nullptr);
    return f;
  }();
  return factory;
}

}  // namespace vel::platform::win32
