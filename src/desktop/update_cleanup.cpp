#include "desktop/update_cleanup.hpp"

namespace zelvo::desktop {

// Updates are not applied by this build yet, so nothing can be left behind.
Status cleanupAppliedUpdate() { return {}; }

}  // namespace zelvo::desktop
