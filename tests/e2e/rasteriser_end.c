// Preloaded into a job's processes by the hostile runs of inkrender: the rasteriser, and nothing
// else, ends before it writes a byte, as QV_TEST_RASTERISER_END says ("signal:N" or "exit:N"). No
// real rasteriser can be made to fail that way on demand.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
    }
}
