// The bare list box that a text-list is measured against (bench/run lists,
// under Wine): 10^4 rows added with LB_ADDSTRING (drawing held off until
// the last), then 1,000 single rows
// changed (deleted and inserted again with a new text), the window's
// messages dispatched after each step as a loop would. Prints "fill
// SECONDS" and "changes SECONDS". Natively there is nothing to measure: it
// prints nothing.
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
  HWND w = CreateWindowExW(0, L"STATIC", L"bare", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 400, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  HWND list = CreateWindowExW(0, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY, 0, 0, 280, 380, w,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  pump();
  auto start = std::chrono::steady_clock::now();
  // Drawn once, after the whole fill, as a careful program fills a list.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_INITSTORAGE, 10000, 10000 * 24);
  for (int i = 0; i < 10000; i++) {
    std::wstring t = L"row " + std::to_wstring(i);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  pump();
  double fill = since(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; i++) {
    int k = (i * 7919) % 10000;
    std::wstring t = L"changed " + std::to_wstring(i);
    SendMessageW(list, LB_DELETESTRING, WPARAM(k), 0);
    SendMessageW(list, LB_INSERTSTRING, WPARAM(k), reinterpret_cast<LPARAM>(t.c_str()));
    pump();
  }
  double changes = since(start);
  std::printf("fill %.4f\nchanges %.4f\n", fill, changes);
  DestroyWindow(w);
  return 0;
}
#else
int main() { return 0; }
#endif
