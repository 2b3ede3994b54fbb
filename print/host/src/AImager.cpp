/*
 * Makes the pre-filter child of a job, but only when the environment names a regular file that may
 * be executed; in every other case, a raised exception included, the caller gets null and can
 * build its chain without one.
 */
#include "host/AImager.h"

#include "host/AFilterEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

AImager* AImager::Create(IFilterEnvironment* environment) {
    try {
        if (!environment)
            return nullptr;
        AQVString path = environment->GetPreFilterPath();
        const char* bytes = path.GetUTF8String();
        struct stat status;
        // Only an installed program is started; anything else at the path is ignored.
        if (!bytes || stat(bytes, &status) != 0 || !S_ISREG(status.st_mode) || access(bytes, X_OK) != 0)
            return nullptr;
        char* absolute = realpath(bytes, nullptr);
        if (!absolute)
            return nullptr;
        AQVString absolutePath(absolute);
        // With a null second argument realpath allocates its result, so the buffer has to be freed
        // here.
        free(absolute);
        return new AImager(environment, absolutePath);
    } catch (...) {
        return nullptr;
    }
}

AImager::~AImager() {
    Unregister();
}
