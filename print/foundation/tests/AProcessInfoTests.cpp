// The process information: arguments and environment as the program was started with them.
#include "host/AProcessInfo.h"

#include <gtest/gtest.h>

#include <corefoundation/CoreFoundation.h>

namespace {

std::string Text(AQVString value) {
    const char* bytes = value.GetUTF8String();
    return bytes ? bytes : "<null>";
}

TEST(AProcessInfo, EnvironmentEntries) {
    const char* argv[] = {"q", nullptr};
    const char* envp[] = {"PLAIN=value", "=nameless", "NOEQUALS",  "EMPTY=", "TWICE=1",
                          "TWICE=2",     "SPLIT=a=b", "BAD\xff=x", nullptr};
    ASharedPtr<IProcessInfo> info(AProcessInfo::Create(1, argv, envp));
    ASSERT_TRUE(info);
    struct Case {
        const char* name;
        bool present;
        const char* value;
    };
    const Case cases[] = {
        {"PLAIN", true, "value"}, {"", true, "nameless"}, {"NOEQUALS", false, ""},
        {"EMPTY", true, ""},      {"TWICE", true, "2"},   {"SPLIT", true, "a=b"},
    };
    const ADictionary& environment = info->GetEnvironment();
    for (const Case& c : cases) {
        EXPECT_EQ(environment.ContainsKey(AQVString(c.name)), c.present) << c.name;
        EXPECT_EQ(Text(info->GetEnvironmentValue(AQVString(c.name))), c.value) << c.name;
    }
    EXPECT_EQ(environment.GetCount(), 5) << "the undecodable entry is skipped";

    CFMutableDictionaryRef copy = info->CopyEnvironment();
    CFDictionaryRemoveAllValues(copy);
    CFRelease(copy);
    EXPECT_EQ(info->GetEnvironment().GetCount(), 5) << "CopyEnvironment hands out a copy";
}

TEST(AProcessInfo, ArgumentsKeepTheirPlaces) {
    const char* argv[] = {"queue", "17", "user", "title", "1", "opts", "file\xff\xfe.pdf", nullptr};
    ASharedPtr<IProcessInfo> info(AProcessInfo::Create(7, argv, nullptr));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetArgumentCount(), 7);
    EXPECT_EQ(Text(info->GetArgument(0)), "queue");
    // Not UTF-8: read in the system encoding instead, still in its place.
    EXPECT_EQ(Text(info->GetArgument(6)), "file\xc3\xbf\xc3\xbe.pdf");
    EXPECT_TRUE(info->GetArgument(7).IsEmpty());
    EXPECT_TRUE(info->GetArgument(-1).IsEmpty());
    EXPECT_EQ(info->GetStdinDescriptor(), 0);
    EXPECT_EQ(info->GetStdoutDescriptor(), 1);
    EXPECT_EQ(info->GetStderrDescriptor(), 2);
    EXPECT_EQ(info->GetEnvironment().GetCount(), 0);

    // A count of 0 reads the vector to its end.
    ASharedPtr<IProcessInfo> counted(AProcessInfo::Create(0, argv, nullptr));
    EXPECT_EQ(counted->GetArgumentCount(), 7);

    const char* withNull[] = {"a", nullptr, "c"};
    ASharedPtr<IProcessInfo> holes(AProcessInfo::Create(3, withNull, nullptr));
    EXPECT_EQ(holes->GetArgumentCount(), 3);
    EXPECT_EQ(Text(holes->GetArgument(2)), "c");

    CFMutableArrayRef arguments = info->CopyArguments();
    EXPECT_EQ(CFArrayGetCount(arguments), 7);
    CFRelease(arguments);
}

} // namespace
