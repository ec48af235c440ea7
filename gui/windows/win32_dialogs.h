// The file and folder requesters on Win32: the common open and save
// dialogs and the folder browser, modal and owned by the foreground window.
#pragma once
#include "cell.h"
#include "memory.h"

namespace vel::gui::win32 {

// A file! (or with multi? a block of them) as chosen, or none when the
// dialog is cancelled or cannot be shown. A filter holding anything but
// strings and files raises invalid-arg before the dialog opens.
may_gc Cell request_file(const Cell& title, const Cell& name, const Cell& filter, bool save, bool multi);
// A folder as a file! ending in "/", or none. With keep?, the folder chosen
// is kept, and the next request with keep? starts in it.
may_gc Cell request_dir(const Cell& title, const Cell& dir, bool keep);

}  // namespace vel::gui::win32
