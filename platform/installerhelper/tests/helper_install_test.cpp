// The root helper's install verbs, run unprivileged without pkexec: a host bundle's Debian package into
// a scratch dpkg root (dpkg's own status lines turned into installer lines), the refusals of packages
// and roots, the post-install script, and folders and files made inside the allowed roots.

#include "helper_test_util.h"

#include <installerhelper/HelperVerbs.h>

#include <qv_deb_packages_test.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace helpertest;

namespace {

// Checks the helper's install, script, folder and file verbs from the outside, by sending requests
// and looking at the reported error and at what is left on disk. SetUpTestSuite builds one bundle,
// with good and deliberately unfit packages and scripts, and one dpkg root, which the tests share
// through static members. Install wraps the request for a package, and Status asks dpkg's database
// afterwards. Each test names its own packages or paths, so none needs another to have run first.
class HelperInstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DirectLaunch();
        dir_ = qvtest::TempDir("qv-helper-install");
        bundle_ = dir_ + "/Installer.app";
        root_ = dir_ + "/target";
        const std::string packages = bundle_ + "/Contents/Packages";
        qvtest::BuildDeb(dir_ + "/work", packages, "good_1.0_all.deb", {"qv-good", "1.0", "4", {{"usr/share/qv-good/a", "a"}}});
        qvtest::DebSpec bad{"qv-bad", "1.0", "4", {{"usr/share/qv-bad/a", "a"}}};
        // Status 2 either way: the script's own, or, where the helper runs as root (dpkg then runs the
        // scripts inside the root), the one dpkg reports for a script it cannot run in a root without a
        // shell.
        bad.scripts["postinst"] = "#!/bin/sh\nexit 2\n";
        qvtest::BuildDeb(dir_ + "/work", packages, "bad_1.0_all.deb", bad);
        qvtest::BuildDeb(dir_ + "/work", packages + "/Sub.mpkg/Contents/Packages", "sub_1.0_all.deb",
                         {"qv-sub", "1.0", "4", {{"usr/share/qv-sub/a", "a"}}});
        fs::copy_file(packages + "/good_1.0_all.deb", packages + "/writable.deb");
        // Apart from this permission the file is a copy of the good package, so its refusal with
        // EPERM can only come from the group write bit.
        fs::permissions(packages + "/writable.deb", fs::perms::group_write, fs::perm_options::add);
        // The target is a valid package in the same folder, so the ELOOP expected later shows that
        // the link itself is refused, not where it leads.
        fs::create_symlink(packages + "/good_1.0_all.deb", packages + "/link.deb");
        fs::create_directories(dir_ + "/elsewhere");
        fs::copy_file(packages + "/good_1.0_all.deb", dir_ + "/elsewhere/out.deb");
        // This puts the link in the middle of the path: "linked/out.deb" ends in a regular file,
        // but the folder leading to it is a link.
        fs::create_directory_symlink(dir_ + "/elsewhere", packages + "/linked");
        qvtest::MakeDpkgRoot(root_);
        fs::create_directories(bundle_ + "/Contents/Scripts");
        // The closing exit 0 makes the script succeed even where the marker file next to it cannot
        // be written.
        Script("postInstall", "#!/bin/sh\necho ran > \"$0.ran\" 2>/dev/null; exit 0\n");
        Script("fails", "#!/bin/sh\nexit 3\n");
        fs::create_symlink(bundle_ + "/Contents/Scripts/postInstall", bundle_ + "/Contents/Scripts/linked");
    }
    static void TearDownTestSuite() { qvtest::RemoveTree(dir_); }
    static void Script(const std::string& name, const std::string& text) {
        std::string p = bundle_ + "/Contents/Scripts/" + name;
        // The stream is a temporary, closed at the end of this statement. The script is thus fully
        // written before it is run; Linux refuses to execute a file that is still open for
        // writing.
        std::ofstream(p) << text;
        chmod(p.c_str(), 0755);
    }
    static Outcome Install(const std::string& package, const std::string& root) {
        return RunHelper(HelperInstalledToolPath(), Request(kHelperCommandInstallPackage, {bundle_, package, root}));
    }
    // Gives dpkg's short state: the wanted action, the actual state and an error column, which is
    // a space when there is none. "ii " is installed, "iF " is half-configured. For an unknown
    // package the string is empty, since the shell empties the output file on each call.
    static std::string Status(const std::string& package) {
        std::string out = dir_ + "/q.txt";
        std::string cmd = "/usr/bin/dpkg-query --admindir='" + root_ + "/var/lib/dpkg' -W -f='${db:Status-Abbrev}' " +
                          package + " > '" + out + "' 2>/dev/null";
        std::system(cmd.c_str());
        std::ifstream in(out);
        std::string s;
        std::getline(in, s);
        return s;
    }
    // Static because SetUpTestSuite runs once, before a test object exists.
    static std::string dir_, bundle_, root_;
};
std::string HelperInstallTest::dir_, HelperInstallTest::bundle_, HelperInstallTest::root_;

TEST_F(HelperInstallTest, InstallsWithDpkgAndReportsItsStepsAndFailures) {
    // Asynchronously, as the install pane runs it: every intermediate reply, then the result.
    CFDictionaryRef request = Request(kHelperCommandInstallPackage, {bundle_, "good_1.0_all.deb", root_});
    UInt8 token[kHelperAuthorizationSize] = {};
    int socket = -1;
    pid_t pid = -1;
    ASSERT_EQ(HelperAsyncExecuteRequest(HelperInstalledToolPath(), token, request, &socket, &pid), 0);
    std::vector<std::string> lines;
    // Starts as a failure, so a run that ends without a reply doesn't pass. Each reply overwrites
    // it, which leaves the last one's error for the check below.
    long error = -1;
    for (bool done = false; !done;) {
        CFMutableDictionaryRef reply = nullptr;
        long r = HelperAsyncGetResponse(socket, pid, &reply, &done);
        ASSERT_EQ(r, 0);
        // A call can succeed without a reply being ready; the loop then pauses for 10 ms and asks
        // again until done is set.
        if (reply != nullptr) {
            lines.push_back(qv::cf::UTF8(CFDictionaryGetValue(reply, kHelperResponseKey)));
            error = HelperErrorFromReply(reply);
            CFRelease(reply);
        } else {
            usleep(10000);
        }
    }
    EXPECT_EQ(error, 0);
    // dpkg's own lines for a first install (processing: install, status: half-installed, unpacked,
    // processing: configure, half-configured, installed), in the installer's words.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "installer:PHASE:Preparing for installation", "installer:PHASE:Writing files",
                         "installer:STATUS:Unpacking qv-good", "installer:%0.25", "installer:%0.50",
                         "installer:PHASE:Configuring installation", "installer:STATUS:Setting up qv-good",
                         "installer:%0.75", "installer:%0.95", "installer:PHASE:Finishing installation",
                         "installer:The install was successful."}));
    EXPECT_EQ(Status("qv-good"), "ii ");
    EXPECT_TRUE(fs::exists(root_ + "/usr/share/qv-good/a"));

    // A maintainer script that fails: dpkg's error, and the package half-configured.
    Outcome bad = Install("bad_1.0_all.deb", root_);
    // The failing script is an error of the package, and the text passes on dpkg's own reason with
    // the script's exit status 2.
    EXPECT_EQ(bad.error, kHelperPackageFailedErr);
    EXPECT_EQ(bad.text, "installer:The install failed: installed qv-bad package post-installation script subprocess "
                        "returned error exit status 2");
    EXPECT_EQ(Status("qv-bad"), "iF ");
    // A meta-package's sub-package inside the packages folder.
    EXPECT_EQ(Install("Sub.mpkg/Contents/Packages/sub_1.0_all.deb", root_).error, 0);
    EXPECT_EQ(Status("qv-sub"), "ii ");
}

// Names with "." or ".." parts, absolute paths and other extensions give EINVAL, even where the
// path would lead to the good package. Links give ELOOP at the end or in the middle of the path.
// The last root resolves to the real one and is still refused, so a root has to be written without
// ".." parts.
TEST_F(HelperInstallTest, RefusesPackagesOutsideTheBundleAndOtherRoots) {
    struct Case {
        std::string package, root;
        long error;
    } cases[] = {
        {"../Packages/good_1.0_all.deb", root_, EINVAL},
        {"./good_1.0_all.deb", root_, EINVAL},
        {"/etc/passwd.deb", root_, EINVAL},
        {"good_1.0_all.txt", root_, EINVAL},
        {"link.deb", root_, ELOOP},
        {"linked/out.deb", root_, ELOOP},
        {"writable.deb", root_, EPERM},
        {"missing.deb", root_, ENOENT},
        {"good_1.0_all.deb", dir_ + "/no-such-root", EINVAL},
        {"good_1.0_all.deb", "relative/root", EINVAL},
        {"good_1.0_all.deb", root_ + "/../target", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package + " into " + c.root);
        Outcome o = Install(c.package, c.root);
        // A refusal still has to arrive as a proper reply; checking this apart from the error
        // keeps a broken exchange from passing as one.
        EXPECT_EQ(o.transport, 0);
        EXPECT_EQ(o.error, c.error) << o.text;
    }
    // The wrong number of arguments.
    EXPECT_EQ(RunHelper(HelperInstalledToolPath(), Request(kHelperCommandInstallPackage, {bundle_, "good_1.0_all.deb"})).error, EINVAL);
}

// "linked" and "../Scripts/postInstall" both lead to the script that succeeds in the first case,
// so their errors come from how they are named. "fails" exits with 3, which is reported as a
// script failure and not as that number.
TEST_F(HelperInstallTest, RunsTheBundlesScriptOnly) {
    struct Case {
        std::string name;
        long error;
    } cases[] = {{"postInstall", 0}, {"fails", kHelperScriptFailedErr}, {"linked", ELOOP},
                 {"../Scripts/postInstall", EINVAL}, {"missing", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = RunHelper(HelperInstalledToolPath(), Request(kHelperCommandRunScript, {bundle_, c.name}));
        EXPECT_EQ(o.error, c.error) << o.text;
    }
}

TEST_F(HelperInstallTest, MakesFoldersAndWritesFilesInsideTheRootsWithoutFollowingLinks) {
    // The process ID keeps parallel runs apart, and the removal clears what an earlier process
    // with the same ID may have left.
    const std::string base = HelperAllowedRoots()[2] + "/install-" + std::to_string(getpid());
    fs::remove_all(base);
    // The allowed root itself may not exist yet, so it is made first. The rest of the test depends
    // on it, hence ASSERT.
    ASSERT_EQ(RunHelper(HelperInstalledToolPath(), Request(kHelperCommandMakeFolder, {HelperAllowedRoots()[2]})).error, 0);
    Outcome made = RunHelper(HelperInstalledToolPath(), Request(kHelperCommandMakeFolder, {base}));
    ASSERT_EQ(made.error, 0) << made.text;
    EXPECT_EQ(fs::status(base).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    // Making a folder that exists counts as success, so a repeated install does not fail on it.
    EXPECT_EQ(RunHelper(HelperInstalledToolPath(), Request(kHelperCommandMakeFolder, {base})).error, 0); // there already
    EXPECT_EQ(RunHelper(HelperInstalledToolPath(), Request(kHelperCommandMakeFolder, {dir_ + "/outside"})).error, EACCES);

    // Sends a WriteFile request with the path and mode as arguments and the contents as data under
    // their own key. The request is copied because an entry has to be added to it. The dictionary
    // retains the data, so the local reference can be released at once.
    auto write = [&](const std::string& path, const std::string& mode, const std::string& bytes) {
        CFMutableDictionaryRef r = CFDictionaryCreateMutableCopy(nullptr, 0, Request(kHelperCommandWriteFile, {path, mode}));
        CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()));
        CFDictionarySetValue(r, kHelperDataKey, d);
        CFRelease(d);
        return RunHelper(HelperInstalledToolPath(), Keep(static_cast<CFDictionaryRef>(r)));
    };
    EXPECT_EQ(write(base + "/record.plist", "0644", "one").error, 0);
    std::ifstream in(base + "/record.plist");
    std::string got;
    std::getline(in, got);
    EXPECT_EQ(got, "one");
    EXPECT_EQ(fs::status(base + "/record.plist").permissions() & fs::perms::all, static_cast<fs::perms>(0644));
    // A link at the name is replaced, never written through.
    std::ofstream(dir_ + "/victim") << "keep";
    fs::create_symlink(dir_ + "/victim", base + "/link");
    EXPECT_EQ(write(base + "/link", "0644", "new").error, 0);
    // The name must now be a regular file, and the victim read below must still hold "keep".
    // Writing through the link would have failed both checks.
    EXPECT_FALSE(fs::is_symlink(base + "/link"));
    std::ifstream victim(dir_ + "/victim");
    std::getline(victim, got);
    EXPECT_EQ(got, "keep");
    EXPECT_EQ(write(base + "/x", "0666", "w").error, EINVAL); // never world-writable
    EXPECT_EQ(write(dir_ + "/outside-file", "0644", "w").error, EACCES);
    fs::create_directory_symlink(dir_, base + "/dirlink");
    // A link in the folder part is refused, unlike one at the final name, which is replaced. The
    // next check makes sure nothing reached the folder behind it.
    EXPECT_EQ(write(base + "/dirlink/through", "0644", "w").error, ELOOP);
    EXPECT_FALSE(fs::exists(dir_ + "/through"));
    // TearDownTestSuite removes only dir_, so this folder is cleared here. remove_all deletes the
    // link to dir_ without descending into it.
    fs::remove_all(base);
}

} // namespace
