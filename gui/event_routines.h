// The routines over event! values and the flag words of faces.
#pragma once
#include <cstdint>

#include "cell.h"
#include "memory.h"

namespace vel::gui {

// The flag bits of a face's `flags` facet, as the backend reads them: a
// word counts as a block of one; an empty block or a value that is neither
// gives 0; a word that names no face flag raises script/invalid-arg.
may_gc uint32_t face_flags(const Cell& flags);

// Registers find-flag?, send-event-os and the testing aids of gui/event.vel.
void register_event_routines();

}  // namespace vel::gui
