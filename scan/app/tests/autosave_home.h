#pragma once
// A private home for one test program: HOME and the XDG folders under a fresh folder in /tmp, with
// the autosave interval set before anything reads it; removed when the process ends.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace autosave_home {

struct Home {
    Home(const char* name, const char* interval) {
        std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
        root = mkdtemp(tmpl.data());
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/home/.cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
        setenv("QV_SCANDESK_AUTOSAVE_INTERVAL", interval, 1);
        mkdir((root + "/home").c_str(), 0700);
    }
    ~Home() {
        std::string cmd = "rm -rf '" + root + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", root.c_str());
        }
    }
    std::string root;
};

} // namespace autosave_home
