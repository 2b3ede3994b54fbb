/*
 * Exercises ADCXMLManager and the nodes it hands out: loading a folder of descriptions, finding a
 * product by name, running XPath queries, and converting node text to numbers, bytes and
 * dictionaries. A few tests use the sample data, but most write a small description into a
 * temporary folder, load it through the fixture and query the returned element. Two rules recur:
 * nodes come back in document order, and a query that cannot be run gives no nodes together with
 * an error text. Values from outside enter queries as variables, so they are compared as data and
 * not parsed as XPath.
 */
#include "DriverCoreTestData.h"
#include "drivercore/ADCSystemInfo.h"
#include "drivercore/ADCXMLManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Reduces nodes to their strings in the order given, so that one comparison checks both content
// and order.
std::vector<std::string> Strings(const std::vector<ADCXMLNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) {
        out.push_back(node.StringValue());
    }
    return out;
}

// A folder with one small description written by the test.
class DCXMLDescription : public ::testing::Test {
protected:
    // The test's name is part of the folder's name, which keeps the tests of this fixture out of
    // each other's files.
    void SetUp() override {
        fFolder = std::filesystem::temp_directory_path() /
                  ("dc-xml-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(fFolder);
    }
    // Runs even after a fatal failure in the test body, so the folder is removed in that case as
    // well.
    void TearDown() override { std::filesystem::remove_all(fFolder); }

    // Writes the body as the only printer in a.xml, reads the whole folder and returns that
    // printer's element, or an empty element if it is not found. Body and product go in unescaped,
    // so they have to be well-formed XML already. Other files that a test needs must be written
    // before this call.
    ADCXMLElement Load(const std::string& body, const std::string& product = "P") {
        // The stream is a temporary, so the file is complete on disk before the manager reads the
        // folder in the next statement.
        std::ofstream(fFolder / "a.xml") << "<?xml version=\"1.0\"?><product-descriptions><printer name=\""
                                         << product << "\">" << body << "</printer></product-descriptions>";
        fManager = ADCXMLManager::ManagerWithContentsOfURL(fFolder.string(), ADCSystemInfo::Platform());
        EXPECT_TRUE(fManager);
        auto element = fManager->InfoForProductName(product);
        EXPECT_TRUE(element);
        return element.value_or(ADCXMLElement());
    }

    std::filesystem::path fFolder;
    // Kept as a member so that the manager lives as long as the test uses its elements. A second
    // Load overwrites a.xml and replaces it.
    std::shared_ptr<ADCXMLManager> fManager;
};

TEST(DCXMLManager, FindsTheSampleProductByName) {
    std::string error;
    auto manager = ADCXMLManager::ManagerWithContentsOfURL(TestDataPath("XMLData"), "linux", &error);
    ASSERT_TRUE(manager) << error;
    auto product = manager->InfoForProductName(kSampleProduct, &error);
    ASSERT_TRUE(product) << error;
    EXPECT_EQ(product->ValueOfAttributeForLocalName("name"), kSampleProduct);
    EXPECT_EQ(Strings(product->NodesForXPath("product/class-registry/class[@name='ARenderer']")),
              std::vector<std::string>{"AKRXRenderer"});

    // One trailing space is enough to miss the product: names are compared exactly, without
    // trimming.
    EXPECT_FALSE(manager->InfoForProductName("QV Sample 4200 ", &error));
    EXPECT_NE(error.find("no product description"), std::string::npos);
    // A name that looks like a path finds nothing and reads nothing.
    EXPECT_FALSE(manager->InfoForProductName("../ppd/qv-sample-4200"));
}

// A folder that is missing fails as a whole, unlike a broken file inside a folder, which is
// skipped.
TEST(DCXMLManager, MissingFolderIsAnError) {
    std::string error;
    EXPECT_FALSE(ADCXMLManager::ManagerWithContentsOfURL("/nonexistent/XMLData", "linux", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(DCXMLDescription, SkipsBrokenFilesAndKeepsTheOthers) {
    // The unclosed element makes this file malformed, so the product has to come from a.xml.
    std::ofstream(fFolder / "0-broken.xml") << "<printer name=\"P\"><unclosed></printer>";
    // Well-formed, but without the .xml extension; T must therefore be absent from the product
    // names below.
    std::ofstream(fFolder / "notes.txt") << "<printer name=\"T\"/>";
    ADCXMLElement product = Load("<job/>");
    EXPECT_TRUE(product.IsElement());
    EXPECT_EQ(fManager->ProductNames(), std::vector<std::string>{"P"});
}

TEST_F(DCXMLDescription, AnswersInDocumentOrder) {
    ADCXMLElement p = Load("<a><x v='1'/><y v='2'/><x v='3'/></a><b><x v='4'/></b>");
    // The union names b first and y last, yet the result follows the document: 1, 2, 3, 4.
    EXPECT_EQ(Strings(p.NodesForXPath("b/x/@v | a/x/@v | a/y/@v")),
              (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(Strings(p.NodesForXPath("*/x[qv-matches(@v,'[0-9]')]/@v")),
              (std::vector<std::string>{"1", "3", "4"}));
    EXPECT_EQ(Strings(p.NodesForXPath("//x/@v")), (std::vector<std::string>{"1", "3", "4"}));
    // Positions count within each parent, after the predicates before them.
    EXPECT_EQ(Strings(p.NodesForXPath("*/x[qv-matches(@v,'[134]')][1]/@v")),
              (std::vector<std::string>{"1", "4"}));
    std::string error;
    // A last() after a qv-matches condition is refused with an error, although the plain position
    // [1] works there.
    EXPECT_TRUE(p.NodesForXPath("*/x[qv-matches(@v,'1')][last()]", &error).empty());
    EXPECT_FALSE(error.empty());
    // Sorted by a numeric attribute, not by its text.
    ADCXMLElement q =
        Load("<d><e order='10'>ten</e><e order='2'>two</e><e>none</e><e order='3'>three</e></d>");
    // As text, "10" would come before "2"; as numbers the order is 2, 3, 10. The element without
    // the attribute goes to the end.
    EXPECT_EQ(Strings(q.NodesForXPathSortedByValuesOfAttributeWithName("d/*", "order", true)),
              (std::vector<std::string>{"two", "three", "ten", "none"}));
    // Descending is not the plain reverse of ascending: the element without the attribute stays
    // last.
    EXPECT_EQ(Strings(q.NodesForXPathSortedByValuesOfAttributeWithName("d/*", "order", false)),
              (std::vector<std::string>{"ten", "three", "two", "none"}));
}

TEST_F(DCXMLDescription, QvMatchesIsAWholeWordRuleAndTheLastMatchWins) {
    ADCXMLElement p = Load("<modes>"
                           "<mode quality='Normal Best' media='Plain'>1</mode>"
                           "<mode quality='FastNormal' media='Plain'>2</mode>"
                           "<mode quality='Normal' media='Plain Photo'>3</mode>"
                           "<mode quality='Best' media='Plain'>4</mode>"
                           "</modes>");
    // The pattern wants the start, the end or white space on both sides of the word. Mode 2 fails
    // because "Normal" follows a "t" in FastNormal, and mode 4 lacks the word, which leaves 1 and
    // 3.
    const std::string query = "modes/mode[qv-matches(@quality,'(^|[[:space:]])Normal($|[[:space:]])')]"
                              "[qv-matches(@media,'(^|[[:space:]])Plain($|[[:space:]])')]";
    auto nodes = p.NodesForXPath(query);
    EXPECT_EQ(Strings(nodes), (std::vector<std::string>{"1", "3"}));
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes.back().StringValue(), "3");

    // The word form gives the same answer without a pattern.
    struct Case {
        const char* quality;
        const char* media;
        std::vector<std::string> expected;
    } cases[] = {
        {"Normal", "Plain", {"1", "3"}}, {"Best", "Plain", {"1", "4"}}, {"FastNormal", "Plain", {"2"}},
        {"Normal", "Photo", {"3"}},      {"Norm", "Plain", {}},         {" ", "Plain", {}},
    };
    // Part of a word finds nothing, so Norm does not match Normal. A single space finds nothing
    // either, even though one separates the words in "Normal Best".
    for (const Case& c : cases) {
        auto found = p.NodesForXPath("modes/mode[qv-has-word(@quality,$q)][qv-has-word(@media,$m)]",
                                     {{"q", c.quality}, {"m", c.media}});
        EXPECT_EQ(Strings(found), c.expected) << c.quality << "/" << c.media;
    }
}

// Passes text full of quotes, XPath syntax and pattern characters as variables and expects each to
// be compared literally. Pasted between quotes, the first value would make the condition true for
// each size; as a variable it equals none of the three names.
TEST_F(DCXMLDescription, OutsideValuesCannotChangeWhichNodeIsFound) {
    ADCXMLElement p = Load("<sizes><size name='A4'>a4</size><size name='Letter'>letter</size>"
                           "<size name=\"it's\">quote</size></sizes>"
                           "<modes><mode quality='Normal'>n</mode><mode quality='Best'>b</mode></modes>");
    const char* hostile[] = {"' or '1'='1",
                             "\" or \"1\"=\"1",
                             "A4'] | //size[@name='Letter",
                             "A4]",
                             "*",
                             ".*",
                             "Normal|Best",
                             "(^|x)Best",
                             "[[:alpha:]]+",
                             "$q",
                             "it's\" or \"x\"=\"x"};
    for (const char* value : hostile) {
        std::string error;
        // Both halves matter: no node is found, and there is no error either, because odd
        // characters in a value are legal.
        auto sizes = p.NodesForXPath("sizes/size[@name=$name]", {{"name", value}}, &error);
        EXPECT_TRUE(sizes.empty()) << value;
        EXPECT_TRUE(error.empty()) << value << ": " << error;
        EXPECT_TRUE(p.NodesForXPath("modes/mode[qv-has-word(@quality,$q)]", {{"q", value}}).empty()) << value;
    }
    // The counterpart to the loop: a value containing a quote is still found when the name really
    // has one.
    EXPECT_EQ(Strings(p.NodesForXPath("sizes/size[@name=$name]", {{"name", "it's"}})),
              std::vector<std::string>{"quote"});
    EXPECT_EQ(Strings(p.NodesForXPath("modes/mode[qv-has-word(@quality,$q)]", {{"q", "Best"}})),
              std::vector<std::string>{"b"});

    // XPath 1.0 literals have no escape character, so the function picks the kind of quote that
    // the text does not contain.
    EXPECT_EQ(ADCXMLNode::QuoteXPathLiteral("it's"), "\"it's\"");
    EXPECT_EQ(ADCXMLNode::QuoteXPathLiteral("A4"), "'A4'");
    // With both kinds of quote in the text no single literal can hold it, and the result tests
    // false.
    EXPECT_FALSE(ADCXMLNode::QuoteXPathLiteral("a'b\"c"));
}

TEST_F(DCXMLDescription, InvalidQueriesGiveAnErrorAndNoNodes) {
    ADCXMLElement p = Load("<a v='x'/>");
    // Besides broken syntax, the list has queries that parse but are refused: count(a) yields a
    // number instead of nodes, the third-last of the qv-matches rows wraps the function in not(),
    // and $missing has no value bound to it. The description does contain a matching element, so
    // an empty result cannot be blamed on the data.
    for (const char* query : {"a[", "a[@v='x'", "a/@v]", "count(a)", "a[qv-matches(@v,'(')]",
                              "a[not(qv-matches(@v,'x'))]", "a[qv-matches(@v)]", "a[@v=$missing]", ""}) {
        std::string error;
        EXPECT_TRUE(p.NodesForXPath(query, &error).empty()) << query;
        EXPECT_FALSE(error.empty()) << query;
    }
    std::string error;
    // The query itself is valid and does not use the variable; the space in the variable's name is
    // what makes the call fail.
    EXPECT_TRUE(p.NodesForXPath("a", {{"bad name", "x"}}, &error).empty());
    EXPECT_FALSE(error.empty());
}

TEST_F(DCXMLDescription, DataValuesDecodeTheEscapes) {
    // Raw string literals let the backslashes reach the XML file unchanged; decoding them is the
    // job of DataValue.
    ADCXMLElement p = Load(R"(<c n='1'>\x1B&amp;l$%1%$A</c><c n='2'>\x00\x0d\x0A\\x41</c>)"
                           R"(<c n='3'>\q \x4 \xZZ end\</c><c n='4'>caf&#xE9;</c>)");
    using Bytes = std::vector<std::uint8_t>;
    auto data = [&](const char* n) {
        auto nodes = p.NodesForXPath("c[@n=$n]", {{"n", n}});
        return nodes.empty() ? Bytes() : nodes.back().DataValue();
    };
    // Two layers are undone in turn: the XML parser makes the ampersand from its entity, then
    // DataValue makes one byte from \x1B.
    EXPECT_EQ(data("1"), (Bytes{0x1B, '&', 'l', '$', '%', '1', '%', '$', 'A'}));
    // Hex digits work in either case, and a zero byte does not end the data. The doubled backslash
    // becomes one backslash, after which x41 is ordinary text and not the letter A.
    EXPECT_EQ(data("2"), (Bytes{0x00, 0x0D, 0x0A, '\\', 'x', '4', '1'}));
    // Unknown or incomplete escapes stay as written: an unknown letter, a single hex digit, digits
    // that are not hex, and a lone backslash at the end.
    std::string kept = "\\q \\x4 \\xZZ end\\";
    EXPECT_EQ(data("3"), Bytes(kept.begin(), kept.end()));
    // Text outside ASCII comes out as UTF-8, so U+00E9 takes the two bytes C3 and A9.
    EXPECT_EQ(data("4"), (Bytes{'c', 'a', 'f', 0xC3, 0xA9}));
}

TEST_F(DCXMLDescription, AccessorsConvertLikeThePlatform) {
    ADCXMLElement p =
        Load("<f name='yes'>Yes</f><f name='one'> 1 </f><f name='no'>false</f><f name='word'>maybe</f>"
             "<n i=' -42abc' d='2.5e1' x='abc'/>"
             "<dye name='cyan' color='00FFFF'><density>0.8</density><curve><p>1</p></curve></dye>"
             "<dye color='K'/>");
    struct Case {
        const char* name;
        bool flag;
    } flags[] = {{"yes", true}, {"one", true}, {"no", false}, {"word", false}};
    // Case and surrounding spaces do not matter for a true value, and text that is not recognised
    // counts as false.
    for (const Case& c : flags) {
        auto nodes = p.NodesForXPath("f[@name=$n]", {{"n", c.name}});
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].BoolValue(), c.flag) << c.name;
    }
    auto n = p.NodesForXPath("n");
    ASSERT_EQ(n.size(), 1u);
    // Leading space is skipped and parsing stops at the first character that is no digit, so "
    // -42abc" gives -42; text without a number gives 0.
    EXPECT_EQ(p.NodesForXPath("n/@i")[0].IntValue(), -42);
    EXPECT_EQ(p.NodesForXPath("n/@x")[0].IntegerValue(), 0);
    EXPECT_DOUBLE_EQ(p.NodesForXPath("n/@d")[0].DoubleValue(), 25.0);
    EXPECT_EQ(n[0].ValueOfAttributeForLocalName("i"), " -42abc");
    // An attribute without a namespace is not found when one is asked for.
    EXPECT_FALSE(n[0].ValueOfAttributeForLocalName("i", "urn:other"));
    EXPECT_FALSE(n[0].ValueOfAttributeForLocalName("missing"));

    auto dyes = p.NodesForXPath("dye");
    ASSERT_EQ(dyes.size(), 2u);
    // The name attribute is preferred; the second dye has none and falls back to its tag.
    EXPECT_EQ(dyes[0].AlternativeName(), "cyan");
    EXPECT_EQ(dyes[1].AlternativeName(), "dye");
    // Attributes and child elements share one dictionary. A child with only text becomes a string,
    // even if it looks like a number, while one with elements inside becomes a nested dictionary.
    ADCValue::Dictionary dict = dyes[0].DictionaryRepresentation();
    EXPECT_EQ(dict.at("name"), ADCValue("cyan"));
    EXPECT_EQ(dict.at("color"), ADCValue("00FFFF"));
    EXPECT_EQ(dict.at("density"), ADCValue("0.8"));
    ASSERT_TRUE(dict.at("curve").AsDictionary());
    EXPECT_EQ(dict.at("curve").Find("p")->StringValue(), "1");
    // Four f elements, one n and two dye elements.
    EXPECT_EQ(p.Children().size(), 7u);
    EXPECT_EQ(p.ElementsForName("dye").size(), 2u);
}

// A description nested far deeper than any real one must not run the stack out; the levels
// within the bound are all there.
TEST_F(DCXMLDescription, DictionariesOfDeeplyNestedElementsStopAtTheBound) {
    // Makes about 1.4 million characters of nested tags, far beyond the depth that a dictionary
    // may reach.
    constexpr int kLevels = 200000;
    // The attribute and the short child sit beside the deep chain, to show that the bound cuts
    // depth and not neighbouring entries.
    std::string body = "<event name='deep'><t>kept</t>";
    for (int i = 0; i < kLevels; ++i) {
        body += "<a>";
    }
    for (int i = 0; i < kLevels; ++i) {
        body += "</a>";
    }
    body += "</event>";
    ADCXMLElement p = Load(body);
    auto events = p.NodesForXPath("event[@name=$n]", {{"n", "deep"}});
    ASSERT_EQ(events.size(), 1u);

    ADCValue::Dictionary dict = events[0].DictionaryRepresentation();
    EXPECT_EQ(dict.at("name"), ADCValue("deep"));
    EXPECT_EQ(dict.at("t"), ADCValue("kept"));
    int depth = 0;
    // Follows the chain with a loop and counts each a element, starting below the event, whose own
    // dictionary is not counted. Find gives null where the chain was cut, which ends the walk.
    for (const ADCValue* level = dict.at("a").AsDictionary() ? &dict.at("a") : nullptr; level;
         level = level->Find("a")) {
        // The deepest level that is kept must still be a dictionary and not some other kind of
        // value.
        ASSERT_TRUE(level->IsDictionary());
        ++depth;
    }
    EXPECT_EQ(depth, ADCXMLNode::kMaximumDictionaryDepth);
}

} // namespace
