// The sample description answers the queries that the printer information runs.
#include "DriverCoreTestData.h"
#include "drivercore/ADCXMLManager.h"

#include <gtest/gtest.h>

namespace {

// Loads the sample description once and shares it between the tests, which only query it. The
// shared state is static because the suite-level hooks run without a fixture object.
class DCSampleDescription : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sManager = ADCXMLManager::ManagerWithContentsOfURL(TestDataPath("XMLData"), "linux");
        ASSERT_TRUE(sManager);
        // Each result is asserted before it is used, since the next step dereferences it.
        auto product = sManager->InfoForProductName(kSampleProduct);
        ASSERT_TRUE(product);
        sProduct = *product;
    }
    // Lets go of the element before the manager it came from, and does so when the suite ends
    // instead of leaving both to static destruction.
    static void TearDownTestSuite() {
        sProduct = ADCXMLElement();
        sManager.reset();
    }

    // The last node's string, as the printer information reads it.
    static std::string Last(const std::string& xpath, const ADCXPathVariables& variables = {}) {
        std::string error;
        // Paths are relative to the product's element, which is why the queries start with
        // product, capabilities or job.
        auto nodes = sProduct.NodesForXPath(xpath, variables, &error);
        // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
        // value. The query text is added so that a failing row can be told from the others.
        EXPECT_TRUE(error.empty()) << xpath << ": " << error;
        // The marker text keeps "no node found" apart from a node whose value is empty; the row
        // for Normal on Photo expects the latter.
        return nodes.empty() ? "<none>" : nodes.back().StringValue();
    }

    static std::shared_ptr<ADCXMLManager> sManager;
    static ADCXMLElement sProduct;
};

std::shared_ptr<ADCXMLManager> DCSampleDescription::sManager;
ADCXMLElement DCSampleDescription::sProduct;

// Each row pairs one query with the text of its last match. Numbers are compared as text too, so
// "15" has to be written exactly that way in the description.
TEST_F(DCSampleDescription, AnswersThePrinterInformationQueries) {
    struct Case {
        std::string xpath;
        std::string expected;
    } cases[] = {
        {"product/class-registry/class[@name='APDLServer']", "AKRXPCLServer"},
        {"product/features/feature[@name='complete-canceling-sequence-timeout']", "15"},
        {"product/features/feature[@name='maximum-print-swath-width']", "19200"},
        {"product/driver-internal-events/event[@name='kCommunicationFailedError']/@job-state", "blocked"},
        {"product/driver-renderer-events/event[@name='kRendererEventSoftwareCorrupted']/@severity", "error"},
        {"capabilities/pen-configuration-pick/pen-configuration[@name='BlackAndColor']/@csl-pens-in-use",
         "KCMY"},
        {"capabilities/pen-configurations/pen-configuration[@name='ColorOnly']/@pcl-raster-data-format",
         "kRasterDataFormatCMY"},
        {"capabilities/print-qualities/print-quality[@name='Best']/@PDLQualityCommand",
         "pdl-print-quality-best"},
        {"capabilities/media-source-pick/media-source[@name='Tray1']/custom-media-size-info/"
         "size-info[@name='maximum']/@width",
         "20400"},
        {"capabilities/media-type-pick/media-type[@name='Photo']/media-type-info/@pcl-media-type", "2"},
        {"capabilities/media-type-pick/media-type[@name='Plain']/media-type-info/k-fortifications/"
         "k-fortification[@name='Draft']",
         "true"},
        {"capabilities/media-type-properties-overrides/csl-media-type-overrides/"
         "csl-media-type-override[@pens='BlackOnly'][@value='plain']",
         "plain-k"},
        {"capabilities/media-size-pick/media-size[@name='Custom']/@pcl-code", "101"},
        {"capabilities/media-size-pick/media-size[@name='Letter.Fullbleed']/overspray-info/@top", "96"},
        {"capabilities/overspray-scales/overspray-scale-multiplier[@name='least']/@bottom", "0"},
        {"job/csl-data/@rm-product-type", "kRMProductSample4200"},
        {"job/rendering/@band-height", "64"},
        {"job/ldl-data/product-variants/product-variant[contains(@pens,'ColorOnly')]", "2"},
        {"job/raster-data/velkor-compress-values/velkor-compress-value[@id='v-best']/@slope", "1"},
        {"job/raster-data/color-formats/color-format[@id='RGBW']/@ColorBitsPerPixel", "32"},
        {"job/rendering/sequence/sequence[@name='end-page']/*/@name", "pdl-form-feed"},
        {"job/rendering/sequence/sequence[@name='begin-job']/sequence[@name='initial-reset']/*/@name",
         "pdl-cancel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Last(c.xpath), c.expected) << c.xpath;
    }
}

// Chooses a print mode from quality, media and pens, and from the colour mode if one is given.
// Several modes may match and the last one in the description counts, so the order of modes there
// is part of its meaning.
TEST_F(DCSampleDescription, PrintModesPickTheLastWholeWordMatch) {
    // Quality and media must occur as whole words in a list, while the pens are a plain substring
    // test.
    const std::string mode = "job/print-modes/print-mode[qv-has-word(@quality,$quality)]"
                             "[qv-has-word(@media-type,$media)][contains(@pen-config,$pens)]";
    struct Case {
        const char* quality;
        const char* media;
        const char* pens;
        // Empty means that the query gets no colour condition at all.
        const char* colorMode;
        // The attribute to read from the matching modes. A mode without it adds no node, so the
        // answer comes from the last match that has it.
        const char* attribute;
        const char* expected;
    } cases[] = {
        {"Normal", "Plain", "BlackAndColor", "", "mapped-quality", "Normal"},
        {"Draft", "Plain", "BlackAndColor", "", "velkor", "v-draft"},
        {"Best", "Photo", "BlackAndColor", "", "color-format", "RGB24"},
        {"Normal", "Photo", "BlackAndColor", "", "mapped-quality", ""},
        {"Normal", "Plain", "BlackAndColor", "Grayscale", "color-format", "RGBW"},
        {"Normal", "Plain", "BlackOnly", "Grayscale", "color-format", "Gray"},
        {"Normal", "Plain", "BlackAndColor", "Chromaxe", "color-format", "RGBW"},
    };
    for (const Case& c : cases) {
        // For Normal, Plain, BlackOnly and Grayscale this adds the colour condition and ends in
        // /@color-format, which gives Gray; the same row with BlackAndColor gives RGBW.
        std::string query =
            mode + (*c.colorMode ? "[contains(@color-mode,$color)]" : "") + "/@" + c.attribute;
        // The colour variable is passed even if the query does not mention it, so an unused
        // variable must not count as an error.
        EXPECT_EQ(
            Last(query,
                 {{"quality", c.quality}, {"media", c.media}, {"pens", c.pens}, {"color", c.colorMode}}),
            c.expected)
            << c.quality << " " << c.media << " " << c.pens << " " << c.colorMode << " " << c.attribute;
    }
    // The regular-expression form of the lookup agrees with the word form.
    EXPECT_EQ(Last("job/print-modes/print-mode[qv-matches(@quality,'(^|[[:space:]])Draft($|[[:space:]])')]"
                   "[qv-matches(@media-type,'(^|[[:space:]])Plain($|[[:space:]])')]/@velkor"),
              "v-draft");
    // Continues from the chosen mode into its child elements. The query has no colour condition
    // here, so three variables are enough.
    EXPECT_EQ(Last(mode + "/resolutions/resolution[@name='renderer'][@component='black']/@vertical",
                   {{"quality", "Draft"}, {"media", "Plain"}, {"pens", "BlackAndColor"}}),
              "300");
}

TEST_F(DCSampleDescription, CommandTemplatesCarryControlBytes) {
    auto nodes = sProduct.NodesForXPath("job/rendering/group/command[@name=$n]", {{"n", "pdl-media-size"}});
    // Exactly one template may carry this name, and the check also guards the index below.
    ASSERT_EQ(nodes.size(), 1u);
    // The escape has become the single byte 0x1B, while the %1% and %2% marks are still in place,
    // dollar signs included: 14 bytes in all.
    std::vector<std::uint8_t> expected = {0x1B, '&', 'l', '$', '%', '1', '%',
                                          '$',  'A', '$', '%', '2', '%', '$'};
    EXPECT_EQ(nodes[0].DataValue(), expected);
    // Every name a sequence lists has a template, except the commands the servers compute.
    for (const ADCXMLNode& name : sProduct.NodesForXPath("job/rendering/sequence//item/@name")) {
        if (name.StringValue() == "pdl-duplex-mode" || name.StringValue() == "pdl-horizontal-resolution") {
            continue;
        }
        // The name is bound as a variable and has to equal a command's name in one of the groups.
        // The check is non-fatal, so one run reports every name that lacks a template.
        EXPECT_FALSE(
            sProduct.NodesForXPath("job/rendering/group/command[@name=$n]", {{"n", name.StringValue()}})
                .empty())
            << name.StringValue();
    }
}

} // namespace
