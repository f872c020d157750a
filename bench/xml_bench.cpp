// Throughput of the XML reader on an ordinary document and on inputs built to make a careless reader
// quadratic. Linear time shows as the same MB/s at both sizes. Prints figures only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xml/xml.h"

namespace {

// Appends whole copies of unit until the length reaches bytes, so the result can overshoot by up
// to one unit less one byte; a 12-byte unit with bytes 10 gives 12 bytes.
std::string Repeat(const std::string& unit, size_t bytes) {
    std::string s;
    // Reserving one extra unit covers that overshoot, so the loop never reallocates.
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) s += unit;
    return s;
}

void Measure(const char* name, const std::string& text) {
    qn::XmlDocument doc;
    std::string error;
    const int rounds = 5;
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    // All five rounds reuse one document, and ok and error keep only the last round's outcome.
    for (int i = 0; i < rounds; ++i) ok = doc.Parse(text, &error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The size column divides by 1048576, while the rate divides the bytes of all rounds by 1e6.
    std::printf("  %-28s %6.1f MiB  %8.1f MB/s  %s\n", name, text.size() / 1048576.0,
                text.size() * rounds / seconds / 1e6, ok ? "ok" : error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    // With the default of 8, the sizes are 1 MiB and 8 MiB.
    for (size_t size : {mib * 1048576 / 8, mib * 1048576}) {
        std::printf("input of about %zu KiB\n", size / 1024);
        Measure("locale-like document",
                "<l>" + Repeat("\n  <string key=\"QN_KEY\">Dosya &amp; metin &#xe7; <![CDATA[x]]></string>", size) +
                    "</l>");
        Measure("'&' without ';'", "<a>" + Repeat("&", size) + "</a>");
        Measure("'&#' runs", "<a v='" + Repeat("&#1234567890", size) + "'/>");
        Measure("empty elements", "<a>" + Repeat("<b x=''/>", size) + "</a>");
        // The comment here, and the CDATA section below, are never closed in the text.
        Measure("'-' run, open comment", "<a><!--" + Repeat("-", size));
        Measure("']' run, open CDATA", "<a><![CDATA[" + Repeat("]", size));
        Measure("nesting to the limit", Repeat("<e>", size));
    }
    return 0;
}
