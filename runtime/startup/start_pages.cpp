// The list of the snapshot heap's pages a start writes, empty as linked
// (snapshot_data.h).
#include "startup/snapshot_data.h"

namespace vel {

const StartPages g_start_pages = {StartPages::MAGIC, 0, 0, 0, {}};

}  // namespace vel
