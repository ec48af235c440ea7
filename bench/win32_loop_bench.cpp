// The bare Win32 loop that the GUI's event path is measured against
// (bench/run win32, under Wine): 10^5 WM_MOUSEMOVE messages posted to a
// window in batches of 5,000 (a thread's queue holds at most 10,000) and
// dispatched by GetMessage/DispatchMessage to a procedure that counts them.
// Prints "bare SECONDS" and "messages N". Natively there is nothing to
// measure: it prints nothing.
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstdio>

namespace {

long g_count = 0;

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_MOUSEMOVE) {
    g_count++;
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int main() {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = proc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = L"BareLoop";
  RegisterClassExW(&c);
  HWND w = CreateWindowExW(0, L"BareLoop", L"bare", WS_OVERLAPPEDWINDOW, 0, 0, 120, 120, nullptr, nullptr,
                           c.hInstance, nullptr);
  ShowWindow(w, SW_SHOWNORMAL);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  auto start = std::chrono::steady_clock::now();
  for (int batch = 0; batch < 20; batch++) {
    for (int i = 0; i < 2500; i++) {
      PostMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
      PostMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    }
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bare %.4f\nmessages %ld\n", s, g_count);
  DestroyWindow(w);
  return 0;
}
#else
int main() { return 0; }
#endif
