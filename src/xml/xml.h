#pragma once
// The one small, non-validating XML reader for every XML input (skin layout, locale file, url file,
// remote configuration, news feed). UTF-8 in (callers normalise with NormalizeToUtf8 first), a tree of
// elements with attributes, text and source offsets out, or the first error with its line number.

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

struct XmlAttribute {
    std::string name;   // as written
    std::string value;  // entity-decoded
    int32_t valueStart = 0;  // offset of the first character after the opening quote
    int32_t valueEnd = 0;    // offset of the closing quote
};

struct XmlElement {
    std::string name;  // as written, case kept
    std::vector<XmlAttribute> attributes;  // source order; duplicates kept, lookups find the first
    std::vector<XmlElement> children;      // source order
    // Every character-data run (entity-decoded) and CDATA section (raw) of this element, untrimmed;
    // the text of children is not included.
    std::string text;
    int32_t startOffset = 0;   // offset of the element's '<'
    uint32_t endOffset = 0;    // offset just past the '>' that ends the element
    int32_t contentStart = -1; // just past the start tag's '>'; -1 for an empty-element tag
    int32_t contentEnd = -1;   // offset of the closing tag's '<'; -1 for an empty-element tag
    uint8_t selfClosing = 0;   // 1 for <name .../>

    // The first attribute whose name equals `name` ignoring ASCII case, or null.
    const XmlAttribute* FindAttribute(const std::string& name) const;
    // The attribute's value, or `default_text` when absent (a present empty value gives "").
    std::string Attribute(const std::string& name, const std::string& default_text) const;
    // ParseInt of the value when present (so a non-number gives the default too), else `default_value`.
    int AttributeInt(const std::string& name, int default_value) const;
};

class XmlDocument {
public:
    XmlElement root;
    std::string source;  // the parsed text; every offset points into it

    // Copies `text` into `source` and reads it. On failure returns false and, when `error_message` is
    // not null, stores the reason with " (satir N)" appended (narrow ASCII); `root` then holds what was
    // read before the error and must not be used.
    bool Parse(const std::string& text, std::string* error_message);
};

}  // namespace qn
