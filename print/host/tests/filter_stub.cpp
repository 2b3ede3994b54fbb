// A stand-in child filter for the tests: it reports what it was started with (command line,
// environment, open descriptors) into the file named by QV_STUB_REPORT, then behaves as asked by
// QV_STUB_MODE: "copy" (default) writes its file argument, or its input, to its output; "wait"
// waits for a signal; "exit:N" exits with N.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    // The descriptors first, before this program opens anything of its own.
    std::vector<std::string> descriptors;
    if (DIR* folder = opendir("/proc/self/fd")) {
        int own = dirfd(folder);
        while (dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.' || atoi(entry->d_name) == own)
                continue;
            char target[4096] = {};
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            descriptors.push_back(std::string(entry->d_name) + " " +
                                  std::string(target, length > 0 ? size_t(length) : 0));
        }
        closedir(folder);
    }
    if (const char* report = getenv("QV_STUB_REPORT")) {
        if (FILE* out = fopen(report, "w")) {
            for (int index = 0; index < argc; ++index)
                fprintf(out, "arg %s\n", argv[index]);
            for (char** entry = environ; *entry; ++entry)
                fprintf(out, "env %s\n", *entry);
            for (const std::string& descriptor : descriptors)
                fprintf(out, "fd %s\n", descriptor.c_str());
            fclose(out);
        }
    }
    const char* mode = getenv("QV_STUB_MODE");
    if (mode && strcmp(mode, "wait") == 0) {
        for (;;)
            pause();
    }
    if (mode && strncmp(mode, "exit:", 5) == 0)
        return atoi(mode + 5);
    int input = argc > 6 ? open(argv[6], O_RDONLY) : 0;
    if (input < 0)
        return 2;
    char buffer[65536];
    ssize_t count;
    while ((count = read(input, buffer, sizeof buffer)) > 0) {
        for (ssize_t done = 0; done < count;) {
            ssize_t written = write(1, buffer + done, size_t(count - done));
            if (written <= 0)
                return 3;
            done += written;
        }
    }
    return 0;
}
