/*
 * Parses XML text with a recursive-descent Reader that moves a byte position forward over the
 * source and builds elements directly into the caller's root. Any error throws ParseError with a
 * reason and that position; XmlDocument::Parse catches it and turns it into a message with a
 * 1-based line number. Character data and attribute values pass through AppendDecoded, which
 * replaces the five named references and decimal or hex character references with UTF-8 and keeps
 * anything else as literal text. Attribute lookups compare names ignoring ASCII case and return
 * the first match.
 */
#include "xml/xml.h"

#include <algorithm>
#include <cstring>

#include "base/values.h"

namespace qn {
namespace {

// Elements nest at most this many levels below the root; it also bounds the reader's recursion.
constexpr int kMaxDepth = 64;
// A reference's ';' may lie at most this many bytes after its '&'; anything longer is literal text. It
// also keeps the decoder linear: a text full of '&' without ';' never searches far.
constexpr size_t kMaxReferenceSpan = 12;

// Thrown by Reader::Fail; offset is the reader's position when it failed.
struct ParseError {
    const char* reason;
    size_t offset;
};

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(unsigned char c) {
    // Every byte from 0x80 up is accepted, so multi-byte UTF-8 names pass without being decoded.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Only A to Z are lowered, so bytes outside ASCII must match exactly.
unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Worked values: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC. The caller keeps values at or below
// 0x10FFFF, so four bytes are enough.
void AppendUtf8(uint32_t code_point, std::string* out) {
    if (code_point <= 0x7F) {
        out->push_back(static_cast<char>(code_point));
    } else if (code_point <= 0x7FF) {
        out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point <= 0xFFFF) {
        out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// The replacement of the reference name between '&' and ';' (`name`, `length` bytes), appended to `out`.
// False when the name is not one the reader knows; the caller then keeps the '&' as text.
bool DecodeReference(const char* name, size_t length, std::string* out) {
    struct Named {
        const char* name;
        char replacement;
    };
    // Names match by exact length and bytes, so "&AMP;" is not decoded.
    static const Named kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const Named& n : kNamed) {
        if (length == std::strlen(n.name) && std::memcmp(name, n.name, length) == 0) {
            out->push_back(n.replacement);
            return true;
        }
    }
    // A numeric reference is '#', an optional 'x' or 'X', then at least one digit; "&#;" and
    // "&#x;" stay literal.
    if (length < 2 || name[0] != '#') return false;
    size_t i = 1;
    int base = 10;
    if (name[1] == 'x' || name[1] == 'X') {
        base = 16;
        i = 2;
    }
    if (i == length) return false;
    // At most 10 digits fit between '&' and ';', so the value cannot overflow 64 bits.
    uint64_t value = 0;
    for (; i < length; ++i) {
        // For example "&#233;" builds 233 and appends C3 A9; a letter in a decimal reference
        // rejects the whole reference.
        int digit = base == 16 ? HexDigit(name[i]) : (name[i] >= '0' && name[i] <= '9' ? name[i] - '0' : -1);
        if (digit < 0) return false;
        value = value * base + static_cast<uint64_t>(digit);
    }
    // Beyond the last code point UTF-8 has no encoding: such a reference stays literal text.
    if (value > 0x10FFFF) return false;
    AppendUtf8(static_cast<uint32_t>(value), out);
    return true;
}

// Appends the entity-decoded form of text[begin, end) to `out`.
void AppendDecoded(const std::string& text, size_t begin, size_t end, std::string* out) {
    const char* data = text.data();
    // Text without '&' is appended in one piece.
    const void* amp = std::memchr(data + begin, '&', end - begin);
    if (amp == nullptr) {
        out->append(data + begin, end - begin);
        return;
    }
    // Each decoded reference is shorter than its source ("&amp;" is 5 bytes for 1, "&#x10FFFF;" 10
    // bytes for 4), so the input length is enough to reserve.
    out->reserve(out->size() + (end - begin));
    size_t i = begin;
    while (i < end) {
        const char c = data[i];
        if (c != '&') {
            out->push_back(c);
            ++i;
            continue;
        }
        // With '&' at i = 0 and end = 100, limit is 13 and ';' is searched at positions 1 to 12,
        // so a name has at most 11 bytes.
        const size_t limit = std::min(end, i + kMaxReferenceSpan + 1);
        const void* semi = std::memchr(data + i + 1, ';', limit - (i + 1));
        if (semi != nullptr) {
            const size_t semi_at = static_cast<const char*>(semi) - data;
            if (DecodeReference(data + i + 1, semi_at - i - 1, out)) {
                i = semi_at + 1;
                continue;
            }
        }
        // An unknown or unterminated reference keeps the '&' and resumes at the next byte, so "a &
        // b" and "&foo;" come out unchanged.
        out->push_back('&');
        ++i;
    }
}

class Reader {
public:
    // Keeps a reference to the text, which must outlive the reader; Parse passes its own `source`.
    explicit Reader(const std::string& text) : text_(text), size_(text.size()) {}

    // Skips declarations, comments and whitespace around exactly one root element; empty or
    // whitespace-only input fails, as do a second root and stray text.
    void ReadDocument(XmlElement* root) {
        bool root_read = false;
        for (;;) {
            SkipWhitespace();
            if (AtEnd()) {
                if (root_read) return;
                Fail("Kok eleman yok");
            }
            if (StartsWith("<?")) {
                SkipPast("?>");
            } else if (StartsWith("<!--")) {
                SkipPast("-->");
            } else if (StartsWith("<!")) {
                SkipPast(">");
            } else if (text_[pos_] != '<') {
                Fail("Beklenmeyen metin");
            } else if (root_read) {
                Fail("Birden fazla kok eleman");
            } else {
                ReadElement(root, 0);
                root_read = true;
            }
        }
    }

private:
    // Throwing leaves whatever was built so far in the tree.
    [[noreturn]] void Fail(const char* reason) const { throw ParseError{reason, pos_}; }

    bool AtEnd() const { return pos_ >= size_; }

    bool StartsWith(const char* literal) const {
        const size_t length = std::strlen(literal);
        // The size test comes first, so compare never reads past the end of the text.
        return size_ - pos_ >= length && text_.compare(pos_, length, literal) == 0;
    }

    void SkipWhitespace() {
        while (pos_ < size_ && IsWhitespace(text_[pos_])) ++pos_;
    }

    // Comments, processing instructions and declarations: the end marker is searched from the '<' on
    // which the position stands, so "<?>" and "<!-->" end themselves.
    void SkipPast(const char* marker) {
        const size_t found = text_.find(marker, pos_);
        if (found == std::string::npos) Fail("Kapanmamis yapi");
        pos_ = found + std::strlen(marker);
    }

    std::string ReadName() {
        // Fails at the end of the text or on a byte that cannot start a name; names keep their
        // case.
        if (AtEnd() || !IsNameStart(static_cast<unsigned char>(text_[pos_]))) Fail("Gecersiz ad");
        const size_t start = pos_;
        ++pos_;
        while (pos_ < size_ && IsNameChar(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return text_.substr(start, pos_ - start);
    }

    void ReadAttribute(XmlElement* element) {
        XmlAttribute attribute;
        attribute.name = ReadName();
        SkipWhitespace();
        // Whitespace is allowed on both sides of '='.
        if (AtEnd() || text_[pos_] != '=') Fail("Ozellikte '=' yok");
        ++pos_;
        SkipWhitespace();
        if (AtEnd() || (text_[pos_] != '"' && text_[pos_] != '\'')) Fail("Ozellik degeri tirnaksiz");
        const char quote = text_[pos_];
        ++pos_;
        // The value ends at the first quote of its own kind, so the other kind may appear inside.
        const size_t close = text_.find(quote, pos_);
        if (close == std::string::npos) Fail("Ozellik degeri kapanmadi");
        // Decoding happens before pos_ moves, so valueStart and valueEnd span the raw text:
        // a='x&amp;y' spans 7 bytes but its value is 3.
        AppendDecoded(text_, pos_, close, &attribute.value);
        attribute.valueStart = static_cast<int32_t>(pos_);
        attribute.valueEnd = static_cast<int32_t>(close);
        pos_ = close + 1;
        element->attributes.push_back(std::move(attribute));
    }

    // The position is on the element's '<'.
    void ReadElement(XmlElement* element, int depth) {
        // The root reads at depth 0, so an element 65 levels below it fails.
        if (depth > kMaxDepth) Fail("Cok derin yapi");
        element->startOffset = static_cast<int32_t>(pos_);
        ++pos_;
        element->name = ReadName();
        for (;;) {
            SkipWhitespace();
            if (AtEnd()) Fail("Etiket kapanmadi");
            // "/>" is tested before '>'; such an element keeps contentStart and contentEnd at -1
            // and has no text or children.
            if (StartsWith("/>")) {
                pos_ += 2;
                element->selfClosing = 1;
                element->endOffset = static_cast<uint32_t>(pos_);
                return;
            }
            if (text_[pos_] == '>') {
                ++pos_;
                element->contentStart = static_cast<int32_t>(pos_);
                break;
            }
            ReadAttribute(element);
        }
        for (;;) {
            if (AtEnd()) Fail("Eleman kapanmadi");
            // The closing name must match exactly, case included; whitespace may come before its
            // '>' but not before the name.
            if (StartsWith("</")) {
                element->contentEnd = static_cast<int32_t>(pos_);
                pos_ += 2;
                if (ReadName() != element->name) Fail("Kapanis etiketi uyusmuyor");
                SkipWhitespace();
                if (AtEnd() || text_[pos_] != '>') Fail("Kapanis etiketi bozuk");
                ++pos_;
                element->endOffset = static_cast<uint32_t>(pos_);
                return;
            }
            if (StartsWith("<!--")) {
                SkipPast("-->");
            } else if (StartsWith("<![CDATA[")) {
                const size_t begin = pos_ + 9;
                const size_t close = text_.find("]]>", begin);
                if (close == std::string::npos) Fail("CDATA kapanmadi");
                // CDATA goes in raw, with no reference decoding, into the same text as character
                // data, in source order.
                element->text.append(text_, begin, close - begin);
                pos_ = close + 3;
            } else if (StartsWith("<?")) {
                SkipPast("?>");
            } else if (text_[pos_] == '<') {
                // Only this frame grows its own children, and only after the previous child is
                // complete, so the pointer to back() stays valid during the recursive read.
                element->children.emplace_back();
                ReadElement(&element->children.back(), depth + 1);
            } else {
                // Character data runs to the next '<'; if none is left, the next pass fails on the
                // end of the text.
                size_t next = text_.find('<', pos_);
                if (next == std::string::npos) next = size_;
                AppendDecoded(text_, pos_, next, &element->text);
                pos_ = next;
            }
        }
    }

    const std::string& text_;
    const size_t size_;
    size_t pos_ = 0;
};

}  // namespace

const XmlAttribute* XmlElement::FindAttribute(const std::string& wanted) const {
    for (const XmlAttribute& attribute : attributes) {
        // Different lengths cannot match, so only equal-length names are compared byte by byte.
        if (attribute.name.size() != wanted.size()) continue;
        bool equal = true;
        for (size_t i = 0; i < wanted.size() && equal; ++i)
            equal = FoldAscii(static_cast<unsigned char>(attribute.name[i])) ==
                    FoldAscii(static_cast<unsigned char>(wanted[i]));
        if (equal) return &attribute;
    }
    return nullptr;
}

std::string XmlElement::Attribute(const std::string& wanted, const std::string& default_text) const {
    const XmlAttribute* attribute = FindAttribute(wanted);
    return attribute != nullptr ? attribute->value : default_text;
}

int XmlElement::AttributeInt(const std::string& wanted, int default_value) const {
    const XmlAttribute* attribute = FindAttribute(wanted);
    return attribute != nullptr ? ParseInt(attribute->value, default_value) : default_value;
}

bool XmlDocument::Parse(const std::string& text, std::string* error_message) {
    // Offsets and the reader refer to the member copy; resetting root keeps a second Parse from
    // adding to the previous tree.
    source = text;
    root = XmlElement();
    try {
        Reader(source).ReadDocument(&root);
        return true;
    } catch (const ParseError& e) {
        if (error_message != nullptr) {
            // For "<a>\n<b>\n</a>" the mismatch is found on the third line: two '\n' come before
            // the offset, so line is 3.
            const size_t stop = std::min(e.offset, source.size());
            size_t line = 1;
            for (size_t i = 0; i < stop; ++i)
                if (source[i] == '\n') ++line;
            *error_message = std::string(e.reason) + " (satir " + std::to_string(line) + ")";
        }
        return false;
    }
}

}  // namespace qn
