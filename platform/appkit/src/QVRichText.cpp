// RTF into the HTML subset of the text views.

#include <appkit/QVRichText.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Windows-1252's characters 0x80 to 0x9F (0 where it has none).
const char16_t kCP1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The size of c picks one to four bytes: the lead byte carries the top bits and each following
// byte six more. 0x2014 takes the three-byte branch and becomes E2 80 94.
void AppendUTF8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Formatting in force inside one RTF group. An opening brace copies it and the closing brace drops
// the copy, so changes made within a group end with it, while skip passes down to nested groups.
struct State {
    bool skip = false; // a destination left out
    bool bold = false, italic = false, underline = false;
    int uc = 1; // characters that stand in for each \uN
};

// Walks the input once, keeping a stack of group states and appending to out_. Paragraph and style
// tags are written lazily, when text needs them. out_ is not cleared at the start, so use one
// Reader for one run().
class Reader {
public:
    // Bytes above 127 outside control words are Windows-1252 in RTF, UTF-8 in plain text.
    Reader(const std::string& rtf, bool html, bool utf8) : in_(rtf), html_(html), utf8_(utf8) {}

    std::string run() {
        std::vector<State> stack{State{}};
        size_t pendingSkip = 0; // stand-in characters of the last \uN still to drop
        for (size_t i = 0; i < in_.size(); ++i) {
            char c = in_[i];
            State& st = stack.back();
            if (c == '{') {
                // The push can reallocate the vector and leave st dangling, hence stack.back()
                // from here on.
                stack.push_back(st);
                // "{\*\dest ...}": a destination this reader does not know.
                if (in_.compare(i + 1, 2, "\\*") == 0) {
                    stack.back().skip = true;
                }
                continue;
            }
            if (c == '}') {
                // The bottom state stays even with surplus closing braces, since stack.back()
                // needs an element.
                if (stack.size() > 1) {
                    stack.pop_back();
                }
                continue;
            }
            // Raw line breaks in the source carry no meaning; paragraphs come from \par. This also
            // drops the CR of CRLF plain text, whose LF AsRTF has already turned into \par.
            if (c == '\r' || c == '\n') {
                continue;
            }
            if (c != '\\') {
                if (pendingSkip > 0) {
                    --pendingSkip;
                    continue;
                }
                literal(stack.back(), static_cast<unsigned char>(c));
                continue;
            }
            // A control symbol or word.
            if (i + 1 >= in_.size()) {
                break;
            }
            char n = in_[i + 1];
            if (!std::isalpha(static_cast<unsigned char>(n))) {
                i += 1;
                // i now stands on the quote, so both hex digits must exist at i + 1 and i + 2.
                // \'93 gives byte 0x93, table entry 19, which is 0x201C; bytes from 0xA0 up equal
                // their Unicode code points. A result of 0 writes nothing.
                if (n == '\'' && i + 2 < in_.size()) {
                    int byte = static_cast<int>(std::strtol(in_.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                    if (pendingSkip > 0) {
                        --pendingSkip;
                        continue;
                    }
                    unsigned long u = byte >= 0x80 && byte <= 0x9F ? kCP1252High[byte - 0x80] : byte;
                    if (u != 0) {
                        text(stack.back(), u);
                    }
                } else if (n == '\\' || n == '{' || n == '}') {
                    text(stack.back(), static_cast<unsigned char>(n));
                } else if (n == '~') {
                    text(stack.back(), 0xA0);
                } else if (n == '_') {
                    text(stack.back(), 0x2011);
                } else if (n == '\n' || n == '\r') {
                    paragraph(stack.back());
                }
                continue; // "\-" and the others are dropped
            }
            size_t j = i + 1;
            while (j < in_.size() && std::isalpha(static_cast<unsigned char>(in_[j]))) {
                ++j;
            }
            std::string word = in_.substr(i + 1, j - i - 1);
            bool hasNumber = false;
            long number = 0;
            size_t k = j;
            // The number is optional and may be negative. At most ten characters are taken, sign
            // included, which bounds what strtol gets.
            if (k < in_.size() && (in_[k] == '-' || std::isdigit(static_cast<unsigned char>(in_[k])))) {
                size_t start = k++;
                while (k < in_.size() && std::isdigit(static_cast<unsigned char>(in_[k])) && k - start < 10) {
                    ++k;
                }
                number = std::strtol(in_.substr(start, k - start).c_str(), nullptr, 10);
                hasNumber = true;
            }
            if (k < in_.size() && in_[k] == ' ') {
                ++k; // the delimiter belongs to the word
            }
            // The loop's own ++i then lands on k. For "\b0 x" the word is "b", the number 0, the
            // space is consumed, and reading resumes at "x".
            i = k - 1;
            control(stack.back(), word, hasNumber, number, pendingSkip);
        }
        // Ends a last paragraph that had no \par; adds nothing if none is open.
        closeParagraph();
        return out_;
    }

private:
    // Applies one control word to the current group's state or writes its character. A destination
    // word sets skip, so in {\fonttbl{\f0 Arial;}} the nested group inherits it and the font name
    // is dropped. Words not listed have no effect.
    void control(State& st, const std::string& word, bool hasNumber, long number, size_t& pendingSkip) {
        static const char* const kDestinations[] = {
            "fonttbl",   "colortbl",          "stylesheet", "info",    "pict",     "header",
            "footer",    "headerl",           "headerr",    "footerl", "footerr",  "object",
            "listtable", "listoverridetable", "xmlnstbl",   "rsidtbl", "generator"};
        for (const char* d : kDestinations) {
            if (word == d) {
                st.skip = true;
                return;
            }
        }
        // \b and \b1 switch a style on, \b0 switches it off.
        bool on = !hasNumber || number != 0;
        if (word == "par") {
            paragraph(st);
        } else if (word == "line") {
            if (!st.skip) {
                // The break has to sit inside a paragraph and under the current style tags, even
                // when no text came before it.
                openParagraph();
                syncStyle(st);
                out_ += html_ ? "<br>" : "\n";
            }
        } else if (word == "tab") {
            text(st, '\t');
        } else if (word == "b") {
            st.bold = on;
        } else if (word == "i") {
            st.italic = on;
        } else if (word == "ul") {
            st.underline = on;
        } else if (word == "ulnone") {
            st.underline = false;
        } else if (word == "plain" || word == "pard") {
            st.bold = st.italic = st.underline = false;
        } else if (word == "uc" && hasNumber && number >= 0) {
            st.uc = static_cast<int>(number);
        } else if (word == "u" && hasNumber) {
            // RTF writes N as a signed 16-bit value, so larger code units arrive negative: -3913
            // becomes 61623, or 0xF0B7.
            text(st, static_cast<unsigned long>(number < 0 ? number + 65536 : number));
            pendingSkip = static_cast<size_t>(st.uc);
        } else if (word == "emdash") {
            text(st, 0x2014);
        } else if (word == "endash") {
            text(st, 0x2013);
        } else if (word == "bullet") {
            text(st, 0x2022);
        } else if (word == "lquote") {
            text(st, 0x2018);
        } else if (word == "rquote") {
            text(st, 0x2019);
        } else if (word == "ldblquote") {
            text(st, 0x201C);
        } else if (word == "rdblquote") {
            text(st, 0x201D);
        }
    }

    // Called before any output, so HTML text always lands inside a <p>. Plain mode writes nothing
    // here but still sets open_, which closeParagraph() needs to add its newline.
    void openParagraph() {
        if (!open_) {
            out_ += html_ ? "<p>" : "";
            open_ = true;
        }
    }
    // Closes in the reverse of the order syncStyle() opens, keeping the tags nested. Resetting
    // shown_ makes the next text reopen whatever styles still apply.
    void closeStyle() {
        if (html_) {
            if (shown_.underline)
                out_ += "</u>";
            if (shown_.italic)
                out_ += "</i>";
            if (shown_.bold)
                out_ += "</b>";
        }
        shown_ = State{};
    }
    void closeParagraph() {
        if (open_) {
            // Styles go first, so no inline tag crosses a paragraph boundary.
            closeStyle();
            out_ += html_ ? "</p>" : "\n";
            open_ = false;
        }
    }
    void paragraph(const State& st) {
        if (st.skip) {
            return;
        }
        if (!open_) {
            // Two \par in a row thus give an empty <p></p>, or a blank line in plain mode.
            openParagraph(); // an empty paragraph keeps its line
        }
        closeParagraph();
    }
    // The tags of the state's styles, when they differ from those written.
    void syncStyle(const State& st) {
        // One changed style closes and reopens them all, which avoids misnested tags: going from
        // bold to bold italic writes </b><b><i>.
        if (html_ &&
            (st.bold != shown_.bold || st.italic != shown_.italic || st.underline != shown_.underline)) {
            closeStyle();
            if (st.bold)
                out_ += "<b>";
            if (st.italic)
                out_ += "<i>";
            if (st.underline)
                out_ += "<u>";
            shown_.bold = st.bold;
            shown_.italic = st.italic;
            shown_.underline = st.underline;
        }
    }
    void literal(const State& st, unsigned char c) {
        if (c < 0x80) {
            text(st, c);
        } else if (utf8_) {
            // Writes a one-byte placeholder so that paragraph and style tags come first, then
            // swaps in the raw byte. Sending the byte through AppendUTF8 would encode it a second
            // time. Under skip nothing was appended, so out_.back() must not be touched.
            text(st, 0);
            if (!st.skip) {
                out_.back() = static_cast<char>(c); // the byte as it is, after the style was opened
            }
        } else if (unsigned long u = c <= 0x9F ? kCP1252High[c - 0x80] : c; u != 0) {
            text(st, u);
        }
    }
    // Characters reach the output through here, which is where skip is enforced and HTML specials
    // are escaped. Tags are appended to out_ directly, as they must not be escaped.
    void text(const State& st, unsigned long c) {
        if (st.skip) {
            return;
        }
        openParagraph();
        syncStyle(st);
        if (html_ && c == '<') {
            out_ += "&lt;";
        } else if (html_ && c == '>') {
            out_ += "&gt;";
        } else if (html_ && c == '&') {
            out_ += "&amp;";
        } else if (html_ && c == '"') {
            out_ += "&quot;";
        } else {
            AppendUTF8(out_, c);
        }
    }

    // Held by reference: the string must outlive run().
    const std::string& in_;
    bool html_;
    bool utf8_;
    std::string out_;
    bool open_ = false;
    // The styles whose tags are currently open in out_; its skip and uc are not used.
    State shown_;
};

bool IsRTF(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    // At the end of the text this compares an empty piece, so empty or blank input counts as
    // plain.
    return text.compare(i, 5, "{\\rtf") == 0;
}

// Plain text as RTF with its specials escaped, one paragraph a line.
std::string AsRTF(const std::string& plain) {
    std::string rtf = "{\\rtf1 ";
    for (char c : plain) {
        if (c == '\\' || c == '{' || c == '}') {
            rtf += '\\';
            rtf += c;
        } else if (c == '\n') {
            // The trailing space is the delimiter run() consumes, so a line's own leading spaces
            // survive.
            rtf += "\\par ";
        } else {
            rtf += c;
        }
    }
    return rtf + "}";
}

} // namespace

std::string QVHTMLFromRTF(const std::string& rtf) {
    // The temporary from AsRTF lives until the full expression ends, which covers run(). Plain
    // input passes its high bytes on as UTF-8.
    return IsRTF(rtf) ? Reader(rtf, true, false).run() : Reader(AsRTF(rtf), true, true).run();
}

// Same reading without tags or escapes; each paragraph ends in a newline, so plain "a" comes back
// as "a\n".
std::string QVPlainTextFromRTF(const std::string& rtf) {
    return IsRTF(rtf) ? Reader(rtf, false, false).run() : Reader(AsRTF(rtf), false, true).run();
}
