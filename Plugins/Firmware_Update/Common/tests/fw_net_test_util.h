#pragma once
// What the firmware update's network tests share: a home folder of their own per test (the hosting
// application's preferences and download folder live there), signing keys made by the openssl command
// line, firmware bundles signed by scripts/qv-sign-bundle.sh, zip archives made by Python's zipfile
// (tests/fwzip.py), MD5 sums by md5sum, and a look at every file a run left.

#include "fw_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fwtest {

namespace fs = std::filesystem;

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

inline int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A command's standard output.
inline std::string Output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
        out.append(buffer, n);
    }
    pclose(p);
    return out;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(g());
    }
    return s;
}

// md5sum's digest of a file, in lower case.
inline std::string MD5Sum(const std::string& path) {
    return Output("md5sum " + Quote(path)).substr(0, 32);
}

// Every file and folder under root, relative, sorted (links shown as "name -> target").
inline std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            rel += " -> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            rel += "/";
        }
        all.push_back(rel);
    }
    std::sort(all.begin(), all.end());
    return all;
}

// Signing keys made once per test program: "maker" (Ed25519, the identity the tests trust), "other"
// (Ed25519) and "rsa" (RSA-2048); PRIVATE.pem and PUBLIC.pub each.
class Keys {
public:
    static const std::string& dir() {
        static const std::string d = [] {
            std::string k = ::testing::TempDir() + "/fw-keys-" + std::to_string(getpid());
            fs::create_directories(k);
            Shell("cd " + Quote(k) +
                  " && openssl genpkey -algorithm ed25519 -out maker.pem 2>/dev/null"
                  " && openssl pkey -in maker.pem -pubout -out maker.pub"
                  " && openssl genpkey -algorithm ed25519 -out other.pem 2>/dev/null"
                  " && openssl pkey -in other.pem -pubout -out other.pub"
                  " && openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:2048 -out rsa.pem 2>/dev/null"
                  " && openssl pkey -in rsa.pem -pubout -out rsa.pub");
            return k;
        }();
        return d;
    }
    static std::string privateKey(const std::string& name) { return dir() + "/" + name + ".pem"; }
    static std::string publicKey(const std::string& name) { return dir() + "/" + name + ".pub"; }
};

inline int SignFolder(const std::string& key, const std::string& folder) {
    return Shell(Quote(QV_TEST_SIGN_TOOL) + " " + Quote(Keys::privateKey(key)) + " " + Quote(folder) +
                 " 2>/dev/null");
}

// A firmware bundle "NAME.QvFirmware" in dir: the Vela 7 fixture's firmware info, its image and compare
// script given. Unsigned.
inline std::string MakeBundle(const std::string& dir, const std::string& name, const std::string& image,
                              const std::string& script = "#!/bin/sh\nexit 1\n") {
    std::string bundle = dir + "/" + name + ".QvFirmware";
    fs::create_directories(bundle + "/Contents/Resources");
    fs::copy_file(std::string(QV_TEST_FW_BUNDLES) + "/Vela-2.2.0.QvFirmware/Contents/Info.plist",
                  bundle + "/Contents/Info.plist", fs::copy_options::overwrite_existing);
    WriteFile(bundle + "/Contents/Resources/vela_2.2.0.ful", image);
    WriteFile(bundle + "/Contents/Resources/compare.sh", script);
    fs::permissions(bundle + "/Contents/Resources/compare.sh", fs::perms(0755));
    WriteFile(bundle + "/Contents/Resources/enter.udw", "@PJL ENTER LANGUAGE=REFLASH\n");
    WriteFile(bundle + "/Contents/Resources/notes.rtf", "{\\rtf1 notes}\n");
    return bundle;
}

// A zip archive made by Python's zipfile (see fwzip.py for the entries it can hold).
inline bool Zip(const std::string& archive, const std::vector<std::string>& entries) {
    std::string command = "python3 " + Quote(QV_TEST_FWZIP) + " " + Quote(archive);
    for (const std::string& e : entries) {
        command += " " + Quote(e);
    }
    return Shell(command) == 0;
}

// A fresh home folder for the test (the hosting application's preferences and downloads lie in it),
// no proxy, the maker's identity the tests' key.
class NetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = ::testing::TempDir() + "/fw-home-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(home_);
        fs::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        for (const char* v :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(v);
        }
        work_ = ::testing::TempDir() + "/fw-work-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(work_);
        fs::create_directories(work_);
        logFrom_ = LogSize();
    }
    void TearDown() override {
        fs::remove_all(home_);
        fs::remove_all(work_);
    }
    std::string identifier() const { return qv::cf::UTF8(CFBundleGetIdentifier(CFBundleGetMainBundle())); }
    std::string downloads() const { return home_ + "/Library/Caches/" + identifier() + "/Downloads"; }
    std::string preferences() const { return home_ + "/Library/Preferences/" + identifier() + ".plist"; }
    std::vector<std::string> log() const { return LogMessages(logFrom_); }

    std::string home_, work_;
    size_t logFrom_ = 0;
    NSAutoreleasePool pool_;
};

} // namespace fwtest
