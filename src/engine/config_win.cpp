// The engine's side of the remote configuration: keeping the parsed record and the notice version file.
#include "engine/core.h"

#include "base/crc32.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

constexpr wchar_t kDefaultLocalConfig[] = L"varkelrilvane.config.xml";
constexpr uint64_t kLocalConfigLimitBytes = 1048576;

}  // namespace

void EngineCore::UseConfig(const RemoteConfig& parsed) {
    Lock lock(state_lock);
    config = parsed;
    if (!config.run_path.empty()) remembered_run_path = config.run_path;
}

std::wstring EngineCore::LocalConfigPath() const {
    const std::wstring name = settings.local_config_path.empty() ? kDefaultLocalConfig : settings.local_config_path;
    // The name comes from the package, but it still may not leave the game folder.
    std::wstring relative;
    if (NormalizeRelativePath(WideToUtf8(name), &relative)) return JoinPath(settings.game_dir, relative);
    return JoinPath(settings.game_dir, kDefaultLocalConfig);
}

int EngineCore::ReadNoticeVersion() const {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(LocalConfigPath(), &bytes, kLocalConfigLimitBytes)) return 0;
    return NoticeVersionFromText(bytes);
}

void EngineCore::WriteNoticeVersion(int version) const {
    const std::string text = NoticeVersionText(version);
    WriteFileAtomic(LocalConfigPath(), text.data(), text.size());
}

}  // namespace qn
