/*
 * Checks ADCPPDFile against the sample PPD: what it reads out of the file, how it answers for
 * things the file lacks, and who owns the underlying CUPS handle. The wrapper is made either from
 * a path or from a ppd_file_t that the caller has opened, and in the second case closing stays
 * with the caller. Lookups that find nothing test false instead of failing, while a file that
 * cannot be opened gives a null wrapper and an error text.
 */
#include "DriverCoreTestData.h"
#include "drivercore/ADCPPDFile.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

namespace {

TEST(DCPPDFile, ReadsAttributesAndOptions) {
    std::string error;
    auto ppd = ADCPPDFile::PPDFileWithPath(TestDataPath(kSamplePPD), &error);
    ASSERT_TRUE(ppd) << error;
    EXPECT_EQ(ppd->AttributeValue("QVProductName"), kSampleProduct);
    EXPECT_FALSE(ppd->AttributeValue("NoSuchAttribute"));
    auto versions = ppd->AttributesForName("cupsVersion");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].value, "1.4");

    auto model = ppd->OptionForKeyword("ColorModel");
    ASSERT_TRUE(model);
    std::vector<std::string> choices;
    for (const auto& c : model->choices) {
        choices.push_back(c.choice);
    }
    // Compared as a vector, so the order of the choices counts as well as their names.
    EXPECT_EQ(choices, (std::vector<std::string>{"RGB", "RGBW", "Gray"}));
    EXPECT_TRUE(ppd->HasChoice("Resolution", "600x300dpi"));
    EXPECT_TRUE(ppd->HasChoice("Resolution", "600x600dpi"));
    EXPECT_FALSE(ppd->HasChoice("Resolution", "150x150dpi"));
    EXPECT_FALSE(ppd->HasChoice("NoSuchOption", "x"));

    auto letter = ppd->PageSize("Letter");
    ASSERT_TRUE(letter);
    EXPECT_DOUBLE_EQ(letter->width, 612);
    EXPECT_DOUBLE_EQ(letter->length, 792);
    // Margins are positions in points from the bottom left corner: a top of 783 on a 792 point
    // page leaves 9 points above it.
    EXPECT_DOUBLE_EQ(letter->top, 783);
    EXPECT_DOUBLE_EQ(letter->bottom, 36);
    auto range = ppd->CustomSizeRange();
    ASSERT_TRUE(range);
    EXPECT_DOUBLE_EQ(range->maximumWidth, 1296);
    EXPECT_DOUBLE_EQ(range->minimumLength, 216);
    EXPECT_EQ(ppd->Constraints().size(), 4u);
}

TEST(DCPPDFile, KnowsWhichIPPReasonsItLocalizes) {
    auto ppd = ADCPPDFile::PPDFileWithPath(TestDataPath(kSamplePPD));
    ASSERT_TRUE(ppd);
    EXPECT_TRUE(ppd->ContainsLocalizationForIPPReasonWithCodeName("com.qv.cartridge"));
    EXPECT_TRUE(ppd->ContainsLocalizationForIPPReasonWithCodeName("com.qv.cartridge-error"));
    EXPECT_TRUE(ppd->ContainsLocalizationForIPPReasonWithCodeName("com.qv.communication-failed-warning"));
    // An -error ending is not enough by itself; the name as a whole has to be known to the PPD.
    EXPECT_FALSE(ppd->ContainsLocalizationForIPPReasonWithCodeName("com.qv.unknown-error"));
    EXPECT_FALSE(ppd->ContainsLocalizationForIPPReasonWithCodeName("media-empty-report"));
    EXPECT_FALSE(ppd->ContainsLocalizationForIPPReasonWithCodeName(""));
}

TEST(DCPPDFile, WrapsAPPDTheCallerOpened) {
    ppd_file_t* raw = ppdOpenFile(TestDataPath(kSamplePPD).c_str());
    ASSERT_TRUE(raw);
    {
        auto ppd = ADCPPDFile::PPDFileWithCUPSPPDFile(raw);
        ASSERT_TRUE(ppd);
        EXPECT_EQ(ppd->CUPSPPDFile(), raw);
        EXPECT_EQ(ppd->AttributeValue("QVProductName"), kSampleProduct);
    }
    // Still open: the wrapper did not close it.
    EXPECT_TRUE(ppdFindAttr(raw, "QVProductName", nullptr));
    // The caller still owns the handle, so it is closed here, after the wrapper's scope has ended.
    ppdClose(raw);
    EXPECT_FALSE(ADCPPDFile::PPDFileWithCUPSPPDFile(nullptr));
}

TEST(DCPPDFile, UnreadableFileIsAnError) {
    std::string error;
    EXPECT_FALSE(ADCPPDFile::PPDFileWithPath(TestDataPath("XMLData/README.md"), &error));
    EXPECT_NE(error.find("cannot open the PPD"), std::string::npos);
}

} // namespace
