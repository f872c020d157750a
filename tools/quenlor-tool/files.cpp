// The path texts of files.h, the same on every system but for which characters separate folders.
#include "files.h"

namespace qn::tool {
namespace {

#ifdef _WIN32
constexpr char kSeparators[] = "/\\";
#else
constexpr char kSeparators[] = "/";
#endif

// A backslash counts as a separator only when kSeparators has a second character, which is the
// case only in Windows builds.
bool IsSeparator(char c) { return c == '/' || (kSeparators[1] != '\0' && c == '\\'); }

}  // namespace

std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    // A "/" is added only when `a` does not already end in a separator, so "out/" and "x" give
    // "out/x", as do "out" and "x"; `b` is appended as written, even if it starts with a
    // separator.
    return IsSeparator(a.back()) ? a + b : a + "/" + b;
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparators);
    // A bare name such as "a.txt" has the current folder "." as its parent.
    if (slash == std::string::npos) return ".";
    // "/etc" gives "/", and "/" gives "/" itself, so MakeDirectories' parent != path test ends its
    // recursion at the root.
    if (slash == 0) return path.substr(0, 1);
    // "C:/" is a root; its parent is itself.
    if (slash == 2 && path[1] == ':' && kSeparators[1] != '\0') return path.substr(0, 3);
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool GlobMatch(const std::string& pattern, const std::string& subject) {
    // Backtracking on the last '*' only: linear in practice, never exponential.
    size_t p = 0, s = 0, star = std::string::npos, star_s = 0;
    // On a mismatch after a '*', the last '*' is retried matching one more subject character: for
    // "*.c" against "ab.c", '.' fails at 'a' and at 'b', then matches at '.', and "c" follows.
    while (s < subject.size()) {
        bool matched = false;
        size_t next = p;
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                star = p++;
                star_s = s;
                continue;
            }
            if (c == '?') {
                matched = true;
                next = p + 1;
            } else if (c == '[') {
                size_t q = p + 1;
                const bool negate = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
                if (negate) ++q;
                bool in_set = false;
                bool first = true;
                // The first character after '[' (or after "[!") is taken as a member even when it
                // is ']', so "[]]" matches ']'.
                while (q < pattern.size() && (first || pattern[q] != ']')) {
                    first = false;
                    char low = pattern[q];
                    if (low == '\\' && q + 1 < pattern.size()) low = pattern[++q];
                    char high = low;
                    // A '-' directly before the closing ']' is a literal member, not a range.
                    if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
                        high = pattern[q + 2];
                        q += 2;
                    }
                    if (subject[s] >= low && subject[s] <= high) in_set = true;
                    ++q;
                }
                if (q < pattern.size()) {  // a closed set
                    matched = in_set != negate;
                    next = q + 1;
                } else {  // an unclosed '[' is an ordinary character
                    matched = subject[s] == '[';
                    next = p + 1;
                }
            } else if (c == '\\' && p + 1 < pattern.size()) {
                matched = subject[s] == pattern[p + 1];
                next = p + 2;
            } else {
                matched = subject[s] == c;
                next = p + 1;
            }
        }
        if (matched) {
            p = next;
            ++s;
        } else if (star != std::string::npos) {
            p = star + 1;
            s = ++star_s;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace qn::tool
