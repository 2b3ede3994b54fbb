// The bundle that holds code: the program's own classes are in the main bundle; a library inside
// "<bundle>/Contents/MacOS" belongs to that bundle, one lying elsewhere to its folder.

#include <foundation/NSBundle.h>
#include <foundation/NSObject.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

std::string BundlePath(CFBundleRef b) {
    if (b == nullptr) {
        return "<none>";
    }
    CFURLRef url = CFBundleCopyBundleURL(b);
    char buf[PATH_MAX];
    bool ok = CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf);
    CFRelease(url);
    return ok ? std::string(buf) : "<none>";
}

// Copies the test library to dir/name and answers the bundle of its marker (the library stays loaded).
CFBundleRef BundleOfCopyAt(const std::string& dir, const std::string& name) {
    std::string target = dir + "/" + name;
    if (access(target.c_str(), F_OK) != 0 &&
        std::system(("mkdir -p '" + dir + "' && cp '" QV_TEST_BUNDLE_MODULE "' '" + target + "'").c_str()) !=
            0) {
        return nullptr;
    }
    void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return nullptr;
    }
    auto marker = reinterpret_cast<const void* (*)()>(dlsym(handle, "qv_bundle_test_marker"));
    return marker ? NSBundleForAddress(marker()) : nullptr;
}

TEST(NSBundleForCode, ClassesOfTheProgramAreInTheMainBundle) {
    EXPECT_EQ(NSBundleForClass(&NSObject::classObject()), CFBundleGetMainBundle());
    EXPECT_EQ(NSBundleForAddress(nullptr), nullptr);
}

TEST(NSBundleForCode, LibrariesBelongToTheirBundleOrFolder) {
    char templ[] = "/tmp/qvnsbundle.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string root = templ;
    CFBundleRef inBundle = BundleOfCopyAt(root + "/Sample.framework/Contents/MacOS", "libSample.so");
    EXPECT_EQ(BundlePath(inBundle), root + "/Sample.framework");
    CFBundleRef flat = BundleOfCopyAt(root + "/lib", "libFlat.so");
    EXPECT_EQ(BundlePath(flat), root + "/lib");
    // Asked again, the same object.
    EXPECT_EQ(BundleOfCopyAt(root + "/Sample.framework/Contents/MacOS", "libSample.so"), inBundle);
    std::system(("rm -rf '" + root + "'").c_str());
}

} // namespace
