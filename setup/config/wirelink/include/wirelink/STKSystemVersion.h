#pragma once
// The system's version ("ProductVersion" of the system version file), compared as a tuple of numbers:
// 11.0 is later than 10.7, which is later than 10.6.8.

#include <string>

struct STKSystemVersion {
    int major = 0, minor = 0, patch = 0;

    // "10.6.8", "10.7", "11" (missing parts are 0); all 0 for text that is no version.
    static STKSystemVersion parse(const std::string& text);
    // The running system's (read once), or the one a test put in its place.
    static STKSystemVersion current();
    // For tests: the version current() answers from now on; null goes back to the system's.
    static void setOverride(const STKSystemVersion* version);

    bool known() const { return major > 0; }
    // (major, minor) is this or later.
    bool atLeast(int wantedMajor, int wantedMinor) const {
        return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
    }
    // 10.6.x.
    bool isSnowLeopard() const { return major == 10 && minor == 6; }
    // 10.7 and later.
    bool isLionOrAbove() const { return atLeast(10, 7); }
};
