#include "SCPaneText.h"

#include <scandesk/SCEditingHost.h>

std::string SCUtf8(CFStringRef s) {
    if (s == nullptr) {
        return {};
    }
    CFIndex n = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(n), '\0');
    CFStringGetCString(s, out.data(), n, kCFStringEncodingUTF8);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string SCFillFormat(CFStringRef key, const char* fallback, const std::string& a, const std::string& b) {
    std::string format = SCUtf8(SCLocalizedString(key));
    if (format.find("%@") == std::string::npos) {
        format = fallback;
    }
    std::string out;
    const std::string* args[] = {&a, &b};
    int next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@' && next < 2) {
            out += *args[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}
