#pragma once
// Host bundles for the install options' tests: the test host bundle of tests/data with its Debian
// packages built by dpkg-deb (tests/data/installpackages.txt), or small ones a test writes itself;
// a scratch target root with its own dpkg database; property lists written from values made here.

#include <installpanel/STKCustomInstallOptionsReader.h>

#include <packages/QVDebianPackages.h>

#include <foundation/NSAutoreleasePool.h>

#include <qv_deb_packages_test.h>

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace installtest {

// ---- property-list values (each answer is owned by the caller until handed to D or A) ----
inline CFStringRef S(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}
inline CFTypeRef N(long long value) {
    return CFNumberCreate(nullptr, kCFNumberLongLongType, &value);
}
inline CFTypeRef B(bool value) {
    return CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse);
}
inline CFArrayRef A(std::initializer_list<CFTypeRef> values) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFTypeRef v : values) {
        CFArrayAppendValue(a, v);
        CFRelease(v);
    }
    return a;
}
inline CFArrayRef Names(std::initializer_list<const char*> names) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char* n : names) {
        CFStringRef s = S(n);
        CFArrayAppendValue(a, s);
        CFRelease(s);
    }
    return a;
}
inline CFDictionaryRef D(std::initializer_list<std::pair<const char*, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [key, value] : entries) {
        CFStringRef k = S(key);
        CFDictionarySetValue(d, k, value);
        CFRelease(k);
        CFRelease(value);
    }
    return d;
}

inline std::string Text(CFTypeRef value) {
    return qv::cf::UTF8(value);
}

inline void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
    qvtest::MakeDirs(qvtest::Dirname(path));
    std::ofstream(path, std::ios::binary) << contents;
    chmod(path.c_str(), mode);
}

inline void WritePlist(const std::string& path, CFPropertyListRef plist) {
    CFDataRef data = CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    WriteFile(path, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                static_cast<size_t>(CFDataGetLength(data))));
    CFRelease(data);
    CFRelease(plist);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A property-list file's dictionary (the caller owns it), null when it is none.
inline CFDictionaryRef CopyPlist(const std::string& path) {
    std::string bytes = ReadFile(path);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (plist != nullptr && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

// Builds the packages of the list into the host bundle's "Contents/Packages".
inline void BuildListedPackages(const std::string& work, const std::string& hostBundle,
                                const std::string& list) {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            f.push_back(field);
        }
        if (f.size() != 5) {
            throw std::runtime_error("bad package line: " + line);
        }
        std::string folder = hostBundle + "/Contents/Packages" + (f[4] == "-" ? "" : "/" + f[4]);
        qvtest::DebSpec spec{
            f[1], f[2], f[3] == "-" ? "" : f[3], {{"usr/share/" + f[1] + "/README", f[1] + "\n"}}};
        qvtest::BuildDeb(work, folder, f[0], spec);
    }
}

// A host bundle in a scratch folder, the target root beside it, and the class-wide settings of the
// install options pointed at them. Every test runs in a process of its own.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qvtest::TempDir("qv-install");
        host_ = dir_ + "/Installer.app";
        root_ = dir_ + "/target";
        qvtest::MakeDirs(host_ + "/Contents/Resources");
        qvtest::MakeDpkgRoot(root_);
        QVSetPackageTargetRoot(root_);
        STKCustomInstallOptionsReader::setScriptTimeLimit(10);
    }
    void TearDown() override {
        hostBundle_ = nullptr;
        qvtest::RemoveTree(dir_);
    }

    // The test host bundle of tests/data with its packages.
    void UseTestHostBundle() {
        std::string data = std::string(QV_TEST_SOURCE_DATA);
        qvtest::RunArgv({"/bin/cp", "-a", data + "/hostbundle/.", host_});
        BuildListedPackages(dir_ + "/work", host_, data + "/installpackages.txt");
        SelectHostBundle();
    }
    // The host bundle as written so far becomes the installer's.
    void SelectHostBundle() {
        CFStringRef path = S(host_);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
        hostBundle_ = NSRef<CFBundleRef>::adopt(CFBundleCreate(nullptr, url));
        CFRelease(url);
        CFRelease(path);
        STKCustomInstallOptionsReader::setHostBundle(hostBundle_);
    }
    std::string Contents(const std::string& relative) const { return host_ + "/Contents/" + relative; }
    void Script(const std::string& name, const std::string& body) {
        WriteFile(Contents("Scripts/" + name), "#!/bin/sh\n" + body + "\n", 0755);
    }
    std::string Deb(const std::string& file, const std::string& package, const std::string& version,
                    const std::string& size, const std::string& folder = "Packages") {
        return qvtest::BuildDeb(dir_ + "/work", Contents(folder), file, {package, version, size, {}});
    }
    void Install(const std::string& debPath) { qvtest::DpkgInstall(root_, debPath); }

    NSAutoreleasePool pool_;
    std::string dir_, host_, root_;
    NSRef<CFBundleRef> hostBundle_;
};

} // namespace installtest
