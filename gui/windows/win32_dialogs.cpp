// The file and folder requesters on Win32 (win32_dialogs.h).
//
// Every buffer is sized from what it must hold: the name buffer from the
// proposed name (and, with several files allowed, room for many), the
// folder read back at the longest path the system gives; no fixed 260- or
// 8,192-character buffer is written.
#include "gui/windows/win32_dialogs.h"

#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "datatypes/block.h"
#include "gui/widgets.h"
#include "gui/windows/win32_window.h"
#include "roots.h"
#include "unicode.h"

namespace vel::gui::win32 {

namespace {

std::wstring wide_text(const Cell& v) {
  if (!v.is(TYPE_STRING)) return {};
  std::u16string t = to_utf16(v.node(), v.index(), -1, false);
  return std::wstring(t.begin(), t.end());
}

std::u16string u16(const wchar_t* p, size_t n) { return std::u16string(reinterpret_cast<const char16_t*>(p), n); }

// A modal dialog swallows the release of the button that opened it: the
// press is forgotten, so that the window does not stay pressed.
void forget_pressed_button() {
  if (HWND held = GetCapture()) {
    if (WindowData* d = data_of(held)) d->buttons = 0;
    ReleaseCapture();
  }
}

// The folder item kept by request-dir/keep.
PIDLIST_ABSOLUTE g_kept = nullptr;

struct BrowseStart {
  std::wstring path;               // a folder to start in, or empty
  PCIDLIST_ABSOLUTE item = nullptr;  // else a kept folder item, or null
  bool again = false;              // select it once more at the first selection change
};

int CALLBACK browse_callback(HWND w, UINT msg, LPARAM, LPARAM data) {
  auto* start = reinterpret_cast<BrowseStart*>(data);
  auto select = [&] {
    if (!start->path.empty()) SendMessageW(w, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start->path.c_str()));
    else if (start->item) SendMessageW(w, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(start->item));
  };
  if (msg == BFFM_INITIALIZED && (!start->path.empty() || start->item)) {
    select();
    start->again = true;
  } else if (msg == BFFM_SELCHANGED && start->again) {
    start->again = false;
    select();
  }
  return 0;
}

}  // namespace

may_gc Cell request_file(const Cell& title_in, const Cell& name_in, const Cell& filter, bool save, bool multi) {
  RootedCell title(title_in), name(name_in);
  std::u16string filters = widgets::filter_text(filter);
  widgets::SplitPath split = widgets::split_path(widgets::os_path(*name));
  std::wstring folder(split.folder.begin(), split.folder.end());
  std::wstring caption = wide_text(*title);
  size_t room = widgets::name_buffer_chars(split.name.size(), multi);
  std::vector<wchar_t> buffer(room + 1, L'\0');
  std::copy(split.name.begin(), split.name.end(), buffer.begin());
  forget_pressed_button();

  OPENFILENAMEW o{};
  o.lStructSize = sizeof o;
  o.hwndOwner = GetForegroundWindow();
  o.lpstrFilter = reinterpret_cast<const wchar_t*>(filters.c_str());
  o.lpstrFile = buffer.data();
  o.nMaxFile = DWORD(room);
  o.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  o.lpstrTitle = title->is(TYPE_STRING) ? caption.c_str() : nullptr;
  o.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | (multi ? OFN_ALLOWMULTISELECT : 0);
  if (!(save ? GetSaveFileNameW(&o) : GetOpenFileNameW(&o))) return none_cell();

  if (!multi) return widgets::vel_file(u16(buffer.data(), wcsnlen(buffer.data(), room)), false);
  std::vector<std::u16string> paths =
      widgets::multi_select_paths(reinterpret_cast<const char16_t*>(buffer.data()), room);
  RootedCell out(block::make_at(int64_t(paths.size())));
  for (const std::u16string& p : paths) {
    RootedCell f(widgets::vel_file(p, false));
    block::rs_append(out->node(), *f);
  }
  return *out;
}

may_gc Cell request_dir(const Cell& title_in, const Cell& dir, bool keep) {
  RootedCell title(title_in);
  BrowseStart start;
  if (keep && g_kept) {
    start.item = g_kept;
  } else {
    std::u16string p = widgets::os_path(dir);
    start.path.assign(p.begin(), p.end());
  }
  std::wstring caption = wide_text(*title);
  forget_pressed_button();

  BROWSEINFOW bi{};
  bi.hwndOwner = GetForegroundWindow();
  bi.lpszTitle = title->is(TYPE_STRING) ? caption.c_str() : nullptr;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  bi.lpfn = browse_callback;
  bi.lParam = reinterpret_cast<LPARAM>(&start);
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi);
  if (!item) return none_cell();

  std::vector<wchar_t> path(32768, L'\0');
  bool got = SHGetPathFromIDListEx(item, path.data(), DWORD(path.size()), GPFIDL_DEFAULT);
  if (!got) {
    path.assign(MAX_PATH + 1, L'\0');
    got = SHGetPathFromIDListW(item, path.data());
  }
  if (keep) {
    if (g_kept) ILFree(g_kept);
    g_kept = item;
  } else {
    CoTaskMemFree(item);
  }
  if (!got) return none_cell();
  return widgets::vel_file(u16(path.data(), wcsnlen(path.data(), path.size())), true);
}

}  // namespace vel::gui::win32
