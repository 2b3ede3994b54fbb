// The running process.

#include <foundation/NSProcessInfo.h>

#include "FoundationSupport.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

// Tells the name of the running process, made into a string once and then reused, its process id,
// and its environment values, with null for a name that is not set.
CFStringRef NSProcessInfo::processName() {
    static CFStringRef name = qv::foundation::CreateString(program_invocation_short_name);
    return name;
}

int NSProcessInfo::processIdentifier() {
    return static_cast<int>(getpid());
}

CFStringRef NSProcessInfo::environmentValue(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    const char* value = std::getenv(qv::foundation::UTF8(name).c_str());
    return value ? qv::foundation::AutoString(value) : nullptr;
}
