// Information trees: property-list nodes, XML nodes and elements with their shapes, values, copies and
// lookups, the XML parser plug-in loaded through the parser factory, the typed views of functional
// interfaces, services, protocols and transports, and matching a dictionary against a node.

#include <devicemodel/ADMFunctionalInfo.h>
#include <devicemodel/ADMPlistInfoElement.h>
#include <devicemodel/ADMXMLElementImp.h>
#include <devicemodel/ADMXMLParserFactory.h>
#include <devicemodel/DMConstants.h>
#include <devicemodel/DMExtensions.h>

#include <foundation/NSDate.h>

#include "dm_modeldb_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dmtest::Bytes;
using dmtest::D;
using dmtest::S;
using dmtest::Text;

namespace {

// Gives an autoreleased dictionary, so callers hold nothing to release but need a pool in place;
// InfoTreeTest keeps one. The callbacks retain keys and values, so the values must be real
// objects, never null. If a key is given twice, the later entry replaces the earlier one.
CFDictionaryRef Dict(std::initializer_list<std::pair<const char*, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (auto& e : entries) {
        CFDictionarySetValue(d, S(e.first), e.second);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

CFArrayRef Array(std::initializer_list<CFTypeRef> values) {
    // CFArrayCreate wants one contiguous block of pointers. It copies them and retains the
    // objects, so the vector may go away when the function returns.
    std::vector<const void*> v(values.begin(), values.end());
    return static_cast<CFArrayRef>(CFAutorelease(
        CFArrayCreate(nullptr, v.data(), static_cast<CFIndex>(v.size()), &kCFTypeArrayCallBacks)));
}

// The number type must match the C type behind the pointer: kCFNumberIntType reads exactly one int
// from n and copies it.
CFNumberRef Int(int n) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberIntType, &n)));
}

// Collects the names for comparison with a literal list. A null array gives an empty vector, and
// an entry without info or name gives "-", so it still counts towards the length.
std::vector<std::string> Names(CFArrayRef infos) {
    std::vector<std::string> names;
    for (CFIndex i = 0; infos != nullptr && i < CFArrayGetCount(infos); ++i) {
        ADMInfo* info = DMInfo(CFArrayGetValueAtIndex(infos, i));
        names.push_back(info && info->name() ? Text(info->name()) : "-");
    }
    // Dictionary order is not defined, so the names are sorted to make the comparison stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the text through the default parser. Null means either that no parser was found or that the
// document was refused; the error text is written only in the second case, so a caller's string
// stays unchanged in the first.
ADMXMLElementImp* Parse(const std::string& xml, std::string* error = nullptr) {
    ADMXMLParser* parser = ADMXMLParserFactory::defaultFactory()->defaultParser();
    if (parser == nullptr) {
        return nullptr;
    }
    CFStringRef why = nullptr;
    ADMXMLElementImp* root = parser->parseData(D(xml), &why);
    // A success clears the string, so one variable can serve several calls without keeping an
    // older message.
    if (error != nullptr) {
        *error = why ? Text(why) : "";
    }
    return root;
}

// Builds an autoreleased element. Text is not stored on the element itself but becomes a child
// text node, so an element with text has one child although count() reports 0.
ADMXMLElementImp* Element(const char* name, CFDictionaryRef attributes = nullptr,
                          const char* text = nullptr) {
    ADMXMLElementImp* e = NSAutorelease(ADMXMLElementImp::alloc()->initWithName(S(name)));
    if (attributes != nullptr) {
        e->setAttributes(attributes);
    }
    if (text != nullptr) {
        ADMXMLNodeImp* t = NSAutorelease(ADMXMLNodeImp::alloc()->init());
        // The kind is what marks this plain node as text; the content alone would not tell it from
        // other kinds of node.
        t->setKind(kDMXMLTextKind);
        t->setContent(S(text));
        e->addElement(t);
    }
    return e;
}

class InfoTreeTest : public ::testing::Test {
protected:
    // The test framework makes a new fixture object for each test, so this pool exists before the
    // body runs and is drained after it. What the helpers autorelease therefore stays valid for
    // the whole test.
    NSAutoreleasePool pool_;
};

// ---- property-list nodes ----
TEST_F(InfoTreeTest, PlistNodeKindsFollowTheWrappedValue) {
    // One row per wrapped type, with at most one flag set. The null object is a legal value that
    // belongs to none of the six kinds, so its row expects false throughout.
    struct Case {
        CFTypeRef value;
        bool dictionary, array, string, number, data, date;
    } cases[] = {
        {Dict({{"a", S("x")}}), true, false, false, false, false, false},
        {Array({S("x")}), false, true, false, false, false, false},
        {S("text"), false, false, true, false, false, false},
        {Int(3), false, false, false, true, false, false},
        {D("bytes"), false, false, false, false, true, false},
        {NSDate::dateWithTimeIntervalSinceReferenceDate(0), false, false, false, false, false, true},
        {kCFNull, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        ADMPlistInfoElement* n = ADMPlistInfoElement::plistInfoWithName(nullptr, c.value);
        EXPECT_EQ(n->isDictionary(), c.dictionary);
        EXPECT_EQ(n->isArray(), c.array);
        EXPECT_EQ(n->isString(), c.string);
        EXPECT_EQ(n->isNumber(), c.number);
        EXPECT_EQ(n->isData(), c.data);
        EXPECT_EQ(n->isDate(), c.date);
        EXPECT_EQ(n->properties(), nullptr);
        // Pointers are compared here, not contents: the node hands back the very object it wraps.
        EXPECT_EQ(n->value(), c.value);
    }
}

TEST_F(InfoTreeTest, PlistDictionariesAndArraysHaveChildren) {
    CFDictionaryRef tree = Dict({{"Information", Dict({{"VendorName", S("QV")}, {"ModelId", S("A1")}})},
                                 {"List", Array({S("a"), S("b"), S("c")})}});
    ADMPlistInfoElement* root = ADMPlistInfoElement::plistInfoWithName(nullptr, tree);
    // Only the direct children count: "Information" and "List". The two entries inside
    // "Information" belong to that child.
    EXPECT_EQ(root->count(), 2u);
    EXPECT_EQ(Names(root->allInfos()), (std::vector<std::string>{"Information", "List"}));
    EXPECT_EQ(root->allInfos(), root->allInfos()); // built once

    ADMInfo* info = root->infoNamed(S("Information"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Text(info->name()), "Information");
    EXPECT_EQ(Text(info->infoNamed(S("VendorName"))->stringValue()), "QV");
    EXPECT_EQ(root->infoNamed(S("Missing")), nullptr);
    // A null name is a legal question with no answer, not an error.
    EXPECT_EQ(root->infoNamed(nullptr), nullptr);
    // A dictionary ignores the index and the properties; a property-list node has none.
    EXPECT_EQ(Text(root->infoNamedAtIndex(S("Information"), 7)->name()), "Information");
    EXPECT_EQ(Text(root->infoNamedWithPropertyValue(S("Information"), S("whatever"), S("name"))->name()),
              "Information");
    EXPECT_EQ(Text(root->infoNamedWithProperties(S("List"), Dict({{"name", S("x")}}))->name()), "List");

    ADMInfo* list = root->infoNamed(S("List"));
    EXPECT_EQ(list->count(), 3u);
    // Members of an array are reached by index. The name is not compared with their text, so "a"
    // finds nothing although a member holds it.
    EXPECT_EQ(list->infoNamed(S("a")), nullptr);
    EXPECT_EQ(Text(list->infoNamedAtIndex(nullptr, 2)->stringValue()), "c");
    // Three members give the valid indexes 0 to 2. An index equal to the count, or one as large as
    // NSNotFound, gives null instead of reading past the end.
    EXPECT_EQ(list->infoNamedAtIndex(nullptr, 3), nullptr);
    EXPECT_EQ(list->infoNamedAtIndex(nullptr, static_cast<NSUInteger>(NSNotFound)), nullptr);
    // The name passed along is ignored for an array and is not given to the member either.
    EXPECT_EQ(list->infoNamedAtIndex(S("List"), 0)->name(), nullptr); // members have no name
    // A node that wraps a plain string has no children, and the list is then null, not an empty
    // array.
    EXPECT_EQ(root->infoNamed(S("Information"))->infoNamed(S("VendorName"))->allInfos(), nullptr);
}

TEST_F(InfoTreeTest, PlistPathsAnswerOneNode) {
    ADMPlistInfoElement* root = ADMPlistInfoElement::plistInfoWithName(
        nullptr, Dict({{"Information", Dict({{"VendorName", S("QV")}})}}));
    // The path is split at the slash, and each part is looked up among the children of the node
    // found before it: first "Information", then "VendorName" inside it. The answer is an array
    // even for a single node.
    CFArrayRef found = root->infoForPath(S("Information/VendorName"));
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(CFArrayGetCount(found), 1);
    EXPECT_EQ(Text(DMInfo(CFArrayGetValueAtIndex(found, 0))->stringValue()), "QV");
    // A part that is missing at the end or at the start gives null in the same way, so callers
    // test for null and not for an empty array.
    EXPECT_EQ(root->infoForPath(S("Information/Missing")), nullptr);
    EXPECT_EQ(root->infoForPath(S("Missing/VendorName")), nullptr);
}

TEST_F(InfoTreeTest, PlistValuesAsTextNumbersDataAndDates) {
    // 2010-09-14 09:05:02 UTC, counted from 2001-01-01 by hand.
    const double moment = 1284455102.0 - 978307200.0;
    // 1284455102 counts from 1970 and NSDate from 2001, so the 978307200 seconds between the two
    // are taken off, leaving 306147902.
    CFDateRef date = NSDate::dateWithTimeIntervalSinceReferenceDate(moment);
    auto node = [](CFTypeRef v) { return ADMPlistInfoElement::plistInfoWithName(nullptr, v); };

    EXPECT_EQ(Text(node(S("text"))->stringValue()), "text");
    EXPECT_EQ(Text(node(date)->stringValue()), Text(NSDate::description(date)));
    // Conversion is one-way: text can be read as a number, but a number node does not offer itself
    // as text.
    EXPECT_EQ(node(Int(1))->stringValue(), nullptr);

    EXPECT_TRUE(CFEqual(node(Int(5))->numberValue(), Int(5)));
    float f = 0;
    // Leading spaces are skipped and reading stops at the first character that is not part of the
    // number, so "  2.5 apples" gives 2.5.
    ASSERT_NE(node(S("  2.5 apples"))->numberValue(), nullptr);
    CFNumberGetValue(node(S("  2.5 apples"))->numberValue(), kCFNumberFloat32Type, &f);
    EXPECT_FLOAT_EQ(f, 2.5f);
    // Text becomes a 32-bit float even when it is a whole number like "7". Such a float holds
    // whole numbers exactly only up to 16777216, so longer ones may be rounded.
    EXPECT_EQ(CFNumberGetType(node(S("7"))->numberValue()), kCFNumberFloat32Type);
    EXPECT_EQ(node(D("x"))->numberValue(), nullptr);

    EXPECT_EQ(Bytes(node(D("raw"))->dataValue()), "raw");
    // Data is passed through as it is, while a dictionary is serialised as an XML property list.
    // The test looks for the start and two fragments, so it does not depend on the white space or
    // header details between them.
    std::string xml = Bytes(node(Dict({{"k", S("v")}}))->dataValue());
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
    EXPECT_NE(xml.find("<key>k</key>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<string>v</string>"), std::string::npos) << xml;
    // Text is not turned into bytes here, unlike the text of an XML leaf.
    EXPECT_EQ(node(S("text"))->dataValue(), nullptr);

    // A wrapped date comes back as the same object. Text is parsed with its zone offset, and text
    // that is no date gives null.
    EXPECT_EQ(node(date)->dateValue(), date);
    CFDateRef parsed = node(S("2010-09-14 09:05:02 +0000"))->dateValue();
    ASSERT_NE(parsed, nullptr);
    EXPECT_DOUBLE_EQ(NSDate::timeIntervalSinceReferenceDate(parsed), moment);
    EXPECT_EQ(node(S("yesterday"))->dateValue(), nullptr);
}

TEST_F(InfoTreeTest, PlistDescriptionNamesItsParts) {
    ADMPlistInfoElement* n = ADMPlistInfoElement::plistInfoWithName(S("Key"), S("v"));
    std::string d = Text(n->description());
    // Addresses change from run to run, so the checks stop at "0x". The contents are shown as a
    // pointer too, which is why the value "v" is not looked for.
    EXPECT_EQ(d.rfind("<ADMPlistInfoElement: 0x", 0), 0u) << d;
    EXPECT_NE(d.find(" name = Key, properties = (null), contents = 0x"), std::string::npos) << d;
}

// ---- XML nodes and elements ----
TEST_F(InfoTreeTest, IdentifiersRunNameAttributesAndValuesTogether) {
    // The parts are joined without separators: "Service", then "name", then "x". The identifier is
    // what tells children apart when an element works out its shape.
    EXPECT_EQ(Text(Element("Service", Dict({{"name", S("x")}}))->elementIdentifier()), "Servicenamex");
    EXPECT_EQ(Text(Element("Service")->elementIdentifier()), "Service");
    // Attribute names in case-insensitive order.
    EXPECT_EQ(Text(Element("E", Dict({{"b", S("2")}, {"A", S("1")}, {"c", S("3")}}))->elementIdentifier()),
              "EA1b2c3");
    // The arguments come as name, value, attribute, but the result puts the attribute before its
    // value: "Connection", "type", "ip".
    EXPECT_EQ(Text(ADMXMLElementImp::identifierNamed(S("Connection"), S("ip"), S("type"))),
              "Connectiontypeip");
    EXPECT_EQ(Text(Element("E", Dict({{"k", S("v")}}))->identifier()), "Ekv");
}

TEST_F(InfoTreeTest, ShapesAndValuesOfElements) {
    // Two children alike: an array.
    ADMXMLElementImp* list = Element("ServiceList");
    // Alike means having the same identifier, here "Servicenamea" for both. The differing texts
    // "one" and "two" play no part in the shape, only in the value.
    list->addElement(Element("Service", Dict({{"name", S("a")}}), "one"));
    list->addElement(Element("Service", Dict({{"name", S("a")}}), "two"));
    EXPECT_TRUE(list->isArray());
    EXPECT_FALSE(list->isMatrix());
    id v = list->value();
    ASSERT_NE(v, nullptr);
    // The type is checked first, so a wrong shape is reported as such before the contents are
    // compared.
    ASSERT_EQ(CFGetTypeID(v), CFArrayGetTypeID());
    EXPECT_TRUE(CFEqual(v, Array({S("one"), S("two")})));
    EXPECT_EQ(list->value(), v); // kept

    // Two different children: a matrix whose value is a dictionary by identifier.
    ADMXMLElementImp* record = Element("Record");
    record->addElement(Element("A", nullptr, "1"));
    record->addElement(Element("B", Dict({{"k", S("v")}})));
    EXPECT_TRUE(record->isMatrix());
    EXPECT_FALSE(record->isArray());
    // The keys are the identifiers, so B with k=v is stored as "Bkv". B has no value of its own,
    // and its entry holds an empty string so that the key is not lost.
    EXPECT_TRUE(CFEqual(record->value(), Dict({{"A", S("1")}, {"Bkv", S("")}})));

    // One child element: a matrix with one entry.
    ADMXMLElementImp* single = Element("One");
    single->addElement(Element("Only", nullptr, "x"));
    // With a single child there is no repetition that could show a list, so the element counts as
    // a matrix and its value is a dictionary, not an array of one.
    EXPECT_TRUE(single->isMatrix());
    EXPECT_TRUE(CFEqual(single->value(), Dict({{"Only", S("x")}})));

    // Text: a leaf whose value is the text; no children: a leaf without value.
    ADMXMLElementImp* leaf = Element("Leaf", nullptr, "text");
    EXPECT_TRUE(leaf->isLeaf());
    EXPECT_FALSE(leaf->isMatrix());
    EXPECT_EQ(Text(leaf->stringValue()), "text");
    EXPECT_EQ(Text(static_cast<CFStringRef>(leaf->content())), "text");
    EXPECT_EQ(Element("Empty")->value(), nullptr);
    EXPECT_EQ(Element("Empty")->stringValue(), nullptr);
    // An element with child elements has no text of its own; the texts of its children are not
    // joined.
    EXPECT_EQ(record->stringValue(), nullptr);
    EXPECT_EQ(list->count(), 2u);
    EXPECT_EQ(leaf->count(), 0u);
    EXPECT_EQ(leaf->allInfos(), nullptr); // text nodes are no infos
}

TEST_F(InfoTreeTest, LeafValuesAsNumbersDataAndDates) {
    float f = 0;
    CFNumberGetValue(Element("N", nullptr, "12.5")->numberValue(), kCFNumberFloat32Type, &f);
    EXPECT_FLOAT_EQ(f, 12.5f);
    // Leaf text is tried as base64 first: "aGVsbG8=" decodes to "hello".
    EXPECT_EQ(Bytes(Element("D", nullptr, "aGVsbG8=")->dataValue()), "hello");
    // Text that does not decode falls back to its own bytes. Plain text that happens to be valid
    // base64 would therefore come back decoded.
    EXPECT_EQ(Bytes(Element("D", nullptr, "not base64!")->dataValue()), "not base64!");
    CFDateRef date = Element("T", nullptr, "2010-09-14 09:05:02 +0000")->dateValue();
    ASSERT_NE(date, nullptr);
    EXPECT_DOUBLE_EQ(NSDate::timeIntervalSinceReferenceDate(date), 1284455102.0 - 978307200.0);
    ADMXMLElementImp* parent = Element("P");
    parent->addElement(Element("C", nullptr, "1"));
    // The child's "1" is not taken for the parent's number; these conversions need a leaf.
    EXPECT_EQ(parent->numberValue(), nullptr);
    EXPECT_EQ(parent->dataValue(), nullptr);
}

TEST_F(InfoTreeTest, ElementLookups) {
    ADMXMLElementImp* root = Element("Root");
    // The extra attribute keeps this element from matching exactly when only the type is asked
    // for, so the lookups below reach the second, looser rule.
    ADMXMLElementImp* ip = Element("Connection", Dict({{"type", S("ip")}, {"extra", S("1")}}));
    ADMXMLElementImp* usb = Element("Connection", Dict({{"type", S("usb")}}));
    root->addElement(ip);
    root->addElement(usb);
    root->addElement(Element("Other"));
    EXPECT_EQ(root->elementNamed(S("Connection")), ip);
    EXPECT_EQ(root->elementNamed(S("None")), nullptr);
    CFArrayRef both = root->elementsNamed(S("Connection"));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(CFArrayGetCount(both), 2);
    EXPECT_EQ(root->elementsNamed(S("None")), nullptr);
    // Exactly the attributes (the cache), or the first whose attributes contain the given ones.
    EXPECT_EQ(root->elementNamedWithAttributes(S("Connection"), Dict({{"type", S("usb")}})), usb);
    // The usb element has just this attribute and matches exactly. The ip element also carries
    // extra=1, so it is found because its attributes contain the given one.
    EXPECT_EQ(root->elementNamedWithAttributes(S("Connection"), Dict({{"type", S("ip")}})), ip);
    EXPECT_EQ(root->elementNamedWithAttributes(S("Connection"), Dict({{"type", S("bt")}})), nullptr);
    // The value comes before the attribute name in the argument list, as in
    // infoNamedWithPropertyValue; swapped strings still compile and simply find nothing.
    EXPECT_EQ(root->elementNamedWithAttributeValue(S("Connection"), S("usb"), S("type")), usb);
    EXPECT_EQ(root->elementNamedWithAttributeValue(S("Connection"), S("ip"), S("type")), ip);
    EXPECT_EQ(root->elementNamedWithAttributeValue(S("Connection"), S("1"), S("extra")), ip);
    EXPECT_EQ(root->elementNamedWithAttributeValue(S("Connection"), S("x"), S("type")), nullptr);
    // The ADMInfo side answers the same.
    EXPECT_EQ(root->infoNamedWithPropertyValue(S("Connection"), S("usb"), S("type")), usb);
    // The index counts only children of the given name, so 1 is the second "Connection" and
    // "Other" is not counted.
    EXPECT_EQ(root->infoNamedAtIndex(S("Connection"), 1), usb);
    EXPECT_EQ(root->infoNamedAtIndex(S("Connection"), 2), nullptr);
    // The element answers null for a path even though infoNamed finds the same child, unlike a
    // property-list node.
    EXPECT_EQ(root->infoForPath(S("Connection")), nullptr);
    EXPECT_EQ(Names(root->allInfos()), (std::vector<std::string>{"Connection", "Connection", "Other"}));
    EXPECT_TRUE(CFEqual(root->infoNamed(S("Connection"))->properties(), ip->attributes()));
}

TEST_F(InfoTreeTest, ChildrenAreAddedAndRemoved) {
    ADMXMLElementImp* e = Element("E", nullptr, "text");
    // A null child is ignored. The count of 2 below is the text node plus "C".
    e->addElement(nullptr);
    e->addElement(Element("C"));
    EXPECT_EQ(e->childCount(), 2);
    // An index beyond the last child leaves the list unchanged.
    e->removeChildAtIndex(5);
    EXPECT_EQ(e->childCount(), 2);
    e->removeAllElements();
    EXPECT_EQ(e->children(), nullptr);
    EXPECT_EQ(e->content(), nullptr);
    EXPECT_EQ(e->count(), 0u);
    // The attribute lookup keeps a cache, so it is asked as well: a removed child must not be
    // found through it.
    EXPECT_EQ(e->elementNamedWithAttributes(S("C"), nullptr), nullptr);
}

TEST_F(InfoTreeTest, CopiesAreDeepAndEqualInStructure) {
    ADMXMLElementImp* root = Element("Root", Dict({{"v", S("1")}}));
    ADMXMLElementImp* a = Element("A", Dict({{"name", S("x")}}), "text");
    root->addElement(a);
    root->addElement(Element("B"));
    // The value is worked out before copying so that there is something to share. It is a
    // dictionary with "Anamex" as "text" and "B" as an empty string.
    id value = root->value();
    // The caller owns the result of copy(), which is not autoreleased; the release near the end of
    // the test balances it.
    auto* copy = dynamic_cast<ADMXMLElementImp*>(root->copy());
    ASSERT_NE(copy, nullptr);
    // An element is not a copy of itself, although its structure is of course equal. Between two
    // separate objects the answer is the same in both directions.
    EXPECT_FALSE(root->isACopyOf(root));
    EXPECT_TRUE(copy->isACopyOf(root));
    EXPECT_TRUE(root->isACopyOf(copy));
    EXPECT_EQ(copy->userInfo(), value); // shared
    EXPECT_EQ(copy->count(), root->count());
    // The copy's lookups find its own children, as the original's find the original's.
    ADMXMLElementImp* copiedA = copy->elementNamedWithAttributes(S("A"), Dict({{"name", S("x")}}));
    ASSERT_NE(copiedA, nullptr);
    // A different object with the same text shows that the children were copied, not shared.
    EXPECT_NE(copiedA, a);
    EXPECT_EQ(root->elementNamedWithAttributes(S("A"), Dict({{"name", S("x")}})), a);
    EXPECT_EQ(Text(copiedA->stringValue()), "text");
    // A changed copy is no copy any more.
    copy->addElement(Element("C"));
    EXPECT_FALSE(copy->isACopyOf(root));
    copy->release();
    EXPECT_FALSE(a->isACopyOf(nullptr));
}

TEST_F(InfoTreeTest, DescriptionOfAnElement) {
    ADMXMLElementImp* root = Element("Root", Dict({{"k", S("v")}}));
    root->addElement(Element("Leaf"));
    std::string d = Text(root->description());
    EXPECT_EQ(d.rfind("ADMXMLElementImp 0x", 0), 0u) << d;
    // Attributes are printed without quotes. A child starts on a new line with its own class name
    // and address, while an element without children is opened and closed on one line.
    EXPECT_NE(d.find(" <Root k=v>\nADMXMLElementImp 0x"), std::string::npos) << d;
    EXPECT_NE(d.find(" <Leaf></Leaf>\n</Root>\n"), std::string::npos) << d;
}

// ---- the parser plug-in ----
TEST_F(InfoTreeTest, TheParserPlugInIsLoadedAndBuildsTrees) {
    std::string error;
    ADMXMLElementImp* root =
        Parse("<?xml version=\"1.0\"?>\n<!-- comment -->\n<Root a=\"1\" b=\"&amp;2\">\n"
              "  <X>t</X>\n  <X>u</X>\n  <Y><![CDATA[<raw> & ]]>more</Y>\n  <Z/>\n</Root>\n",
              &error);
    ASSERT_NE(root, nullptr) << error;
    EXPECT_EQ(Text(root->name()), "Root");
    // The entity in the attribute is resolved, so "&amp;2" arrives as "&2".
    EXPECT_TRUE(CFEqual(root->attributes(), Dict({{"a", S("1")}, {"b", S("&2")}})));
    EXPECT_EQ(root->count(), 4u);
    EXPECT_EQ(Text(root->infoNamedAtIndex(S("X"), 1)->stringValue()), "u");
    // The CDATA section and the text after it form one string, and the markup inside the section
    // stays plain text.
    EXPECT_EQ(Text(root->elementNamed(S("Y"))->stringValue()), "<raw> & more");
    EXPECT_TRUE(root->elementNamed(S("Z"))->isLeaf());
    EXPECT_EQ(root->elementNamed(S("Z"))->value(), nullptr);
    // White space between elements makes no nodes.
    EXPECT_EQ(root->childCount(), 4);
    // Every name the framework asks for is the same parser.
    for (ADMXMLParser* p : {ADMXMLParserFactory::defaultFactory()->libXMLParser(),
                            ADMXMLParserFactory::defaultFactory()->CFXMLParser(),
                            ADMXMLParserFactory::defaultFactory()->NSXMLParser()}) {
        EXPECT_NE(p, nullptr);
    }
}

TEST_F(InfoTreeTest, BadDocumentsGiveNoTree) {
    std::string error;
    EXPECT_EQ(Parse("<Root><Open></Root>", &error), nullptr);
    EXPECT_NE(error.find("XML parse error"), std::string::npos) << error;
    EXPECT_EQ(Parse("", &error), nullptr);
    EXPECT_EQ(Parse("just text", &error), nullptr);
    std::string deep;
    // The 300 levels are all closed properly, so the depth limit is the only reason to refuse this
    // document; 256 levels is the limit named in the message.
    for (int i = 0; i < 300; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 300; ++i) {
        deep += "</a>";
    }
    EXPECT_EQ(Parse(deep, &error), nullptr);
    EXPECT_NE(error.find("nested deeper than 256"), std::string::npos) << error;
    // No entity of the document type is read from outside.
    ADMXMLElementImp* root = Parse(
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>", &error);
    // Refusing the document is as good as dropping the entity. If there is a tree, its text must
    // be missing or free of "root:", which would show that the file had been read.
    if (root != nullptr) {
        CFStringRef text = root->stringValue();
        EXPECT_TRUE(text == nullptr || Text(text).find("root:") == std::string::npos);
    }
}

TEST_F(InfoTreeTest, AParserThatNoPlugInCarriesIsNone) {
    // The capture must exist before the lookup, or the line logged by parserNamed would be missed.
    dmtest::LogCapture log;
    EXPECT_EQ(ADMXMLParserFactory::defaultFactory()->parserNamed(S("ADMNoSuchParserImp")), nullptr);
    EXPECT_TRUE(log.hasLine('D', "XMLParser: not found plug-in with 'ADMNoSuchParserImp' implementation."))
        << log.text();
    EXPECT_EQ(ADMXMLParserFactory::defaultFactory(), ADMXMLParserFactory::defaultFactory());
}

// ---- typed views ----
const char* kInterface = R"(<FunctionalInterface name="config">
  <SpecificInfo><Timeout>5</Timeout></SpecificInfo>
  <ServiceList>
    <Service name="ews"><ClassName>QVEWSConfig</ClassName>
      <SpecificInfo><ProtocolsList>
        <Protocol name="http"><ImplementorClass>QVHTTP</ImplementorClass>
          <FeaturesList>
            <Feature name="tls">yes</Feature>
            <Feature name="auth"><Property name="scheme">basic</Property><Property name="realm">device</Property><Property>no name</Property></Feature>
            <Feature name="empty"/>
          </FeaturesList>
        </Protocol>
      </ProtocolsList></SpecificInfo>
    </Service>
    <Service name="snmp"><ClassName>QVSNMPConfig</ClassName></Service>
  </ServiceList>
  <ConnectionList>
    <Connection type="ip"><Service name="ews"/><Service name="snmp"/><Service name="gone"/></Connection>
    <Connection type="usb"><Service name="snmp"/></Connection>
  </ConnectionList>
  <ProtocolSpecificConnectionList>
    <Connection type="ip"><Protocol name="soap"><Service name="snmp"/></Protocol></Connection>
  </ProtocolSpecificConnectionList>
</FunctionalInterface>)";

// Unlike Names, this keeps the order, because the order of the services is part of what is tested.
// The entries must be ADMCommunicationInfo objects, as the cast result is used unchecked. A null
// array looks the same as an empty one here.
std::vector<std::string> ClassNames(CFArrayRef infos) {
    std::vector<std::string> names;
    for (CFIndex i = 0; infos != nullptr && i < CFArrayGetCount(infos); ++i) {
        names.push_back(Text(
            NSObjectCast<ADMCommunicationInfo>(CFArrayGetValueAtIndex(infos, i))->implementorClassName()));
    }
    return names;
}

TEST_F(InfoTreeTest, FunctionalInfoListsTheServicesOfAConnectionType) {
    ADMXMLElementImp* node = Parse(kInterface);
    ASSERT_NE(node, nullptr);
    // Both the node and the connection type are required; the initialiser answers null when either
    // is missing.
    EXPECT_EQ(ADMFunctionalInfo::alloc()->initWithInfo(node, nullptr), nullptr);
    EXPECT_EQ(ADMFunctionalInfo::alloc()->initWithInfo(nullptr, S("IP")), nullptr);
    ADMFunctionalInfo* info = NSAutorelease(ADMFunctionalInfo::alloc()->initWithInfo(node, S("IP")));
    // The type is put into lower case, so "IP" matches the attribute type="ip" in the document.
    EXPECT_EQ(Text(info->connectionType()), "ip");
    EXPECT_EQ(Text(info->specificInfo()->infoNamed(S("Timeout"))->stringValue()), "5");
    // The service "gone" has no entry in the service list and is left out.
    CFArrayRef list = info->communicationInfoList();
    // The connection holds only service names. Each is looked up in the service list, where its
    // class name stands: "ews" gives QVEWSConfig and "snmp" gives QVSNMPConfig.
    EXPECT_EQ(ClassNames(list), (std::vector<std::string>{"QVEWSConfig", "QVSNMPConfig"}));
    EXPECT_EQ(info->communicationInfoList(), list); // kept
    // The lookup by name returns the object already in the list, not a second view of the same
    // service.
    EXPECT_EQ(info->communicationInfoNamed(S("ews")),
              NSObjectCast<ADMCommunicationInfo>(CFArrayGetValueAtIndex(list, 0)));
    EXPECT_EQ(info->communicationInfoNamed(S("gone")), nullptr);
    // Protocol-specific services first; a protocol without any gives the general list.
    EXPECT_EQ(ClassNames(info->prefferedCommunicationInfosForProtocolName(S("soap"))),
              (std::vector<std::string>{"QVSNMPConfig"}));
    // Only "soap" has an entry for ip among the protocol-specific connections, so "http" falls
    // back to both general services. A null protocol name does not fall back and gives null.
    EXPECT_EQ(ClassNames(info->prefferedCommunicationInfosForProtocolName(S("http"))),
              (std::vector<std::string>{"QVEWSConfig", "QVSNMPConfig"}));
    EXPECT_EQ(info->prefferedCommunicationInfosForProtocolName(nullptr), nullptr);
    ADMFunctionalInfo* usb = NSAutorelease(ADMFunctionalInfo::alloc()->initWithInfo(node, S("USB")));
    EXPECT_EQ(ClassNames(usb->communicationInfoList()), (std::vector<std::string>{"QVSNMPConfig"}));
    ADMFunctionalInfo* bt = NSAutorelease(ADMFunctionalInfo::alloc()->initWithInfo(node, S("Bluetooth")));
    // No connection of this type exists in the document. The list is compared directly because
    // ClassNames could not tell null from an empty array.
    EXPECT_EQ(bt->communicationInfoList(), nullptr);
}

TEST_F(InfoTreeTest, ServicesProtocolsAndFeatures) {
    ADMXMLElementImp* node = Parse(kInterface);
    ASSERT_NE(node, nullptr);
    ADMFunctionalInfo* info = NSAutorelease(ADMFunctionalInfo::alloc()->initWithInfo(node, S("ip")));
    ADMCommunicationInfo* ews = info->communicationInfoNamed(S("ews"));
    ASSERT_NE(ews, nullptr);
    EXPECT_EQ(Text(ews->implementorClassName()), "QVEWSConfig");
    ADMProtocolInfo* http = ews->protocolInfoNamed(S("http"));
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(ews->protocolInfoNamed(S("http")), http); // cached
    EXPECT_EQ(ews->protocolInfoNamed(S("ftp")), nullptr);
    EXPECT_EQ(Text(http->implementorClassName()), "QVHTTP");
    // A leaf feature gives its text, one with children "", one without either is left out.
    EXPECT_TRUE(CFEqual(http->supportedFeatures(), Dict({{"tls", S("yes")}, {"auth", S("")}})));
    // The third property of "auth" has no name attribute and so no key to be stored under; it is
    // left out.
    EXPECT_TRUE(CFEqual(http->supportedPropertiesForFeature(S("auth")),
                        Dict({{"scheme", S("basic")}, {"realm", S("device")}})));
    // A feature without properties and an unknown feature both give null, so this call cannot tell
    // them apart.
    EXPECT_EQ(http->supportedPropertiesForFeature(S("tls")), nullptr);
    EXPECT_EQ(http->supportedPropertiesForFeature(S("none")), nullptr);
    EXPECT_EQ(ADMCommunicationInfo::alloc()->initWithInfo(nullptr), nullptr);
    EXPECT_EQ(ADMProtocolInfo::alloc()->initWithInfo(nullptr), nullptr);
}

TEST_F(InfoTreeTest, TransportAndIOChannelReaders) {
    ADMXMLElementImp* node = Parse(R"(<Transport>
  <Dot4Locations><Location>a</Location><Location>b</Location></Dot4Locations>
  <IOChannel name="USB"><Channel class="7" subclass="1" protocol="2" alternate="1" profile="4353"/></IOChannel>
  <IOChannel name="IP"><Channel port="9100" port-override="always" protocol="tcp" channel="raw"><IANAService>pdl-datastream</IANAService><DNS-SD>_pdl-datastream._tcp</DNS-SD></Channel>
    <Channel port="631"/></IOChannel>
</Transport>)");
    ASSERT_NE(node, nullptr);
    ADMTransportInfo* t = NSAutorelease(ADMTransportInfo::alloc()->initWithInfo(node));
    EXPECT_EQ(CFArrayGetCount(t->dot4Locations()), 2);
    // The channel group is chosen by its name attribute, and the result lists the Channel elements
    // inside it.
    CFArrayRef usb = t->ioChannelInfos(S("USB"));
    ASSERT_NE(usb, nullptr);
    ADMInfo* u = DMInfo(CFArrayGetValueAtIndex(usb, 0));
    EXPECT_EQ(ADMTransportInfo::usbClass(u), 7);
    EXPECT_EQ(ADMTransportInfo::usbSubclass(u), 1);
    EXPECT_EQ(ADMTransportInfo::usbProtocol(u), 2);
    EXPECT_EQ(ADMTransportInfo::usbAlternate(u), 1);
    EXPECT_EQ(ADMTransportInfo::profileUUID(u), 4353);
    // The USB channel has no port-override attribute, and the reader then answers "never" instead
    // of null.
    EXPECT_EQ(Text(ADMTransportInfo::portOverride(u)), "never");
    CFArrayRef ip = t->ioChannelInfos(S("IP"));
    ASSERT_EQ(CFArrayGetCount(ip), 2);
    ADMInfo* raw = DMInfo(CFArrayGetValueAtIndex(ip, 0));
    EXPECT_EQ(ADMTransportInfo::port(raw), 9100);
    EXPECT_EQ(Text(ADMTransportInfo::portOverride(raw)), "always");
    // The same attribute is read as text here and as a number by usbProtocol, so the reader must
    // suit the kind of channel.
    EXPECT_EQ(Text(ADMTransportInfo::protocol(raw)), "tcp");
    EXPECT_EQ(Text(ADMTransportInfo::channel(raw)), "raw");
    // The two service names come from child elements, while the other readers used on this channel
    // take attributes.
    EXPECT_EQ(Text(ADMTransportInfo::ianaService(raw)), "pdl-datastream");
    EXPECT_EQ(Text(ADMTransportInfo::dnssdService(raw)), "_pdl-datastream._tcp");
    ADMInfo* ipp = DMInfo(CFArrayGetValueAtIndex(ip, 1));
    // Zero is a valid alternate setting in USB, so a missing one is given as -1. A missing class
    // is given as 0.
    EXPECT_EQ(ADMTransportInfo::usbAlternate(ipp), -1);
    EXPECT_EQ(ADMTransportInfo::usbClass(ipp), 0);
    EXPECT_EQ(ADMTransportInfo::ianaService(ipp), nullptr);
    EXPECT_EQ(t->ioChannelInfos(S("Bluetooth")), nullptr);
}

// ---- matching a dictionary against a node ----
TEST_F(InfoTreeTest, DictionaryMatchesAnAlertNode) {
    ADMXMLElementImp* alert =
        Parse(R"(<Alert><Item name="state">ready</Item><Item name="code">42</Item></Alert>)");
    ASSERT_NE(alert, nullptr);
    struct Case {
        const char* what;
        CFDictionaryRef dictionary;
        bool matches;
    } cases[] = {
        {"every text", Dict({{"state", S("ready")}, {"code", S("42")}}), true},
        {"a number read as text", Dict({{"state", S("ready")}, {"code", Int(42)}}), true},
        {"more entries", Dict({{"state", S("ready")}, {"code", S("42")}, {"other", S("x")}}), true},
        {"another text", Dict({{"state", S("busy")}, {"code", S("42")}}), false},
        {"fewer entries", Dict({{"state", S("ready")}}), false},
        {"a key missing", Dict({{"state", S("ready")}, {"other", S("42")}}), false},
        {"no text", Dict({{"state", Array({S("ready")})}, {"code", S("42")}}), false},
    };
    for (const Case& c : cases) {
        // The node sets the conditions: each Item's name must be a key whose value reads as the
        // Item's text. Further keys do no harm, but {"state": "ready"} fails because "code" has no
        // partner, and an unrelated key in its place does not help.
        EXPECT_EQ(com_qv_dmf_matchesModelInfoAlert(c.dictionary, alert), c.matches) << c.what;
    }
    EXPECT_FALSE(com_qv_dmf_matchesModelInfoAlert(Dict({{"state", S("ready")}}), nullptr));
    // A node without items sets no conditions, so even an empty dictionary matches, whereas a null
    // node matches nothing.
    EXPECT_TRUE(com_qv_dmf_matchesModelInfoAlert(Dict({}), Element("Alert")));
}

} // namespace
