// The list of the pages a start writes, empty as linked (platform.h).
#include "platform/platform.h"

namespace vel::platform {

const StartPages g_start_pages = {StartPages::MAGIC, 0, {}, {}};

}  // namespace vel::platform
