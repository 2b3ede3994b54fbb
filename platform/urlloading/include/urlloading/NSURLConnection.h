#pragma once
// Synchronous loads: the whole answer in memory, on the calling thread.

#include <urlloading/NSURLRequest.h>

class NSURLConnection {
public:
    // The body of the answer (autoreleased), whatever its HTTP status; *response (autoreleased) when
    // asked. Null with *error (owned by the caller) when no answer came whole. A body over 64 MiB is
    // refused (NSURLErrorDataLengthExceedsMaximum).
    static CFDataRef sendSynchronousRequest(NSURLRequest* request, NSURLResponse** response,
                                            CFErrorRef* error);
};
