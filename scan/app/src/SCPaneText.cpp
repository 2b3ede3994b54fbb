/*
 * Fills a localized format in one pass over its bytes; inserted text is not scanned again, so a
 * "%@" inside an argument stays as it is, and so does a third "%@" in the format.
 */
#include "SCPaneText.h"

#include <scandesk/SCEditingHost.h>

std::string SCFillFormat(CFStringRef key, const char* fallback, const std::string& a, const std::string& b) {
    std::string format = qv::cf::UTF8(SCLocalizedString(key));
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
