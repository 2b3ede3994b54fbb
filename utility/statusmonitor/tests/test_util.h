#pragma once
// What the monitor's tests share: the offscreen platform, configuration databases written by the
// test, the tests' own database (from the programs' folder), texts of CF values.

#include "scripted_connection.h"

#include <ovkcommon/OVKInfo.h>
#include <ovkcommon/OVKMonitor.h>
#include <statusmonitor/OVKStatusMonitorClasses.h>

#include <appkit/NSApplication.h>
#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace smtest {

// A string's text, "(none)" for null or another kind of value.
inline std::string UTF8(CFTypeRef s) {
    return s != nullptr && CFGetTypeID(s) == CFStringGetTypeID() ? qv::cf::UTF8(s) : "(none)";
}

inline CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

inline std::vector<std::string> Lines(CFArrayRef list) {
    std::vector<std::string> out;
    for (CFIndex i = 0; list != nullptr && i < CFArrayGetCount(list); ++i) {
        out.push_back(UTF8(CFArrayGetValueAtIndex(list, i)));
    }
    return out;
}

// A database of one configuration (the infos given) for "QV Test" on connection type 2.
inline OVKInfo* Config(const std::string& infos, const std::string& model = "QV Test", int type = 2) {
    std::string path = ::testing::TempDir() + "/statusmonitor-test-" + std::to_string(getpid()) + ".cdb";
    std::ofstream(path) << "<configurationDatabase version=\"1\"><configuration id=\"test\">" << infos
                        << "</configuration><device model=\"" << model << "\" connectionType=\"" << type
                        << "\" configuration=\"test\"/></configurationDatabase>";
    OVKInfo* config = OVKXMLConfigInfoProvider::configForDataBasePath(Str(path), Str(model), type, nullptr);
    std::remove(path.c_str());
    return config;
}

// The tests' database, as the monitor finds it, for the connection.
inline OVKInfo* TestConfig(ScriptedConnection* connection) {
    return OVKMonitor::configurationForConnection(OVKStatusMonitorBundle(), connection);
}

inline NSRef<ScriptedConnection*> NewConnection() {
    return NSRef<ScriptedConnection*>::adopt(ScriptedConnection::alloc());
}

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        NSApplication::sharedApplication();
    }
    NSAutoreleasePool pool_;
};

} // namespace smtest
