// Preloaded into a job's processes by the hostile runs of inkrender: the rasteriser, and nothing
// else, does as QV_TEST_RASTERISER_END says: "signal:N" or "exit:N" ends it before it writes a byte;
// "hold-rows" writes the first page's header and then waits, without writing a row, until a signal
// ends it. No real rasteriser can be made to do either on demand.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// A raster stream begins with its 4-byte sync word and the first page's 1796-byte header.
enum { kHeaderEnd = 4 + 1796 };

static int gHoldRows;
static size_t gWritten;

__attribute__((constructor)) static void EndTheRasteriser(void) {
    const char* how = getenv("QV_TEST_RASTERISER_END");
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (!how || length <= 0)
        return;
    exe[length] = '\0';
    const char* base = strrchr(exe, '/');
    if (strcmp(base ? base + 1 : exe, "pdftoraster") != 0)
        return;
    if (strncmp(how, "signal:", 7) == 0) {
        int number = atoi(how + 7);
        signal(number, SIG_DFL);
        raise(number);
    } else if (strncmp(how, "exit:", 5) == 0) {
        _exit(atoi(how + 5));
    } else if (strcmp(how, "hold-rows") == 0) {
        gHoldRows = 1;
    }
}

ssize_t write(int descriptor, const void* bytes, size_t count) {
    static ssize_t (*next)(int, const void*, size_t);
    if (!next)
        next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (!gHoldRows || descriptor != 1)
        return next(descriptor, bytes, count);
    if (gWritten >= kHeaderEnd) {
        for (;;)
            pause();
    }
    if (count > kHeaderEnd - gWritten)
        count = kHeaderEnd - gWritten;
    ssize_t done = next(descriptor, bytes, count);
    if (done > 0)
        gWritten += (size_t)done;
    return done;
}
