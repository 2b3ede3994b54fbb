// The parser of the XML parser plug-in: the node kinds it builds, what it leaves out, its limits.

#include <dmxmlparser/ADMPugiXMLParser.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A null reference or a value that is not a string reads as "(none)", so a missing attribute or a
// wrong type shows up as a failed comparison.
std::string Text(CFTypeRef s) {
    return s == nullptr || CFGetTypeID(s) != CFStringGetTypeID() ? "(none)" : qv::cf::UTF8(s);
}

class PugiParserTest : public ::testing::Test {
protected:
    // Each call overwrites error_: it holds the parser's message, or an empty string when the
    // parser gave none. The input data is released before the tree is handed back, so the tests
    // read the tree after this reference to its source has gone.
    ADMXMLElementImp* Parse(const std::string& xml) {
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()),
                                      static_cast<CFIndex>(xml.size()));
        CFStringRef why = nullptr;
        ADMXMLElementImp* root = parser_->parseData(data, &why);
        error_ = why ? Text(why) : "";
        CFRelease(data);
        return root;
    }
    void TearDown() override { parser_->release(); }

    // Declared before the other members and so destroyed after them. What is autoreleased during a
    // test stays alive until the fixture goes, which is after TearDown has released the parser.
    NSAutoreleasePool pool_;
    ADMNSXMLParserImp* parser_ = ADMNSXMLParserImp::alloc();
    std::string error_;
};

TEST_F(PugiParserTest, ElementsTextAndCharacterData) {
    ADMXMLElementImp* root =
        Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?pi x?>\n<R>\n  <!-- note -->\n"
              "  <A k=\"v\">one &lt;two&gt;</A>\n  <B><![CDATA[x<y]]> and z</B>\n  <C/>\n"
              "  <D>\xc3\xa9t\xc3\xa9</D>\n</R>");
    ASSERT_NE(root, nullptr) << error_;
    EXPECT_EQ(root->kind(), kDMXMLElementKind);
    ASSERT_EQ(root->childCount(), 4); // no comment, no blank text
    auto* a = dynamic_cast<ADMXMLElementImp*>(root->childAtIndex(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Text(CFDictionaryGetValue(a->attributes(), CFSTR("k"))), "v");
    ASSERT_EQ(a->childCount(), 1);
    auto* text = dynamic_cast<ADMXMLNodeImp*>(a->childAtIndex(0));
    EXPECT_EQ(text->kind(), kDMXMLTextKind);
    EXPECT_EQ(Text(text->content()), "one <two>");
    EXPECT_EQ(Text(a->content()), "one <two>");
    // Character data and the text beside it are one text node.
    auto* b = dynamic_cast<ADMXMLElementImp*>(root->childAtIndex(1));
    ASSERT_EQ(b->childCount(), 1);
    // The "<" inside the CDATA section is plain text, and the section joins the " and z" after it:
    // "x<y" and " and z" give one node.
    EXPECT_EQ(Text(b->stringValue()), "x<y and z");
    EXPECT_EQ(dynamic_cast<ADMXMLElementImp*>(root->childAtIndex(2))->childCount(), 0);
    // The two-byte UTF-8 sequences must come back byte for byte after the trip through a CFString.
    EXPECT_EQ(Text(dynamic_cast<ADMXMLElementImp*>(root->childAtIndex(3))->stringValue()),
              "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(Text(root->elementNamed(CFSTR("A"))->name()), "A");
}

TEST_F(PugiParserTest, TextBesideElementsKeepsItsPlace) {
    ADMXMLElementImp* root = Parse("<R>before<E/>after</R>");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 3);
    EXPECT_EQ(dynamic_cast<ADMXMLNodeImp*>(root->childAtIndex(0))->kind(), kDMXMLTextKind);
    EXPECT_EQ(dynamic_cast<ADMXMLNodeImp*>(root->childAtIndex(1))->kind(), kDMXMLElementKind);
    EXPECT_EQ(Text(dynamic_cast<ADMXMLNodeImp*>(root->childAtIndex(2))->content()), "after");
    // There are three child nodes but a count of 1, which matches the single element E; the two
    // texts are not in it.
    EXPECT_EQ(root->count(), 1u);
}

TEST_F(PugiParserTest, DepthLimit) {
    // Builds n opening tags followed by n closing ones, so nested(2) is "<a><a></a></a>" and its
    // depth is 2.
    auto nested = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += "<a>";
        }
        for (int i = 0; i < n; ++i) {
            s += "</a>";
        }
        return s;
    };
    // Both sides of the boundary: the greatest depth still parses and one level more is refused.
    // The message below spells the limit out as 256, so it has to agree with the constant.
    EXPECT_NE(Parse(nested(kDMXMLMaxDepth)), nullptr) << error_;
    EXPECT_EQ(Parse(nested(kDMXMLMaxDepth + 1)), nullptr);
    EXPECT_EQ(error_, "XML elements nested deeper than 256");
}

TEST_F(PugiParserTest, ErrorsSayWhereTheyAre) {
    EXPECT_EQ(Parse("<R><A></R>"), nullptr);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(error_.rfind("XML parse error: ", 0), 0u) << error_;
    EXPECT_NE(error_.find(" at byte "), std::string::npos) << error_;
    // An empty string still makes a data object, of length 0; the null data further down is a
    // separate case.
    EXPECT_EQ(Parse(""), nullptr);
    EXPECT_EQ(error_, "no XML data");
    CFStringRef none = nullptr;
    EXPECT_EQ(parser_->parseData(nullptr, &none), nullptr);
    // The error pointer is optional: a failure without one must still just return null.
    EXPECT_EQ(parser_->parseData(nullptr, nullptr), nullptr);
}

} // namespace
