#include "xml/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace qn {
namespace {

std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
}

TEST(XmlReader, ErrorsCarryReasonAndLine) {
    struct Case {
        const char* name;
        std::string xml;
        const char* error;
    };
    const Case cases[] = {
        {"empty text", "", "Kok eleman yok (satir 1)"},
        {"only prolog, line of the end", " \n<!-- c -->\n<!DOCTYPE x>\n", "Kok eleman yok (satir 4)"},
        {"second root", "<a/><b/>", "Birden fazla kok eleman (satir 1)"},
        {"text after root", "<a/>x", "Beklenmeyen metin (satir 1)"},
        {"byte-order mark", "\xEF\xBB\xBF<a/>", "Beklenmeyen metin (satir 1)"},
        {"internal subset", "<!DOCTYPE a [<!ENTITY x 'y'>]><a/>", "Beklenmeyen metin (satir 1)"},
        {"open comment", "<!-- x", "Kapanmamis yapi (satir 1)"},
        {"open instruction", "<?xml ", "Kapanmamis yapi (satir 1)"},
        {"open declaration", "<!DOCTYPE a", "Kapanmamis yapi (satir 1)"},
        {"open comment in content", "<a><!-- </a>", "Kapanmamis yapi (satir 1)"},
        {"open instruction in content", "<a><?p </a>", "Kapanmamis yapi (satir 1)"},
        {"doctype in content", "<a><!DOCTYPE b></a>", "Gecersiz ad (satir 1)"},
        {"digit starts a name", "<1/>", "Gecersiz ad (satir 1)"},
        {"text ends at a name", "<", "Gecersiz ad (satir 1)"},
        {"empty closing name", "<a></>", "Gecersiz ad (satir 1)"},
        {"bad attribute name", "<a -x='1'/>", "Gecersiz ad (satir 1)"},
        {"slash without >", "<a/", "Gecersiz ad (satir 1)"},
        {"end in start tag", "<a", "Etiket kapanmadi (satir 1)"},
        {"end after attribute", "<a x='1' \n", "Etiket kapanmadi (satir 2)"},
        {"attribute without =", "<a x/>", "Ozellikte '=' yok (satir 1)"},
        {"end after attribute name", "<a x", "Ozellikte '=' yok (satir 1)"},
        {"unquoted value", "<a x=1/>", "Ozellik degeri tirnaksiz (satir 1)"},
        {"end after =", "<a x= ", "Ozellik degeri tirnaksiz (satir 1)"},
        {"unclosed value", "<a x=\"1>", "Ozellik degeri kapanmadi (satir 1)"},
        {"end in content", "<a>", "Eleman kapanmadi (satir 1)"},
        {"end in text", "<a>\ntext", "Eleman kapanmadi (satir 2)"},
        {"end after child", "<a><b/>", "Eleman kapanmadi (satir 1)"},
        {"other closing name", "<a><b></a>", "Kapanis etiketi uyusmuyor (satir 1)"},
        {"closing name in other case", "<a></A>", "Kapanis etiketi uyusmuyor (satir 1)"},
        {"closing name longer", "<a></ab>", "Kapanis etiketi uyusmuyor (satir 1)"},
        {"junk in closing tag", "<a></a x>", "Kapanis etiketi bozuk (satir 1)"},
        {"end in closing tag", "<a></a ", "Kapanis etiketi bozuk (satir 1)"},
        {"open CDATA", "<a><![CDATA[x</a>", "CDATA kapanmadi (satir 1)"},
        {"third line, LF", "<a>\n<b>\n</c>", "Kapanis etiketi uyusmuyor (satir 3)"},
        {"third line, CR LF", "<a>\r\n<b>\r\n</c>", "Kapanis etiketi uyusmuyor (satir 3)"},
        {"66 levels", Nested(66), "Cok derin yapi (satir 1)"},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        std::string error = "unchanged";
        EXPECT_FALSE(doc.Parse(c.xml, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(doc.Parse(c.xml, nullptr)) << c.name;
    }
}

TEST(XmlReader, SelfClosingElement) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse("<a/>", nullptr));
    EXPECT_EQ(doc.root.name, "a");
    EXPECT_EQ(doc.root.selfClosing, 1);
    EXPECT_EQ(doc.root.startOffset, 0);
    EXPECT_EQ(doc.root.endOffset, 4u);
    EXPECT_EQ(doc.root.contentStart, -1);
    EXPECT_EQ(doc.root.contentEnd, -1);
    EXPECT_EQ(doc.source, "<a/>");
}

TEST(XmlReader, AttributesTextCdataAndOffsets) {
    // Offsets:          0         1         2         3         4
    //                   012345678901234567890123456789012345678901
    const std::string xml = "<a x='1' y=\"2\">t&amp;u<![CDATA[&lt;]]></a>";
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Parse(xml, &error)) << error;
    const XmlElement& a = doc.root;
    ASSERT_EQ(a.attributes.size(), 2u);
    EXPECT_EQ(a.attributes[0].name, "x");
    EXPECT_EQ(a.attributes[0].value, "1");
    EXPECT_EQ(a.attributes[0].valueStart, 6);
    EXPECT_EQ(a.attributes[0].valueEnd, 7);
    EXPECT_EQ(a.attributes[1].name, "y");
    EXPECT_EQ(a.attributes[1].value, "2");
    EXPECT_EQ(a.attributes[1].valueStart, 12);
    EXPECT_EQ(a.attributes[1].valueEnd, 13);
    EXPECT_EQ(a.text, "t&u&lt;");
    EXPECT_EQ(a.startOffset, 0);
    EXPECT_EQ(a.contentStart, 15);
    EXPECT_EQ(a.contentEnd, 38);
    EXPECT_EQ(a.endOffset, 42u);
    EXPECT_EQ(a.selfClosing, 0);
}

TEST(XmlReader, TreeShapeAndSkippedMarkup) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<!-- head -->\n"
        "<r a:b-c.d_9=\"v\"x='<\">\n'> <c\n/>x<!--c--><?p?>y<!-->z<d k = 'w'></d >\n</r>\n<!-- tail -->\n";
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Parse(xml, &error)) << error;
    const XmlElement& r = doc.root;
    EXPECT_EQ(r.name, "r");
    ASSERT_EQ(r.attributes.size(), 2u);
    EXPECT_EQ(r.attributes[0].name, "a:b-c.d_9");
    EXPECT_EQ(r.attributes[1].value, "<\">\n");
    EXPECT_EQ(r.text, " xyz\n");  // whitespace between children is kept, "<!-->" is a whole comment
    ASSERT_EQ(r.children.size(), 2u);
    EXPECT_EQ(r.children[0].name, "c");
    EXPECT_EQ(r.children[0].selfClosing, 1);
    EXPECT_EQ(r.children[1].Attribute("K", "?"), "w");
    EXPECT_EQ(r.children[1].text, "");
    EXPECT_EQ(r.children[1].contentStart, r.children[1].contentEnd);
    EXPECT_EQ(xml.substr(r.children[1].startOffset, 2), "<d");
    EXPECT_EQ(xml.substr(r.children[1].endOffset - 5, 5), "</d >");

    // Names may carry bytes above 0x7F without any UTF-8 check.
    ASSERT_TRUE(doc.Parse("<\xC3\xA7\xFF>\xFE</\xC3\xA7\xFF>", &error)) << error;
    EXPECT_EQ(doc.root.name, "\xC3\xA7\xFF");
    EXPECT_EQ(doc.root.text, "\xFE");
}

TEST(XmlReader, EntityDecoding) {
    struct Case {
        const char* escaped;
        std::string decoded;
    };
    const Case cases[] = {
        {"&#72;&#x49;&#xe7;", "HI\xC3\xA7"},
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&nbsp;", "&nbsp;"},
        {"AT&T;", "AT&T;"},
        {"&verylongname1;", "&verylongname1;"},
        {"&#0000000065;", "A"},                // ';' 12 bytes after '&'
        {"&#00000000065;", "&#00000000065;"},  // 13 bytes
        {"&AMP;", "&AMP;"},
        {"&amp", "&amp"},
        {"&&amp;", "&&"},
        {"& amp;", "& amp;"},
        {"&#;&#x;&#X;", "&#;&#x;&#X;"},
        {"&#12a;&#xG1;&#-1;", "&#12a;&#xG1;&#-1;"},
        {"&#x7F;&#x80;", "\x7F\xC2\x80"},
        {"&#2047;&#2048;", "\xDF\xBF\xE0\xA0\x80"},
        {"&#xFFFF;&#x10000;", "\xEF\xBF\xBF\xF0\x90\x80\x80"},
        {"&#X10fFfF;", "\xF4\x8F\xBF\xBF"},
        {"&#xD800;", "\xED\xA0\x80"},
        {"&#x110000;&#99999999999;", "&#x110000;&#99999999999;"},
        {"a&#0;b", std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        std::string error;
        ASSERT_TRUE(doc.Parse(std::string("<a v=\"") + c.escaped + "\">" + c.escaped + "</a>", &error))
            << c.escaped << ": " << error;
        EXPECT_EQ(doc.root.text, c.decoded) << c.escaped;
        EXPECT_EQ(doc.root.Attribute("v", ""), c.decoded) << c.escaped;
    }
}

TEST(XmlReader, DepthLimit) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse(Nested(65), nullptr));
    const XmlElement* e = &doc.root;
    int depth = 1;
    while (!e->children.empty()) {
        e = &e->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, 65);
}

TEST(XmlReader, AttributeLookup) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse("<a name='first' NAME='second' size='12px' n='-7' e='' \xC3\x87='c'/>", nullptr));
    const XmlElement& a = doc.root;
    ASSERT_NE(a.FindAttribute("NAME"), nullptr);
    EXPECT_EQ(a.FindAttribute("NAME")->value, "first");
    EXPECT_EQ(a.FindAttribute("nam"), nullptr);
    EXPECT_EQ(a.FindAttribute("\xC3\xA7"), nullptr);  // only A..Z fold
    EXPECT_EQ(a.Attribute("E", "default"), "");
    EXPECT_EQ(a.Attribute("missing", "default"), "default");
    EXPECT_EQ(a.AttributeInt("size", 5), 5);
    EXPECT_EQ(a.AttributeInt("N", 5), -7);
    EXPECT_EQ(a.AttributeInt("missing", 5), 5);
}

TEST(XmlReader, ReparseReplacesEverything) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse("<a x='1'><b/>text</a>", nullptr));
    ASSERT_FALSE(doc.Parse("<c><d>", nullptr));
    ASSERT_TRUE(doc.Parse("<e/>", nullptr));
    EXPECT_EQ(doc.root.name, "e");
    EXPECT_TRUE(doc.root.attributes.empty());
    EXPECT_TRUE(doc.root.children.empty());
    EXPECT_EQ(doc.root.text, "");
    EXPECT_EQ(doc.source, "<e/>");
}

// Inputs built to make a careless reader quadratic or deep; each must finish with the right answer.
TEST(XmlReader, AdversarialInputsStayLinear) {
    const size_t n = 1 << 20;
    XmlDocument doc;
    std::string error;

    ASSERT_TRUE(doc.Parse("<a>" + std::string(n, '&') + "</a>", &error)) << error;
    EXPECT_EQ(doc.root.text.size(), n);
    ASSERT_TRUE(doc.Parse("<a v='" + std::string(n, '&') + "'/>", &error)) << error;
    EXPECT_EQ(doc.root.attributes[0].value.size(), n);

    std::string many;
    for (size_t i = 0; i < n / 8; ++i) many += "<b x=''/>";
    ASSERT_TRUE(doc.Parse("<a>" + many + "</a>", &error)) << error;
    EXPECT_EQ(doc.root.children.size(), n / 8);

    std::string open;
    for (size_t i = 0; i < n / 3; ++i) open += "<e>";
    EXPECT_FALSE(doc.Parse(open, &error));
    EXPECT_EQ(error, "Cok derin yapi (satir 1)");
    EXPECT_FALSE(doc.Parse("<a>" + std::string(n, '-') + "<!-" + "-", &error));
    EXPECT_EQ(error, "Kapanmamis yapi (satir 1)");
    EXPECT_FALSE(doc.Parse("<a><![CDATA[" + std::string(n, ']') + " >", &error));
    EXPECT_EQ(error, "CDATA kapanmadi (satir 1)");
    EXPECT_FALSE(doc.Parse(std::string(n, '\n') + "<a", &error));
    EXPECT_EQ(error, "Etiket kapanmadi (satir " + std::to_string(n + 1) + ")");
}

}  // namespace
}  // namespace qn
