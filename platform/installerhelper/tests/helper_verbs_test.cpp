// The root helper as its clients start it (here unprivileged, without pkexec): the path verbs inside
// the allowed roots, its refusals, and its polkit actions.

#include "helper_test_util.h"

#include <installerhelper/HelperVerbs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace helpertest;

namespace {

const char* Helper() {
    return HelperInstalledToolPath();
}

class HelperPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        DirectLaunch();
        base_ = fs::path(HelperAllowedRoots()[3]) / ("verbs-" + std::to_string(getpid()));
        outside_ = fs::temp_directory_path() / ("qv-helper-outside-" + std::to_string(getpid()));
        fs::remove_all(base_);
        fs::remove_all(outside_);
        fs::create_directories(base_);
        fs::create_directories(outside_);
        Touch(outside_ / "keep.txt");
    }
    void TearDown() override {
        fs::remove_all(base_);
        fs::remove_all(outside_);
    }
    static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
    Outcome Delete(const std::string& path) {
        return RunHelper(Helper(), Request(kHelperCommandDeletePath, {path}));
    }
    Outcome RemoveEmpty(const std::string& path) {
        return RunHelper(Helper(), Request(kHelperCommandRemoveEmptyFolder, {path}));
    }
    fs::path base_, outside_;
};

TEST_F(HelperPathTest, DeletesInsideTheRootsAndRefusesEverythingElse) {
    fs::create_directories(base_ / "tree/a/b");
    Touch(base_ / "tree/a/b/file");
    fs::create_directory_symlink(outside_, base_ / "tree/a/link-out"); // removed as a link, never followed
    Touch(base_ / "single");
    fs::create_directory_symlink(outside_, base_ / "link");
    // A name a shell would run; here it is only a name.
    Touch(base_ / "x$(touch${IFS}qvmarker);touch qvmarker2`touch qvmarker3`");
    const std::string root = HelperAllowedRoots()[3];
    struct Case {
        std::string path;
        long error;
        bool gone;
    } cases[] = {
        {(base_ / "single").string(), 0, true},
        {(base_ / "tree").string() + "/", 0, true},
        {(base_ / "x$(touch${IFS}qvmarker);touch qvmarker2`touch qvmarker3`").string(), 0, true},
        {(base_ / "link").string(), ELOOP, false},          // a link at the end
        {(base_ / "link/keep.txt").string(), ELOOP, false}, // a link on the way
        {(outside_ / "keep.txt").string(), EACCES, false},  // outside every root
        {root, EACCES, false},                              // a root itself
        {root + "/../qv/verbs", EINVAL, false},             // no ".." parts
        {base_.string() + "/./single", EINVAL, false},
        {"Library/Caches/qv/x", EINVAL, false}, // relative
        {(base_ / "missing").string(), ENOENT, false},
        {root + "-other/x", EACCES, false}, // a root's name as a prefix only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome o = Delete(c.path);
        EXPECT_EQ(o.transport, 0);
        EXPECT_EQ(o.error, c.error) << o.text;
        if (c.gone) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.path)));
        }
    }
    EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));
    EXPECT_TRUE(fs::is_symlink(base_ / "link"));
    // A path with a NUL inside would name the shorter path before it: refused (the request's
    // property list cannot carry it, and the helper would refuse it too), the shorter one kept.
    fs::create_directories(base_ / "kept/inner");
    Outcome cut = Delete((base_ / "kept").string() + std::string("\0/inner", 7));
    EXPECT_TRUE(cut.transport == EINVAL || cut.error == EINVAL) << cut.transport << " " << cut.error;
    EXPECT_TRUE(fs::exists(base_ / "kept/inner"));
    for (const char* marker : {"qvmarker", "qvmarker2", "qvmarker3"}) {
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_FALSE(fs::exists(base_ / marker));
    }
}

TEST_F(HelperPathTest, RemovesFoldersThatHoldOnlyFinderLitter) {
    struct Case {
        std::vector<std::string> entries;
        bool removed;
    } cases[] = {
        {{}, true},
        {{".DS_Store"}, true},
        {{"Icon\r"}, true},
        {{".DS_Store", "Icon\r"}, true},
        {{".DS_Store", "notes.txt"}, false},
        {{".DS_Store", "Icon\r", "Icon2"}, false},
        {{"notes.txt"}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        fs::path folder = base_ / ("folder" + std::to_string(n++));
        fs::create_directory(folder);
        for (const std::string& e : c.entries) {
            Touch(folder / e);
        }
        Outcome o = RemoveEmpty(folder.string());
        EXPECT_EQ(o.transport, 0);
        EXPECT_EQ(o.error, 0) << o.text;
        EXPECT_EQ(!fs::exists(folder), c.removed) << folder;
        if (!c.removed) {
            EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(folder), {})),
                      c.entries.size());
        }
    }
    fs::create_directory_symlink(outside_, base_ / "link");
    EXPECT_EQ(RemoveEmpty((base_ / "link").string()).error, ELOOP);
    fs::create_directory(outside_ / "empty");
    EXPECT_EQ(RemoveEmpty((outside_ / "empty").string()).error, EACCES);
    EXPECT_TRUE(fs::exists(outside_ / "empty"));
}

// Starts the helper with a verb of the test's choosing and sends it the request; the exit status.
int RawRun(const std::vector<std::string>& argv, CFDictionaryRef request) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        close(pair[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pair[1]);
    UInt8 token[kHelperAuthorizationSize] = {};
    send(pair[0], token, sizeof token, MSG_NOSIGNAL);
    if (request != nullptr) {
        HelperWriteMessage(pair[0], request);
    }
    shutdown(pair[0], SHUT_WR);
    char sink[256];
    while (read(pair[0], sink, sizeof sink) > 0) {
    }
    close(pair[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HelperRefusals, UnknownVerbsMismatchesAndBadArguments) {
    DirectLaunch();
    CFDictionaryRef check = Request(kHelperCommandDummy, {});
    EXPECT_EQ(RawRun({Helper(), "check"}, check), 0);
    EXPECT_EQ(RawRun({Helper(), "system"}, check), 1);         // no such verb
    EXPECT_EQ(RawRun({Helper()}, check), 1);                   // no verb
    EXPECT_EQ(RawRun({Helper(), "check", "extra"}, check), 1); // more than the verb
    EXPECT_EQ(RawRun({Helper(), "check"}, Request(kHelperCommandDeletePath, {"/x"})),
              1);                                             // not the authorised verb
    EXPECT_EQ(RawRun({Helper(), "delete-path"}, nullptr), 1); // no request
    // A command line form is not a request the client can even send.
    CFMutableDictionaryRef system = CFDictionaryCreateMutableCopy(nullptr, 0, Request(CFSTR("System"), {}));
    CFDictionarySetValue(system, CFSTR("Request"), CFSTR("'rm' '-rf' '/'"));
    EXPECT_EQ(RunHelper(Helper(), system).transport, EINVAL);
    CFRelease(system);
    // Exactly one string argument.
    EXPECT_EQ(RunHelper(Helper(), Request(kHelperCommandDeletePath, {})).error, EINVAL);
    EXPECT_EQ(RunHelper(Helper(), Request(kHelperCommandDeletePath, {"/a", "/b"})).error, EINVAL);
}

TEST(HelperRefusals, DeviceURIsThatNameNoQueueOrAreNoURIs) {
    DirectLaunch();
    setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1); // no scheduler: no queue names anything
    const std::string marker = fs::temp_directory_path() / ("qv-helper-uri-" + std::to_string(getpid()));
    struct Case {
        std::string uri;
        long error;
    } cases[] = {
        {"usb://QV/Vela%207?serial=1", ENOENT},
        {"usb://QV/x$(touch%20" + marker + ")", ENOENT},
        {"usb://QV/x';touch '" + marker, EINVAL},
        {"usb://QV/x`touch " + marker + "`", EINVAL},
        {"usb://QV/x|touch${IFS}" + marker, ENOENT},
        {"no uri", EINVAL},
        {"", EINVAL},
        {"usb:/QV", EINVAL},
        {"usb://" + std::string(2000, 'a'), EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        Outcome o = RunHelper(Helper(), Request(kHelperCommandDeleteQueue, {c.uri}));
        EXPECT_EQ(o.transport, 0);
        EXPECT_EQ(o.error, c.error) << o.text;
    }
    EXPECT_FALSE(fs::exists(marker));
    unsetenv("CUPS_SERVER");
}

TEST(HelperPolicy, OneActionPerVerbForTheInstalledHelper) {
    // Read with python's XML parser: every verb the helper runs, and no other, has an action for the
    // helper's path with that verb as the first argument.
    std::string policy = QV_TEST_POLICY;
    std::string out = fs::temp_directory_path() / ("qv-policy-" + std::to_string(getpid()));
    std::string cmd = "python3 -c 'import sys, xml.etree.ElementTree as E\n"
                      "for a in E.parse(sys.argv[1]).getroot().iter(\"action\"):\n"
                      "  n = {x.get(\"key\"): x.text for x in a.iter(\"annotate\")}\n"
                      "  print(a.get(\"id\"), n.get(\"org.freedesktop.policykit.exec.path\"), "
                      "n.get(\"org.freedesktop.policykit.exec.argv1\"))' " +
                      policy + " > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    std::set<std::string> verbs;
    std::string id, path, verb;
    while (in >> id >> path >> verb) {
        EXPECT_EQ(path, Helper());
        EXPECT_EQ(id, "com.qv.installer.helper." + verb);
        verbs.insert(verb);
    }
    fs::remove(out);
    EXPECT_EQ(verbs, (std::set<std::string>{"check", "delete-queue", "delete-path", "remove-empty-folder",
                                            "abort", "install-package", "make-folder", "write-file",
                                            "run-script"}));
}

} // namespace
