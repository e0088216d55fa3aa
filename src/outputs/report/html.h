// HTML written a piece at a time: text is escaped unless the caller says
// the markup is the program's own (raw). Attribute values are escaped too.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zarn {

// Text made safe inside HTML and SVG: markup characters escaped, control
// bytes and bytes that are not UTF-8 shown as U+FFFD.
void appendEscaped(std::string& out, std::string_view text);

// One attribute of an element; left out where `shown` is false.
struct Attr {
    std::string_view name;
    std::string_view value;
    bool shown = true;
};

class Html {
public:
    explicit Html(std::string& out) : out_(out) {}

    // Text, escaped.
    Html& text(std::string_view s) {
        appendEscaped(out_, s);
        return *this;
    }
    // Markup or text that the program made itself and that is written as
    // it is: the caller vouches for it.
    Html& raw(std::string_view markup) {
        out_ += markup;
        return *this;
    }
    Html& raw(char c) {
        out_ += c;
        return *this;
    }
    // <tag name="value" ...>, the values escaped.
    Html& open(std::string_view tag, std::initializer_list<Attr> attrs = {});
    Html& close(std::string_view tag);
    // <tag ...>text</tag>, the text escaped.
    Html& element(std::string_view tag, std::initializer_list<Attr> attrs, std::string_view text) {
        return open(tag, attrs).text(text).close(tag);
    }
    Html& element(std::string_view tag, std::string_view text) { return element(tag, {}, text); }

    std::string& out() { return out_; }

private:
    std::string& out_;
};

}  // namespace zarn
