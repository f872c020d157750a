// The resume state file of a download: "QNS1 <crc> <size> <download size> <segment size> <flags>".
#include "engine/records.h"

#include "base/format.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

constexpr char kStateMagic[] = "QNS1";

// Rounds up for positive values: CeilDiv(10, 4) = 2 + 1 = 3.
int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

bool ParseResumeStateText(const std::vector<uint8_t>& bytes, uint32_t crc32, uint64_t size, ResumeState* state) {
    const std::vector<std::string> tokens = SplitWhitespace(std::string(bytes.begin(), bytes.end()));
    // Exactly six whitespace-separated tokens; any extra or missing field rejects the whole state.
    if (tokens.size() != 6 || tokens[0] != kStateMagic) return false;
    uint32_t state_crc = 0;
    int64_t state_size = 0, download_size = 0, segment_size = 0;
    if (!ParseHex32(tokens[1], &state_crc) || !ParseInt64(tokens[2], &state_size) ||
        !ParseInt64(tokens[3], &download_size) || !ParseInt64(tokens[4], &segment_size))
        return false;
    // The list must still name the same file, and the flags must fit the sizes.
    if (state_crc != crc32 || state_size < 0 || static_cast<uint64_t>(state_size) != size || download_size <= 0 ||
        segment_size <= 0)
        return false;
    const std::string& flags = tokens[5];
    // There must be one flag character per segment: a 10 MiB download with 4 MiB segments needs
    // exactly 3 flags.
    if (CeilDiv(download_size, segment_size) != static_cast<int64_t>(flags.size())) return false;
    state->download_size = download_size;
    state->segment_size = segment_size;
    state->segment_done.assign(flags.size(), 0);
    // Only '1' marks a segment done; any other character means it is fetched again.
    for (size_t i = 0; i < flags.size(); ++i) state->segment_done[i] = flags[i] == '1' ? 1 : 0;
    return true;
}

std::string FormatResumeStateText(const DownloadJob& job) {
    // Writes the layout the parser expects, with the crc in hex and the flags as one unbroken
    // token.
    std::string text = std::string(kStateMagic) + " " + FormatHex32(job.crc32) + " " + std::to_string(job.size) + " " +
                       std::to_string(job.download_size) + " " + std::to_string(job.segment_size) + " ";
    for (uint8_t done : job.segment_done) text += done ? '1' : '0';
    return text;
}

}  // namespace qn
