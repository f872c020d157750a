// The tool's own path helpers where they stand in for the system's: --exclude patterns match as fnmatch(3)
// without flags does (the Windows tool has no fnmatch), checked against the C library here.
#include <fnmatch.h>

#include <gtest/gtest.h>

#include "files.h"

namespace qn::test {
namespace {

TEST(ToolFiles, GlobMatchAgreesWithFnmatch) {
    const char* const patterns[] = {"*.pdb", "temp", "logs/*.txt", "*", "?", "a?c", "[abc]*", "[!abc]*", "[a-c]x",
                                    "[]]", "[!]]", "\\*", "a\\?", "[", "a[", "*a*b*c*", "**", "*/*", "", "x[0-9][0-9]"};
    const char* const subjects[] = {"game.pdb", "temp", "logs/a.txt", "logs/sub/a.txt", "a", "abc", "axc", "bx",
                                    "dx", "]", "x", "*", "a?", "ab", "[", "a[", "aXbYc", "cba", "", "dir/file",
                                    "x12", "x1"};
    for (const char* pattern : patterns)
        for (const char* subject : subjects)
            EXPECT_EQ(tool::GlobMatch(pattern, subject), fnmatch(pattern, subject, 0) == 0)
                << "pattern \"" << pattern << "\", subject \"" << subject << "\"";
}

TEST(ToolFiles, PathTexts) {
    struct Case {
        const char* path;
        const char* parent;
        const char* base;
    };
    const Case cases[] = {{"a/b/c", "a/b", "c"}, {"c", ".", "c"}, {"/c", "/", "c"}, {"a/", "a", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(tool::ParentOf(c.path), c.parent) << c.path;
        EXPECT_EQ(tool::BaseName(c.path), c.base) << c.path;
    }
    EXPECT_EQ(tool::JoinPath("a", "b"), "a/b");
    EXPECT_EQ(tool::JoinPath("a/", "b"), "a/b");
    EXPECT_EQ(tool::JoinPath("", "b"), "b");
}

}  // namespace
}  // namespace qn::test
