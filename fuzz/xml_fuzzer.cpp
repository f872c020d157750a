// Feeds arbitrary bytes to the XML reader and checks that every offset of a parsed tree points at the
// markup it describes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/xml.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Walks the tree depth-first and checks that every offset lands on its markup in `src`; a tree
// nested more than 64 levels below the root fails the check.
void CheckElement(const qn::XmlElement& e, const std::string& src, int depth) {
    Check(depth <= 64);
    const size_t start = static_cast<size_t>(e.startOffset);
    Check(e.startOffset >= 0 && start < e.endOffset && e.endOffset <= src.size());
    Check(src[start] == '<' && src[e.endOffset - 1] == '>');
    Check(src.compare(start + 1, e.name.size(), e.name) == 0);
    if (e.selfClosing) {
        Check(e.contentStart == -1 && e.contentEnd == -1);
        // A self-closing tag ends in "/>", so its last two bytes must be exactly those, and it has
        // no content range.
        Check(src.compare(e.endOffset - 2, 2, "/>") == 0);
    } else {
        Check(e.contentStart > e.startOffset && e.contentStart <= e.contentEnd);
        // Because `contentStart` is greater than `startOffset`, `contentStart - 1` stays in range;
        // it must be the '>' that closes the start tag.
        Check(src[e.contentStart - 1] == '>' && src.compare(e.contentEnd, 2, "</") == 0);
    }
    for (const qn::XmlAttribute& a : e.attributes) {
        Check(a.valueStart > e.startOffset && a.valueStart <= a.valueEnd);
        Check(static_cast<size_t>(a.valueEnd) < e.endOffset);
        // Since `valueEnd` is below `endOffset`, this index is inside the element and must be the
        // closing quote, matching the byte just before `valueStart`.
        const char quote = src[a.valueEnd];
        Check((quote == '"' || quote == '\'') && src[a.valueStart - 1] == quote);
        Check(a.value.size() <= static_cast<size_t>(a.valueEnd - a.valueStart));  // decoding never grows
        Check(e.FindAttribute(a.name) != nullptr);
    }
    for (const qn::XmlElement& child : e.children) {
        // Each child must lie within its parent's content range before the recursion checks it in
        // turn.
        Check(child.startOffset >= e.contentStart && child.endOffset <= static_cast<uint32_t>(e.contentEnd));
        CheckElement(child, src, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qn::XmlDocument doc;
    std::string error;
    if (doc.Parse(text, &error)) {
        Check(doc.source == text);
        CheckElement(doc.root, doc.source, 0);
    } else {
        // A failed parse must still give a message with the " (satir " marker that ends in ')'.
        Check(error.find(" (satir ") != std::string::npos && error.back() == ')');
    }
    return 0;
}
