// The system version that Gestalt answers, from the build's system version file.

#include <foundation/Gestalt.h>

#include <qv_config.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

TEST(Gestalt, SystemVersionIsTheFilesProductVersion) {
    // The file's text read as text, and the version written as the hex digits "MMmb" by hand.
    std::ifstream in(QV_SYSTEM_VERSION_PLIST);
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    std::string xml = text.str();
    SInt32 version = -1;
    if (!std::regex_search(
            xml, m, std::regex("<key>ProductVersion</key>\\s*<string>(\\d+)\\.(\\d)\\.(\\d)</string>"))) {
        EXPECT_EQ(Gestalt(gestaltSystemVersion, &version), gestaltUndefSelectorErr);
        GTEST_SKIP() << "no system version file of the form 10.x.y in this build";
    }
    SInt32 expected = std::stoi(m[1].str() + m[2].str() + m[3].str(), nullptr, 16);
    ASSERT_EQ(Gestalt(gestaltSystemVersion, &version), noErr);
    EXPECT_EQ(version, expected);
    for (auto [selector, part] :
         {std::pair{gestaltSystemVersionMajor, 1}, std::pair{gestaltSystemVersionMinor, 2},
          std::pair{gestaltSystemVersionBugFix, 3}}) {
        SInt32 number = -1;
        ASSERT_EQ(Gestalt(selector, &number), noErr);
        EXPECT_EQ(number, std::stoi(m[part].str()));
    }
    EXPECT_EQ(Gestalt(0x71756164 /* 'quad' */, &version), gestaltUndefSelectorErr);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, nullptr), gestaltUndefSelectorErr);
}
