// The patcher's own update. Placeholder apart from NewPatcherPath: the self-update replaces this file.
#include "engine/engine.h"

#include "base/text.h"

namespace qn {

bool UpdateEngine::SelfUpdate() { return false; }

std::wstring UpdateEngine::NewPatcherPath() const { return JoinPath(temp_dir, FileNamePart(exe_path) + L".new"); }

bool UpdateEngine::ReplaceSelfAndRestart() { return false; }

}  // namespace qn
