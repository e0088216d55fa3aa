/*
 * Writes escaped HTML. appendEscaped walks the bytes: ASCII markup characters become entities,
 * control bytes become U+FFFD, and a multi-byte UTF-8 sequence is copied whole only when
 * utf8Length accepts it. Html::open writes a tag and the attributes marked shown, with escaped
 * values; close writes the end tag.
 */
#include "outputs/report/html.h"

namespace zarn {

namespace {

// The byte length of the UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    // C0 and C1 are left out because they only start overlong two-byte forms; leads above F4 would
    // encode more than U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    // The mask keeps only the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, and
    // 0x07 for four.
    unsigned cp = b & (0x3Fu >> (n - 1));
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, values past U+10FFFF and surrogates are rejected: E0 80 80 decodes to 0,
    // which is below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '&': out += "&amp;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                default:
                    if (b < 0x20 || b == 0x7F) out += "\xEF\xBF\xBD";
                    else out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        const size_t n = utf8Length(s, i);
        // Only the one bad byte is replaced, and decoding starts again at the next byte.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
}

Html& Html::open(std::string_view tag, std::initializer_list<Attr> attrs) {
    out_ += '<';
    out_ += tag;
    for (const Attr& a : attrs) {
        if (!a.shown) continue;
        out_ += ' ';
        out_ += a.name;
        out_ += "=\"";
        appendEscaped(out_, a.value);
        out_ += '"';
    }
    out_ += '>';
    return *this;
}

Html& Html::close(std::string_view tag) {
    out_ += "</";
    out_ += tag;
    out_ += '>';
    return *this;
}

}  // namespace zarn
