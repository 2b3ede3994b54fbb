/*
 * Runs the dpkg tools as child processes and keeps their input and output inside directories the
 * caller names. BuildDeb lays a package out as a plain directory tree and has dpkg-deb pack it;
 * DpkgInstall and DpkgRemove then work on a root that MakeDpkgRoot has prepared. These commands
 * all go through RunArgv, which reports an exit status, and BuildDeb, DpkgInstall and DpkgRemove
 * turn a nonzero one into a std::runtime_error. TempDir supplies a fresh directory, which stays
 * until the caller passes it to RemoveTree.
 */
#pragma once
// Real Debian packages for tests: a package file built with dpkg-deb from the control fields and files
// a test names, and a scratch target root with a dpkg database of its own that dpkg --root installs
// into (as root, or with --force-not-root elsewhere; dpkg's log goes nowhere).

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qvtest {

struct DebSpec {
    std::string package, version;
    std::string installedSize;                // "" leaves the field out
    std::map<std::string, std::string> files; // path inside the package -> contents
    std::string architecture = "all";
    std::map<std::string, std::string> scripts = {}; // maintainer script ("postinst", ...) -> its text
};

// The program is started without a shell or a PATH search, so argv[0] must be a full path and
// spaces in arguments need no quoting. The result is the exit status, 127 when the program could
// not be started, or -1 when a signal ended it. Quiet drops only standard output; error messages
// still show.
inline int RunArgv(const std::vector<std::string>& argv, bool quiet = true) {
    pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            freopen("/dev/null", "w", stdout);
        }
        std::vector<char*> a;
        for (const std::string& s : argv) {
            a.push_back(const_cast<char*>(s.c_str()));
        }
        a.push_back(nullptr);
        execv(a[0], a.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void MakeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        // Each slash after the first character ends one parent: "/a/b" makes "/a" at i = 2 and
        // "/a/b" at i = 4. An existing directory only makes mkdir fail, which is ignored, so
        // repeated calls do no harm.
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
}

inline std::string Dirname(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// Builds <outDir>/<fileName> from the package description; answers its path.
inline std::string BuildDeb(const std::string& workDir, const std::string& outDir,
                            const std::string& fileName, const DebSpec& spec) {
    std::string tree = workDir + "/tree-" + fileName;
    MakeDirs(tree + "/DEBIAN");
    std::ofstream control(tree + "/DEBIAN/control");
    control << "Package: " << spec.package << "\nVersion: " << spec.version
            << "\nArchitecture: " << spec.architecture << "\nMaintainer: QV Tests <tests@example.com>\n";
    if (!spec.installedSize.empty()) {
        control << "Installed-Size: " << spec.installedSize << "\n";
    }
    control << "Description: test package " << spec.package << "\n";
    // The text must be on disk before dpkg-deb, a separate process, reads it.
    control.close();
    for (const auto& [name, text] : spec.scripts) {
        std::string path = tree + "/DEBIAN/" + name;
        std::ofstream(path) << text;
        // dpkg-deb refuses maintainer scripts that are not executable.
        chmod(path.c_str(), 0755);
    }
    for (const auto& [path, contents] : spec.files) {
        std::string full = tree + "/" + path;
        MakeDirs(Dirname(full));
        std::ofstream(full) << contents;
    }
    MakeDirs(outDir);
    std::string out = outDir + "/" + fileName;
    if (RunArgv({"/usr/bin/dpkg-deb", "--build", "--root-owner-group", tree, out}) != 0) {
        throw std::runtime_error("dpkg-deb --build failed for " + fileName);
    }
    return out;
}

// An empty dpkg database under root.
inline void MakeDpkgRoot(const std::string& root) {
    MakeDirs(root + "/var/lib/dpkg/info");
    MakeDirs(root + "/var/lib/dpkg/updates");
    std::ofstream(root + "/var/lib/dpkg/status");
    std::ofstream(root + "/var/lib/dpkg/available");
}

inline int DpkgRootArgs(const std::string& root, const std::vector<std::string>& action) {
    std::vector<std::string> argv{"/usr/bin/dpkg", "--root=" + root, "--log=/dev/null"};
    if (geteuid() != 0) {
        argv.push_back("--force-not-root");
    }
    argv.insert(argv.end(), action.begin(), action.end());
    return RunArgv(argv);
}

inline void DpkgInstall(const std::string& root, const std::string& deb) {
    if (DpkgRootArgs(root, {"--install", deb}) != 0) {
        throw std::runtime_error("dpkg --root " + root + " --install " + deb + " failed");
    }
}

inline void DpkgRemove(const std::string& root, const std::string& package) {
    if (DpkgRootArgs(root, {"--remove", package}) != 0) {
        throw std::runtime_error("dpkg --remove " + package + " failed");
    }
}

inline std::string TempDir(const char* tag) {
    std::string tmpl = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    return buf.data();
}

inline void RemoveTree(const std::string& path) {
    // Paths of five characters or fewer, such as "", "/" or "/tmp", are left alone, so a wrong
    // argument cannot wipe them.
    if (path.size() > 5) {
        RunArgv({"/bin/rm", "-rf", "--", path});
    }
}

} // namespace qvtest
