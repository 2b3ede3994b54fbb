// The exception family: codes and texts.

#include "AQVException.h"

#include <gtest/gtest.h>

#include <string>

TEST(QVExceptionTest, CodesOfTheFamily) {
    EXPECT_EQ(AQVNotFoundException().GetCode(), -43);
    EXPECT_EQ(AQVTimeoutException().GetCode(), -9586);
    EXPECT_EQ(AQVNotReadyException().GetCode(), -30896);
    EXPECT_EQ(AQVInternalException().GetCode(), -30870);
    EXPECT_EQ(AQVBadParameterException().GetCode(), -50);
}

TEST(QVExceptionTest, MessageText) {
    AQVBadParameterException bare(nullptr, 0, nullptr);
    // Without a file the suffix takes its short form, which leaves the line number out as well.
    EXPECT_STREQ(bare.GetMessage(), " (code -50)");
    EXPECT_STREQ(bare.what(), " (code -50)");

    AQVBadParameterException full("bad page", 12, "APDFPage.cpp");
    EXPECT_STREQ(full.GetMessage(), "bad page (code -50 - APDFPage.cpp:12)");

    // A file name makes the suffix long; the suffix is cut at 1,022 characters.
    const std::string longFile(3000, 'f');
    AQVInternalException cut("m", 1, longFile.c_str());
    const std::string text = cut.GetMessage();
    // snprintf is given 1,023 bytes including the terminating zero, so 1,022 characters of suffix
    // remain, plus one for "m".
    EXPECT_EQ(text.size(), 1u + 1022u);
    EXPECT_EQ(text.substr(0, 9), "m (code -");
}

TEST(QVExceptionTest, CopyAndAssignKeepTheFields) {
    AQVNotFoundException original("key", 7, "file.cpp");
    // Fills the original's cached text before the copy, which must still build the same text from
    // its own fields.
    original.GetMessage();
    AQVNotFoundException copy(original);
    EXPECT_EQ(copy.GetCode(), -43);
    EXPECT_STREQ(copy.GetMessage(), "key (code -43 - file.cpp:7)");

    AQVInternalException other;
    // The cast selects the base operator, as the two subclasses do not assign to each other. The
    // code is a field, so an object of the internal type then reports -43.
    static_cast<AQVException&>(other) = copy; // through the base: code, line, message and file
    EXPECT_EQ(other.GetCode(), -43);
    EXPECT_STREQ(other.GetMessage(), "key (code -43 - file.cpp:7)");

    other.SetMessage("changed");
    EXPECT_STREQ(other.GetMessage(), "changed (code -43 - file.cpp:7)");
    // Null clears the message only; code, file and line still form the suffix.
    other.SetMessage(nullptr);
    EXPECT_STREQ(other.GetMessage(), " (code -43 - file.cpp:7)");
}

TEST(QVExceptionTest, CaughtAsStandardException) {
    try {
        throw AQVNotReadyException();
    } catch (const std::exception& e) {
        // Caught by reference to the standard base, the virtual what() still reaches the family's
        // text.
        EXPECT_STREQ(e.what(), " (code -30896)");
    }
}
