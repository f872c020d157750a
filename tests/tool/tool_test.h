#pragma once
// Running the operators' tool as operators do (a separate program with arguments, exit code and output),
// and the files around it: game folders, the served tree, and what a patcher would make of that tree.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qn::test {

struct ToolRun {
    int exit_code = -1;  // the exit status; 128 + N when signal N ended it
    std::string out;
    std::string err;
};

// Runs the built quenlor-tool with `args`; `env` adds "NAME=value" entries to the environment.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Where RunTool's tool keeps the publish state of `out_dir` (an existing folder) by default.
std::string StateFileOf(const std::string& out_dir);
// "exit N, stdout: ..., stderr: ..." for failure messages.
std::string Describe(const ToolRun& run);

// A temporary folder with narrow paths.
class Folder {
public:
    std::string path() const;
    std::string operator/(const std::string& relative) const;

private:
    TempDir dir_;
};

// Writes `bytes` to `path`, creating its folders.
void PutFile(const std::string& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string GetFile(const std::string& path);
bool Exists(const std::string& path);
// path -> bytes of every file under `root` (relative '/' paths), for before/after comparisons.
std::map<std::string, std::string> Snapshot(const std::string& root);
void CopyTree(const std::string& from, const std::string& to);

// A game folder's content: relative path ('/'-separated) -> bytes.
using Game = std::map<std::string, std::string>;
void WriteGame(const std::string& dir, const Game& game);
// Deterministic bytes that compress like game data (`text`) or not at all.
std::string GameBytes(size_t size, uint32_t seed, bool text);

// What a patcher reads from a served tree, checked with its own parsers and decoder: the configuration
// `config_bytes` with the signature file `signature_bytes` (when `public_key_text` is not empty), every
// source's list (the source URL `base_url` + folder maps to `out_dir` + folder) with its signature, and
// every listed file's .lz: decodes to the listed CRC-32, size and SHA-256. Empty when all agree, else the
// first disagreement.
std::string CheckServedTree(const std::string& out_dir, const std::string& base_url, const std::string& config_bytes,
                            const std::string& signature_bytes, const std::string& public_key_text);
// The same for the tree's current configuration file and its .sig.
std::string CheckServedTree(const std::string& out_dir, const std::string& base_url, const std::string& public_key_text,
                            const std::string& config_name = "rilvane_config.xml");

// Writes a small program at `path` carrying a skin package (resource RCDATA 900) whose quenlor.ini holds
// `ini_lines` in its [patcher] section and whose url file reads the configuration at `config_url`: what
// publish --patcher inspects. Not a program anyone could run.
void WriteSkinnedPatcher(const std::string& path, const std::string& ini_lines, const std::string& config_url);

// Runs /usr/bin/python3 with `script` on stdin and `args`; returns its exit code, output in `out`.
int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out);

}  // namespace qn::test
