// The "--qn-close" role until the programs-closing run is in: it reads no program and says so.
#include "app/startup.h"

namespace qn {

int RunCloseMode() { return 2; }

}  // namespace qn
