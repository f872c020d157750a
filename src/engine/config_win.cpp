// The engine's side of the remote configuration: keeping the parsed record and the notice version file.
#include "engine/engine.h"

#include "base/crc32.h"
#include "base/text.h"
#include "base/values.h"
#include "skin/skin.h"

namespace qn {
namespace {

constexpr wchar_t kDefaultLocalConfig[] = L"varkelrilvane.config.xml";
constexpr uint64_t kLocalConfigLimitBytes = 1048576;

}  // namespace

bool UpdateEngine::ParseRemoteConfig(const std::vector<uint8_t>& body, std::wstring* error) {
    RemoteConfig parsed;
    if (!ParseRemoteConfigText(body, skin.remote_config_path, skin.locale, &parsed, error)) return false;
    UseConfig(parsed);
    return true;
}

void UpdateEngine::UseConfig(const RemoteConfig& parsed) {
    Lock lock(state_lock);
    config = parsed;
    if (!config.run_path.empty()) remembered_run_path = config.run_path;
}

std::wstring UpdateEngine::LocalConfigPath() const {
    const std::wstring name = skin.local_config_path.empty() ? kDefaultLocalConfig : skin.local_config_path;
    // The name comes from the package, but it still may not leave the game folder.
    std::wstring relative;
    if (NormalizeRelativePath(WideToUtf8(name), &relative)) return JoinPath(game_dir, relative);
    return JoinPath(game_dir, kDefaultLocalConfig);
}

int UpdateEngine::ReadNoticeVersion() const {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(LocalConfigPath(), &bytes, kLocalConfigLimitBytes)) return 0;
    return NoticeVersionFromText(bytes);
}

void UpdateEngine::WriteNoticeVersion(int version) const {
    const std::string text = NoticeVersionText(version);
    WriteFileAtomic(LocalConfigPath(), text.data(), text.size());
}

}  // namespace qn
