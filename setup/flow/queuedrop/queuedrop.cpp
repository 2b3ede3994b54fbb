// queuedrop DEVICE-URI: deletes the last print queue whose device URI is the argument (as it is, or
// both with their percent escapes removed). Exit status 0 when it was deleted, 1 for any other argument
// count, 2 when no queue matches or the printing system refused.

#include <installerhelper/HelperVerbs.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 1;
    }
    std::string message;
    long error = HelperDeleteQueue(argv[1], &message);
    std::fprintf(error ? stderr : stdout, "queuedrop: %s\n", message.c_str());
    return error ? 2 : 0;
}
