#include "host/AQVException.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ComposeCase {
    const char* name;
    AQVException exception;
    const char* expected;
};

TEST(AQVException, ComposedMessages) {
    const std::string longFile(2000, 'f');
    const ComposeCase cases[] = {
        {"default", AQVException(), " (code 0)"},
        {"not ready", AQVNotReadyException("GetExitReason called on not finished process."),
         "GetExitReason called on not finished process. (code -30896)"},
        {"null message", AQVNotFoundException(nullptr), " (code -43)"},
        {"file with line 0", AQVBadParameterException("bad", 0, "AProcess.cpp"),
         "bad (code -50 - line 0 of AProcess.cpp)"},
        {"line without file", AQVInternalException("broken", 12, nullptr), "broken (code -30870)"},
        {"base with code", AQVException(-108, "Not enough memory"), "Not enough memory (code -108)"},
        {"timeout", AQVTimeoutException("late", 7, "x.cpp"), "late (code -9586 - line 7 of x.cpp)"},
    };
    for (const ComposeCase& c : cases) {
        EXPECT_STREQ(c.exception.what(), c.expected) << c.name;
        EXPECT_STREQ(c.exception.GetMessage(), c.expected) << c.name;
    }
    // A file name longer than any fixed suffix area is kept whole.
    AQVException longOne(1, "m", 3, longFile.c_str());
    EXPECT_EQ(std::string(longOne.what()), "m (code 1 - line 3 of " + longFile + ")");
}

TEST(AQVException, CodesAndTypes) {
    struct {
        int32_t code;
        int32_t expected;
    } const cases[] = {
        {AQVNotFoundException().GetCode(), -43},     {AQVTimeoutException().GetCode(), -9586},
        {AQVNotReadyException().GetCode(), -30896},  {AQVInternalException().GetCode(), -30870},
        {AQVBadParameterException().GetCode(), -50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, c.expected);

    bool selected = false;
    try {
        throw AQVNotReadyException("state");
    } catch (const AQVNotFoundException&) {
        FAIL() << "caught as the wrong type";
    } catch (const AQVNotReadyException& e) {
        selected = true;
        EXPECT_EQ(e.GetLine(), 0);
        EXPECT_TRUE(e.GetFile().empty());
    }
    EXPECT_TRUE(selected);
}

TEST(AQVException, CacheIsReplacedNotAppended) {
    AQVException e(5, "once", 0, nullptr);
    std::string first = e.GetMessage();
    std::string second = e.GetMessage();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second, "once (code 5)");

    e.SetMessage("changed");
    e.SetCode(6);
    EXPECT_STREQ(e.what(), "changed (code 6)");
    e.SetMessage(nullptr);
    EXPECT_STREQ(e.what(), " (code 6)");
}

TEST(AQVException, CopiesComposeTheirOwnText) {
    AQVNotReadyException original("first", 4, "a.cpp");
    const char* composed = original.what();
    AQVException copy(original);
    EXPECT_NE(copy.what(), composed);
    EXPECT_STREQ(copy.what(), "first (code -30896 - line 4 of a.cpp)");

    AQVException assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetCode(), -30896);
    EXPECT_EQ(assigned.GetLine(), 4);
    EXPECT_EQ(assigned.GetFile(), "a.cpp");
    EXPECT_STREQ(assigned.what(), "first (code -30896 - line 4 of a.cpp)");
}

} // namespace
