// Package files read back, what dpkg has installed on a scratch root, and dpkg's order of versions.

#include <packages/QVDebianPackages.h>

#include <qv_deb_packages_test.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// Each test gets its own temporary directory, removed afterwards, so packages and scratch roots do
// not leak from one test to the next.
class DebianPackages : public ::testing::Test {
protected:
    void SetUp() override { dir_ = qvtest::TempDir("qv-packages"); }
    void TearDown() override { qvtest::RemoveTree(dir_); }
    std::string dir_;
};

// The first file name holds a blank and quotes, which shows that the path reaches dpkg-deb as one
// argument. The version has an epoch, a tilde and a revision and must come back unchanged.
TEST_F(DebianPackages, ReadsTheControlFieldsThatThePackageWasBuiltWith) {
    std::string a = qvtest::BuildDeb(dir_, dir_ + "/out", "QV Driver \"1\".deb",
                                     {"qv-driver", "1:2.10~rc1-3", "1536", {{"usr/share/qv/a", "x"}}});
    std::string b = qvtest::BuildDeb(dir_, dir_ + "/out", "nosize.deb", {"qv-nosize", "0.1", "", {}});
    auto fa = QVReadDebianPackage(a);
    ASSERT_TRUE(fa.has_value());
    EXPECT_EQ(fa->package, "qv-driver");
    EXPECT_EQ(fa->version, "1:2.10~rc1-3");
    EXPECT_EQ(fa->architecture, "all");
    ASSERT_TRUE(fa->installedSizeKiB.has_value());
    EXPECT_EQ(*fa->installedSizeKiB, 1536u);
    // An empty size must leave only that field unset; the read itself succeeds.
    auto fb = QVReadDebianPackage(b);
    ASSERT_TRUE(fb.has_value());
    EXPECT_EQ(fb->package, "qv-nosize");
    EXPECT_FALSE(fb->installedSizeKiB.has_value());

    // The text starts with the magic line of an ar archive but holds no members, so dpkg-deb has
    // to reject it. The temporary stream closes at the end of the statement, before the file is
    // read.
    std::ofstream(dir_ + "/fake.deb") << "!<arch>\nnot really\n";
    std::string error;
    EXPECT_FALSE(QVReadDebianPackage(dir_ + "/fake.deb", &error).has_value());
    EXPECT_NE(error.find("fake.deb"), std::string::npos);
    // Also covers a failure with no error string given.
    EXPECT_FALSE(QVReadDebianPackage(dir_ + "/missing.deb").has_value());
    // Refused for its missing leading slash, before any program runs.
    EXPECT_FALSE(QVReadDebianPackage("relative.deb").has_value());
}

// Asks the same question at each stage: no database, an empty one, package installed, package
// removed. Only the installed stage may answer with a version.
TEST_F(DebianPackages, FollowsWhatDpkgInstallsAndRemovesOnAScratchRoot) {
    std::string root = dir_ + "/root";
    std::string deb =
        qvtest::BuildDeb(dir_, dir_ + "/out", "p.deb", {"qv-scan", "1.9", "12", {{"usr/share/qv/s", "s"}}});
    EXPECT_FALSE(QVDebianInstalledVersion(root, "qv-scan").has_value()) << "no database yet";
    qvtest::MakeDpkgRoot(root);
    EXPECT_FALSE(QVDebianInstalledVersion(root, "qv-scan").has_value());
    qvtest::DpkgInstall(root, deb);
    EXPECT_EQ(QVDebianInstalledVersion(root, "qv-scan").value_or("none"), "1.9");
    // The payload must lie under the scratch root, which shows that dpkg unpacked there and did
    // not merely record the package.
    EXPECT_TRUE(std::ifstream(root + "/usr/share/qv/s").good());
    // Patterns are no names: dpkg-query would match them against every package.
    for (const char* pattern : {"qv-*", "qv-sca?", "-a", "Qv-scan", "q"}) {
        // The name check refuses each of these before dpkg-query runs: wildcards, a leading "-", a
        // capital letter, and a name of one character.
        EXPECT_FALSE(QVDebianInstalledVersion(root, pattern).has_value()) << pattern;
    }
    qvtest::DpkgRemove(root, "qv-scan");
    EXPECT_FALSE(QVDebianInstalledVersion(root, "qv-scan").has_value());
}

TEST(DebianVersions, OrderAsDpkgOrdersThemNotAsText) {
    // dpkg's rules: epoch first; then upstream and revision, each compared as alternating runs of
    // non-digits (letters before other characters, "~" before everything, even the end) and numbers
    // (compared as numbers).
    struct Row {
        // Text order would put "1.10" before "1.9"; as numbers 10 is greater than 9. "1.002"
        // equals "1.2" because 002 and 2 are the same number, and a missing epoch or revision
        // counts as 0.
        const char *a, *b;
        int order;
    } rows[] = {
        {"1.9", "1.10", -1}, {"1.10", "1.9", 1},     {"2.0~rc1", "2.0", -1}, {"2.0", "2.0+b1", -1},
        {"1:0.1", "9.9", 1}, {"1.0-1", "1.0-2", -1}, {"1.0-10", "1.0-9", 1}, {"1.0a", "1.0", 1},
        {"1.0", "1.0-0", 0}, {"0:1.2", "1.2", 0},    {"1.2~~", "1.2~", -1},  {"1.002", "1.2", 0},
    };
    for (const Row& row : rows) {
        auto order = QVCompareDebianVersions(row.a, row.b);
        ASSERT_TRUE(order.has_value()) << row.a << " " << row.b;
        // Folds the result to its sign, so the test does not depend on the size of the number
        // returned.
        EXPECT_EQ(*order < 0 ? -1 : *order > 0 ? 1 : 0, row.order) << row.a << " vs " << row.b;
    }
    // The version check turns these down: one is empty, one holds a blank, and two do not start
    // with a digit.
    for (const char* bad : {"", "a b", "-1", "x1.0"}) {
        EXPECT_FALSE(QVCompareDebianVersions(bad, "1.0").has_value()) << bad;
    }
}

// Works only while nothing in the process has asked for the target root yet, since the environment
// is read on the first call alone.
TEST(DebianPackagesRoot, TheTargetRootIsTheOneSetElseTheEnvironmentsElseTheRootPrefix) {
    if (std::getenv("QV_INSTALL_TARGET_ROOT") != nullptr) {
        GTEST_SKIP() << "the environment names a target root";
    }
    setenv("QV_INSTALL_TARGET_ROOT", "/tmp/from-env//", 1);
    std::string initial = QVPackageTargetRoot();
    unsetenv("QV_INSTALL_TARGET_ROOT");
    EXPECT_EQ(initial, "/tmp/from-env");
    EXPECT_EQ(QVPackageAdminDirectory(initial), initial + "/var/lib/dpkg");
    QVSetPackageTargetRoot("/tmp/x/");
    EXPECT_EQ(QVPackageTargetRoot(), "/tmp/x");
    // The root directory is stored as an empty string, the form that the next two checks expect.
    QVSetPackageTargetRoot("/");
    EXPECT_EQ(QVPackageTargetRoot(), "");
    EXPECT_EQ(QVPackageAdminDirectory(""), "/var/lib/dpkg");
    // Puts back the value read first, so that "" does not stay behind as the root for whatever
    // runs later in this process.
    QVSetPackageTargetRoot(initial);
}

} // namespace
