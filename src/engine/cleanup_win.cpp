// Temporary files of the engine. Placeholder: only the temp folder is made, which the check cache needs;
// the cleanup of old and finished download files replaces this file.
#include "engine/engine.h"

#include "base/text.h"

namespace qn {

void UpdateEngine::CleanLeftovers() { CreateDirectories(temp_dir); }

void UpdateEngine::DeleteTempDownloads(const std::vector<std::wstring>* keep) {}

}  // namespace qn
