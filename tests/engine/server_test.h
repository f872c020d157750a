#pragma once
// The base of the engine tests that run against the loopback servers: a headless engine, a folder of its
// own in the servers' www folder, the remote configuration, and games published as the update server holds
// them (a "crclist" and every file compressed with the real LZO1X-999 into "path.lz").

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "harness.h"
#include "support/test_servers.h"
#include "support/wine_host.h"

namespace qn::test {

// A game folder's content: relative path (backslashes) -> bytes.
using GameFiles = std::map<std::wstring, std::string>;

// Deterministic content shaped like game data.
std::string RandomBytes(size_t size, uint32_t seed);
std::string TextBytes(size_t size, uint32_t seed);
std::string RecordBytes(size_t size, uint32_t seed);

// The request heads the fault server recorded for `id` whose request line names `file`.
std::vector<std::string> HeadsFor(TestServers& servers, const std::string& id, const std::string& file);

// Writes `files` under `dir`, creating folders. False when one cannot be written.
bool WriteGame(const std::wstring& dir, const GameFiles& files);
// Compresses one file into the ".lz" layout with LZO1X-999 (python3-lzo through /usr/bin/python3).
bool CompressLz(const std::wstring& source, const std::wstring& target);

class ServerTest : public ::testing::Test {
public:
    void SetUp() override;

    // Serves `bytes` as `name` in this test's folder on nginx; returns its URL.
    std::wstring Serve(const std::wstring& name, const std::string& bytes);
    std::wstring Url(const std::wstring& name) const;
    std::wstring FaultUrl(const std::wstring& options, const std::wstring& name) const;
    std::wstring WwwPath(const std::wstring& name) const;
    // A configuration naming the given source folders; serves it and points the engine settings at it.
    void ServeConfig(const std::vector<std::wstring>& sources, const std::string& root_attributes = "");
    // Publishes `files` as the source folder `name` of this test: its "crclist" and one ".lz" per file.
    // Earlier results are reused for the same content, so publishing a second version is cheap. With a
    // `signed_serial` the list is a signed release's (its "# qn_serial" line and SHA-256 tokens; the
    // signature itself is made apart).
    // With a `delta_block`, files larger than that also get their block index and container (blocks of
    // that many bytes) and the list's delta= token.
    bool Publish(const std::wstring& name, const GameFiles& files, int64_t signed_serial = -1,
                 uint32_t delta_block = 0);
    bool PutGameFile(const std::wstring& name, const std::string& bytes);

    // Every path of the versions holds, in the game folder, exactly one version's content (or is missing
    // where a version lacks it): an old or a new file, never a mix.
    void ExpectEachFileIsOneOf(const std::vector<const GameFiles*>& versions);
    void ExpectGame(const GameFiles& files);
    void ExpectFailure(const std::wstring& text);
    void ExpectFinished();
    // The "qn_" files left in the temp folder.
    std::vector<std::wstring> TempDownloadFiles() const;
    // Starts the headless patcher as a process of its own on this game folder and configuration with one
    // connection, and kills it as soon as the resume state file `state_path` shows a segment present.
    // Returns the state's segment flags then; empty (with a test failure) when none arrived in time.
    std::string KillRunnerOnceASegmentArrived(const std::wstring& state_path);
    // Starts the headless patcher the same way with `connections` connections and kills it as soon as
    // `moment` returns true (asked every 20 ms). False (with a test failure) when the runner ended first or
    // the moment did not come within a minute.
    bool KillRunnerWhen(const std::function<bool()>& moment, int connections);

    TestServers& servers = SharedTestServers();
    std::wstring folder;
    Harness h;
};

}  // namespace qn::test
