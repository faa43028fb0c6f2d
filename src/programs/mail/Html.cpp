// The text of an HTML document, as a reader of the mail sees it.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/Mail.h"
#include "text/Charset.h"

namespace veltamor::mail {

namespace {

std::string Utf8(unsigned long c) {
    // Zero, anything past U+10FFFF and the UTF-16 surrogate range all come out as U+FFFD, so "#0"
    // still yields a character.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    return text::Utf8Of(static_cast<uint32_t>(c));
}

// The character a reference names ("amp", "#233", "#xE9"); "" when it names none known.
std::string Reference(const std::string &name) {
    static const struct {
        const char *name;
        unsigned long c;
    } kNamed[] = {{"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
                  {"apos", '\''},    {"nbsp", 0xA0},     {"eacute", 0xE9},  {"egrave", 0xE8},
                  {"agrave", 0xE0},  {"ccedil", 0xE7},   {"ecirc", 0xEA},   {"ocirc", 0xF4},
                  {"euro", 0x20AC},  {"copy", 0xA9},     {"laquo", 0xAB},   {"raquo", 0xBB},
                  {"rsquo", 0x2019}, {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013}};
    // The reference is numeric only when something follows the "#". A lone "#" falls through to
    // the named table and matches nothing.
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const char *digits = name.c_str() + (hex ? 2 : 1);
        char *end = nullptr;
        const unsigned long c = std::strtoul(digits, &end, hex ? 16 : 10);
        // The digits must fill the rest of the name. "#xE9" gives U+00E9, while "#x" or "#12a"
        // gives "", and the "&" then stays literal.
        return end != digits && *end == '\0' ? Utf8(c) : "";
    }
    for (const auto &n : kNamed) {
        if (name == n.name) return Utf8(n.c);
    }
    return "";
}

bool IsBlock(const std::string &tag) {
    static const char *const kBlocks[] = {"p",   "div",   "br", "tr", "li", "h1",
                                          "h2",  "h3",    "h4", "h5", "h6", "blockquote",
                                          "pre", "table", "ul", "ol", "hr"};
    for (const char *b : kBlocks) {
        if (tag == b) return true;
    }
    return false;
}

}  // namespace

std::string HtmlToText(const std::string &html) {
    std::string text;
    bool space = false;     // white space met since the last character written
    std::string skipUntil;  // the closing tag of a script or style element being skipped
    for (size_t i = 0; i < html.size();) {
        const char c = html[i];
        if (c == '<') {
            const size_t end = html.find('>', i);
            // A "<" with no later ">" ends the conversion, so the rest of the document is dropped.
            if (end == std::string::npos) break;
            std::string tag;
            size_t t = i + 1;
            const bool closing = t < end && html[t] == '/';
            if (closing) ++t;
            // Only letters and digits make up the name, lower-cased. "<BR/>" gives "br", and
            // "<!DOCTYPE" gives an empty name that matches nothing.
            while (t < end && std::isalnum(static_cast<unsigned char>(html[t]))) {
                tag += static_cast<char>(std::tolower(static_cast<unsigned char>(html[t++])));
            }
            i = end + 1;
            // While skipping, only a closing tag with the same name ends the skip. Every other tag
            // is passed over.
            if (!skipUntil.empty()) {
                if (closing && tag == skipUntil) skipUntil.clear();
                continue;
            }
            if (!closing && (tag == "script" || tag == "style" || tag == "head")) {
                skipUntil = tag;
            } else if (IsBlock(tag)) {
                // A block tag starts a new line, never two in a row, and drops any pending white
                // space.
                if (!text.empty() && text.back() != '\n') text += '\n';
                space = false;
            }
            continue;
        }
        if (!skipUntil.empty()) {
            ++i;
            continue;
        }
        std::string piece(1, c);
        ++i;
        if (c == '&') {
            const size_t semi = html.find(';', i);
            // A reference is looked up only when its ";" comes within ten characters. Otherwise,
            // or when it names nothing known, the "&" is written as it is.
            if (semi != std::string::npos && semi - i <= 10) {
                const std::string named = Reference(html.substr(i, semi - i));
                if (!named.empty()) {
                    piece = named;
                    i = semi + 1;
                }
            }
        }
        // A white-space byte only marks that a space is due, so a run of them collapses into one.
        if (piece.size() == 1 && std::isspace(static_cast<unsigned char>(piece[0]))) {
            space = true;
            continue;
        }
        // The pending space is written only between characters on the same line. White space at
        // the start of the text or of a line is dropped.
        if (space && !text.empty() && text.back() != '\n') text += ' ';
        space = false;
        text += piece;
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

}  // namespace veltamor::mail
