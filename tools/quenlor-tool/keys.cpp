// Placeholder until the command is written.
#include "tool.h"

namespace qn::tool {

int KeygenCommand(const Args&) { return Failure("this command is not available yet"); }

int SignCommand(const Args&) { return Failure("this command is not available yet"); }

int VerifyCommand(const Args&) { return Failure("this command is not available yet"); }

}  // namespace qn::tool
