#pragma once
// What every setup plug-in's client of the root helper answers, whatever its class: the page that got
// the rights keeps its client in the setup model, and the pages after it take its authorization from
// there (a client object of any plug-in's class that also implements this).

#include <corefoundation/CoreFoundation.h>

#include <installerhelper/HelperToolRequest.h>

class HelperToolClient {
public:
    // The authorization token (kHelperAuthorizationSize bytes), null before the rights were obtained.
    virtual const UInt8* authorizationReference() const = 0;
    virtual CFStringRef toolName() const = 0;
    virtual CFStringRef helperTool() const = 0;

protected:
    ~HelperToolClient() = default;
};
