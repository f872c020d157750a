// Placeholder until the command is written.
#include "tool.h"

namespace qn::tool {

int PublishCommand(const Args&) { return Failure("this command is not available yet"); }

int PruneCommand(const Args&) { return Failure("this command is not available yet"); }

}  // namespace qn::tool
