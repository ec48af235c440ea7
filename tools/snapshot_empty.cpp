// No start-up snapshot: the executable evaluates its boot image at start
// (the writer of the snapshot itself, and builds that cannot run one).
#include "startup/snapshot_data.h"

namespace vel {

const unsigned char g_snapshot[] = {0};
const size_t g_snapshot_size = 0;

}  // namespace vel
