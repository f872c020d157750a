// The download phase. Placeholder: the segmented downloader replaces this file. Until then a run that
// needs downloads fails loudly instead of reporting an up-to-date folder.
#include "engine/engine.h"

namespace qn {

bool UpdateEngine::DownloadAll(const std::vector<FileEntry>& download, const FileEntry* patcher) {
    SetPhase(EnginePhase::Downloading, Text("RILVANE_STATE_DOWNLOADING"));
    return Fail(Text("FAILED_DOWNLOAD_FILE") + L"\nİndirme aşaması bu sürümde yok.");
}

}  // namespace qn
