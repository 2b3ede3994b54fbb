// The renderers: opening the device, the band loop with blank-row collapsing, cancellation, and the
// command sequences of the KRX renderer.
#include "pdl_renderer_fakes.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Runs the renderer between fakes: a connection that counts its closes, a sender that records
// events, and a converter that deals out scripted strips of bands. Make builds a whole set of
// these over a variant of the sample product; SetUp does so for every fixture test, and some tests
// call Make again for another product. A page test fills Converter().strips, goes through
// BeginPage, RenderPage and EndPage in that order, then compares what the sender recorded.
// Cancellation tests put Cancel between those calls. The tests outside the fixture build their own
// objects to look at creation by class name and at undivided white runs.
class RendererTest : public testing::Test {
protected:
    void SetUp() override { Make(PCLServerChanges()); }

    // Each pair in changes is a piece of the product text and what replaces it. The variant is
    // made first because the printer information is read from its path. A second call swaps the
    // settings, connection and renderer, so a reference taken earlier from Sender() or Converter()
    // belongs to the old renderer; set the scripts after the call. A fatal assertion in here
    // returns from Make alone, not from a test body that called it.
    void Make(std::vector<std::pair<std::string, std::string>> changes) {
        variant = std::make_unique<ASampleVariant>("renderer", changes);
        printer = CreateSamplePrinterInformation(variant->Path());
        ASSERT_TRUE(printer);
        settings.Reset(ASharedObject<AFakeJobSettings>::Create());
        settings->physicalMediaSizeName = AQVString("Letter");
        settings->mediaTypeName = AQVString("Plain");
        settings->mediaSourceName = AQVString("Tray1");
        settings->printQualityName = AQVString("Normal");
        settings->adjustedPrintQualityName = AQVString("Normal");
        settings->penConfigName = AQVString("BlackAndColor");
        settings->colorModeName = AQVString("Chromaxe");
        // Points, with Letter's height of 792 ahead of its width of 612.
        settings->pageRect = DCMediaSizeRect{0, 0, 792, 612};
        settings->paperRect = DCMediaSizeRect{0, 0, 792, 612};
        connection.Reset(ASharedObject<AFakeConnection>::Create());
        renderer.Reset(ASharedObject<ATestKRXRenderer>::Create());
        int32_t reason = 0;
        ASSERT_TRUE(renderer->Initialize(printer.Get(), settings.Get(), connection.Get(), &reason));
        EXPECT_EQ(reason, 0);
    }

    // The sender exists as soon as Make has initialized the renderer, so a test can set
    // startResult before it calls OpenDevice.
    AFakeSender& Sender() { return *renderer->sender; }
    AScriptedConverter& Converter() { return *renderer->converter; }

    // Returns a reference so that a test can still change the band, for example its number of
    // colour rows. The change has to come before the band is put into a strip, because strips hold
    // copies.
    ARasterBand& Band(uint64_t rows, uint64_t width, bool blank, double progress = 0) {
        return bands.emplace_back(rows, width, blank, progress).band;
    }

    // The raster commands sent, with the row counts of the skips: "skip 15", "begin", "k", "row".
    std::vector<std::string> RasterCommands() const {
        std::vector<std::string> result;
        for (const ASenderEvent& event : renderer->sender->events) {
            // Drops the three bytes in front of the number and the one after it. From a six-byte
            // command, two characters are left, such as 15. Commands other than the four named
            // here are passed over, so an empty result does not mean that nothing was sent.
            if (event.what == "pdl-raster-cmd-skip-last")
                result.push_back("skip " + event.bytes.substr(3, event.bytes.size() - 4));
            else if (event.what == "pdl-raster-plane-size-begin")
                result.push_back("begin");
            else if (event.what == "pdl-raster-cmd-k-row")
                result.push_back("k");
            else if (event.what == "pdl-raster-cmd-transfer-row")
                result.push_back("row");
        }
        return result;
    }

    std::unique_ptr<ASampleVariant> variant;
    ASharedPtr<IPrinterInformation> printer;
    ASharedPtr<AFakeJobSettings> settings;
    ASharedPtr<AFakeConnection> connection;
    ASharedPtr<ATestKRXRenderer> renderer;
    // A deque, because Band hands out references to its elements, and growth at the end of a deque
    // leaves these valid where a vector could move them. Make does not clear it, so bands last as
    // long as the fixture.
    std::deque<AOwnedBand> bands;
};

// Opening the device records two events in a fixed order, and the keep-alive is withdrawn only
// when the job begins.
TEST_F(RendererTest, OpenDeviceKeepsTheDeviceAwakeThenStarts) {
    ADictionary parameters;
    EXPECT_TRUE(renderer->OpenDevice(parameters, nullptr));
    ASSERT_EQ(Sender().events.size(), 2u);
    EXPECT_EQ(Sender().events[0].what, "keep-alive");
    EXPECT_EQ(Sender().events[0].value, 30u);
    // The Universal Exit Language sequence on both sides of a bare @PJL line, so the device is
    // left outside any language again.
    EXPECT_EQ(Sender().events[0].bytes, "\x1B%-12345X@PJL\x0D\x0A\x1B%-12345X");
    EXPECT_EQ(Sender().events[1].what, "start");
    EXPECT_TRUE(renderer->BeginJob());
    EXPECT_EQ(Sender().events[2].what, "no-keep-alive");
    // Commands() leaves out events that are not PDL commands: three of those came before this
    // first one.
    EXPECT_EQ(Sender().Commands().front(), "pdl-cancel") << "the job begins with the Universal Exit Language";
}

// The connection is opened before the sender is started, so a refusal there leaves the sender
// without a start event.
TEST_F(RendererTest, OpenDeviceFailsWhenTheConnectionDoesNotOpen) {
    connection->openResult = false;
    EXPECT_FALSE(renderer->OpenDevice(ADictionary(), nullptr));
    EXPECT_EQ(Sender().Count("start"), 0u);
}

// Here the connection is already open when the sender refuses, so OpenDevice has to close it
// itself, once, before it answers false.
TEST_F(RendererTest, OpenDeviceClosesWhenTheSenderDoesNotStart) {
    Sender().startResult = false;
    EXPECT_FALSE(renderer->OpenDevice(ADictionary(), nullptr));
    EXPECT_EQ(connection->closes, 1);
}

// The blank bands of 10 and 5 rows add up to one pending count of 15, which goes out as a single
// skip just before the two-row band. Each content band then has its own begin and a k and row pair
// per raster row. The last 30 blank rows have no content after them and stay pending.
TEST_F(RendererTest, BlankBandsCollapseIntoSkipsBeforeTheNextContent) {
    Converter().strips = {{Band(10, 8, true, 10), Band(5, 8, true, 20), Band(2, 8, false, 30)},
                          {Band(1, 8, false, 60), Band(30, 8, true, 100)}};
    ASSERT_TRUE(renderer->BeginPage(nullptr));
    EXPECT_TRUE(renderer->RenderPage());
    EXPECT_EQ(renderer->GetPendingBlankRows(), 30u);
    EXPECT_EQ(RasterCommands(),
              (std::vector<std::string>{"skip 15", "begin", "k", "row", "k", "row", "begin", "k", "row"}));
    // Five bands with five different percentages: blank bands report progress too, although they
    // send no command of their own.
    EXPECT_EQ(Sender().Count("progress"), 5u);
    // EndPage turns the 30 rows still pending into a skip. It must come before the raster end,
    // because rows can be skipped only inside the raster.
    renderer->EndPage(false);
    EXPECT_EQ(RasterCommands().back(), "skip 30");
    std::vector<std::string> commands = Sender().Commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[commands.size() - 2], "pdl-raster-end");
    EXPECT_EQ(commands.back(), "pdl-form-feed");
    EXPECT_EQ(Sender().events.back().what, "end-page");
    EXPECT_EQ(Sender().events.back().page, 1u);
    EXPECT_EQ(Converter().endPages, std::vector<bool>{false});
}

// Checks grouping as well as order: the fake records a batch event with its command count ahead of
// the batch's contents, so the event list shows where one batch ends and the next starts.
TEST_F(RendererTest, BandsAndTheirProgressReachTheSenderInOneBatchInOrder) {
    Converter().strips = {{Band(3, 8, false, 20), Band(4, 8, true, 50)}, {Band(2, 8, false, 100)}};
    ASSERT_TRUE(renderer->BeginPage(nullptr));
    // The page's opening commands wait for its first band, and go in its batch before it.
    EXPECT_TRUE(Sender().events.empty());
    EXPECT_TRUE(renderer->RenderPage());
    renderer->EndPage(false);
    EXPECT_EQ(Sender().directSends, 0u) << "no command goes to the sender alone";
    // What the sender saw, a batch as its command count and a run of commands as its length: the
    // page's bands in one batch, each band's progress marker behind its commands (the blank band's
    // with nothing between, the skip of its rows going before the next content band), then the
    // page's closing commands after the flush.
    std::vector<std::string> seen;
    // Counts consecutive PDL commands. Any other event closes the run, so a progress marker splits
    // the commands of one batch into separate entries.
    size_t run = 0;
    auto endRun = [&] {
        if (run)
            seen.push_back(std::to_string(run) + " commands");
        run = 0;
    };
    for (const ASenderEvent& event : Sender().events) {
        // With a start position of 0, rfind can match at the beginning of the name alone, which
        // makes this a prefix test.
        if (event.what.rfind("pdl-", 0) == 0) {
            ++run;
            continue;
        }
        endRun();
        if (event.what == "batch")
            seen.push_back("batch " + std::to_string(event.value));
        else if (event.what == "progress")
            seen.push_back("progress " + std::to_string(event.value));
        else if (event.what == "end-page" || event.what == "flush")
            seen.push_back(event.what);
    }
    // Closes a run that reaches the end of the list. When the last event is not a command, run is
    // 0 and nothing is added.
    endRun();
    // The 18 are 11 opening commands plus 7 for the three-row band: one begin and three k and row
    // pairs. The 6 are the skip of 4 rows, one begin and two pairs. 18 + 6 gives the batch of 24.
    // The second batch holds the raster end and the form feed.
    const std::vector<std::string> expected = {"batch 24",   "18 commands",  "progress 20", "progress 50",
                                               "6 commands", "progress 100", "flush",       "batch 2",
                                               "2 commands", "end-page"};
    EXPECT_EQ(seen, expected);
    std::vector<std::string> commands = Sender().Commands();
    ASSERT_GE(commands.size(), 11u);
    EXPECT_EQ(commands.front(), "pdl-media-size");
    // Index 10 is the last of the 11 opening commands; the first band's begin follows it.
    EXPECT_EQ(commands[10], "pdl-raster-cmd-start");
}

TEST_F(RendererTest, ABatchOfBlankBandsStillHandsItsProgressOver) {
    // Blank bands make no bytes: their markers leave in batches of a bounded count. A band whose
    // percentage repeats the one before adds no marker.
    std::vector<ARasterBand> strip;
    // Three more than one batch may carry, so the markers must be split into a full batch and a
    // rest of 3.
    const size_t count = ARenderer::kBatchMarkers + 3;
    for (size_t i = 0; i < count; ++i)
        strip.push_back(Band(1, 8, true, static_cast<double>(i + 1)));
    // Repeats the last percentage. The strip has count + 1 bands, yet only count markers are
    // expected.
    strip.push_back(Band(1, 8, true, static_cast<double>(count)));
    Converter().strips = {strip};
    ASSERT_TRUE(renderer->BeginPage(nullptr));
    Sender().events.clear();
    EXPECT_TRUE(renderer->RenderPage());
    std::vector<uint64_t> batchSizes;
    uint64_t markers = 0, last = 0;
    for (const ASenderEvent& event : Sender().events) {
        if (event.what == "batch") {
            // A batch event comes before its markers, so meeting one closes the count of the batch
            // before it. A batch without markers is not listed.
            if (markers)
                batchSizes.push_back(markers);
            markers = 0;
        } else if (event.what == "progress") {
            ++markers;
            // Strictly greater, starting from 0: a repeated percentage would fail here, and so
            // would a marker of 0.
            EXPECT_GT(event.value, last) << "in order, each percentage once";
            last = event.value;
        }
    }
    // No batch event follows the last batch, so its count is added after the loop.
    batchSizes.push_back(markers);
    EXPECT_EQ(batchSizes, (std::vector<uint64_t>{ARenderer::kBatchMarkers, 3}));
    EXPECT_EQ(last, count);
}

// A page without content never triggers a skip during RenderPage, so its 1200 + 1300 = 2500 rows
// are still pending at EndPage. They leave there in chunks of at most 1000 rows: 1000, 1000 and
// 500. The boundary between the two bands leaves no trace.
TEST_F(RendererTest, BlankPageSendsSeparatedWhiteBandsAtTheEnd) {
    Converter().strips = {{Band(1200, 8, true), Band(1300, 8, true)}};
    renderer->BeginPage(nullptr);
    renderer->RenderPage();
    EXPECT_TRUE(RasterCommands().empty());
    renderer->EndPage(false);
    EXPECT_EQ(RasterCommands(), (std::vector<std::string>{"skip 1000", "skip 1000", "skip 500"}));
}

// With colour at a third of black's vertical resolution, chunks of separated white stay whole
// colour rows: 999 and 999 rather than 1000 and 998 black rows.
TEST_F(RendererTest, SeparatedWhiteBandsKeepCoarserRowsWhole) {
    ARasterBand& blank = Band(1998, 8, true);
    // 1998 black rows over 666 colour rows is three to one. A chunk of 1000 is therefore cut to
    // 999, the largest multiple of 3 below it, which is 333 colour rows, and the other 999 make
    // the second chunk.
    blank.first.rows = 666;
    Converter().strips = {{blank}};
    renderer->BeginPage(nullptr);
    renderer->RenderPage();
    renderer->EndPage(false);
    EXPECT_EQ(RasterCommands(), (std::vector<std::string>{"skip 999", "skip 999"}));
}

// With separation turned off in the product, GetBlankRowChunk answers the whole run where the
// fixture's product would cut it at 1000 rows. Initialize also accepts a null reason pointer here.
TEST(RendererWhiteBands, WithoutSeparationOneRun) {
    ASampleVariant variant("white", {PCLServerChanges()[0],
                                     {"requires-sending-separated-white-bands=\"true\"",
                                      "requires-sending-separated-white-bands=\"false\""}});
    ASharedPtr<IPrinterInformation> printer = CreateSamplePrinterInformation(variant.Path());
    ASSERT_TRUE(printer);
    ASharedPtr<AFakeJobSettings> settings(ASharedObject<AFakeJobSettings>::Create());
    ASharedPtr<AFakeConnection> connection(ASharedObject<AFakeConnection>::Create());
    ASharedPtr<ATestKRXRenderer> renderer(ASharedObject<ATestKRXRenderer>::Create());
    ASSERT_TRUE(renderer->Initialize(printer.Get(), settings.Get(), connection.Get(), nullptr));
    EXPECT_EQ(renderer->GetBlankRowChunk(2500), 2500u);
}

TEST_F(RendererTest, WithoutWhiteSpaceSkippingBlankBandsAreEmitted) {
    // Replaces the set that SetUp built, so the converter may be scripted only after this call.
    Make({PCLServerChanges()[0], {"can-skip-white-space=\"true\"", "can-skip-white-space=\"false\""}});
    Converter().strips = {{Band(10, 8, true, 50), Band(1, 8, false, 100)}};
    renderer->BeginPage(nullptr);
    EXPECT_TRUE(renderer->RenderPage());
    // Without skipping, a blank band must not be counted as pending, or its rows would be skipped
    // later as well as handed on.
    EXPECT_EQ(renderer->GetPendingBlankRows(), 0u);
    // The blank band reaches the generator as a band without a height: no skip is made of it.
    EXPECT_EQ(RasterCommands(), (std::vector<std::string>{"begin", "k", "row"}));
    EXPECT_EQ(Sender().Count("progress"), 2u);
}

// The exception must not leave RenderPage: it becomes a false result and a DEBUG line on standard
// error that carries the exception's text.
TEST_F(RendererTest, AnExceptionInTheBandLoopFailsThePage) {
    Converter().strips = {{Band(1, 8, false)}, {Band(1, 8, false)}};
    Converter().throwAtStrip = 1;
    renderer->BeginPage(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(renderer->RenderPage());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("DEBUG: "), std::string::npos);
    EXPECT_NE(log.find("scripted failure"), std::string::npos);
    // EndPage is still called after a failed page, so that the device gets the form feed that
    // closes what was already sent.
    renderer->EndPage(false);
    EXPECT_EQ(Sender().Commands().back(), "pdl-form-feed") << "the page still ends";
}

// Colour at half the black plane's vertical resolution: blank rows count at the finer one, and a
// band whose planes cannot be interleaved fails the page with an ERROR line and ends the loop.
TEST_F(RendererTest, BlankRowsCountAtTheFinerResolutionAndUnsendableBandsFailThePage) {
    // Band gives both planes as many rows as the test asks for black; this sets the colour plane's
    // rows apart from them.
    auto halfColor = [&](uint64_t blackRows, bool blank, uint64_t colorRows) -> ARasterBand& {
        ARasterBand& band = Band(blackRows, 8, blank);
        band.first.rows = colorRows;
        return band;
    };
    // The blank band is 10 black rows over 5 colour rows and gives a skip of 10, not 5. The
    // content band's 4 black rows over 2 colour rows give four k and row pairs under one begin.
    Converter().strips = {{halfColor(10, true, 5), halfColor(4, false, 2)}};
    ASSERT_TRUE(renderer->BeginPage(nullptr));
    EXPECT_TRUE(renderer->RenderPage());
    EXPECT_EQ(RasterCommands(),
              (std::vector<std::string>{"skip 10", "begin", "k", "row", "k", "row", "k", "row", "k", "row"}));
    renderer->EndPage(false);

    // Clears the first page's events, so that the check for no raster commands below sees the
    // second page alone.
    Sender().events.clear();
    // 2 black rows against 3 colour rows: neither count is a multiple of the other, so there is no
    // regular way to interleave them.
    Converter().strips = {{halfColor(2, false, 3)}, {Band(1, 8, false)}};
    ASSERT_TRUE(renderer->BeginPage(nullptr));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(renderer->RenderPage());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("ERROR: ", 0), 0u) << log;
    EXPECT_TRUE(RasterCommands().empty());
    // Of the two scripted strips only the first was taken.
    EXPECT_EQ(Converter().next, 1u) << "the band loop stops at the failed band";
    renderer->EndPage(false);

    // The next page starts afresh.
    Converter().strips = {{Band(1, 8, false)}};
    ASSERT_TRUE(renderer->BeginPage(nullptr));
    EXPECT_TRUE(renderer->RenderPage());
}

// A print mode whose plane is not a whole step of the raster, or goes out at another resolution
// than the stream declares, or whose rows cannot interleave, fails every page with one ERROR line.
TEST_F(RendererTest, PlanesThatCannotBeSentAsDeclaredFailThePage) {
    // Has to match the sample product's text to the letter, spaces and line breaks included,
    // because the variant is made by text replacement.
    const std::string normal =
        "color-mode=\"Chromaxe ColorSync ApplicationManaged AdobeRGB\" mapped-quality=\"Normal\" "
        "velkor=\"v-normal\" color-format=\"RGBW\" output-black-levels=\"2\" "
        "output-color-levels=\"4\">\n          <resolutions>\n            <resolution "
        "name=\"input\" horizontal=\"600\" vertical=\"600\"/>\n";
    // Writes three resolution entries: the black plane as the renderer makes it, the colour plane
    // fixed at 300 by 300, and the black plane as the output declares it. Giving made and declared
    // separately lets a case put the two at odds.
    auto black = [](const char* made, const char* declared) {
        return std::string("            <resolution name=\"renderer\" component=\"black\" ") + made +
               "/>\n            <resolution name=\"renderer\" component=\"color\" horizontal=\"300\" "
               "vertical=\"300\"/>\n            <resolution name=\"output\" component=\"black\" " +
               declared + "/>";
    };
    // The values the sample has itself, used below as the text to be replaced.
    const std::string sample =
        black("horizontal=\"600\" vertical=\"600\"", "horizontal=\"600\" vertical=\"600\"");
    // Against the input raster of 600, 400 gives a step of 1.5. The second case makes 600 rows but
    // declares 300. 1200 is finer than the raster. 200 vertically is a whole step of 3, but
    // against colour at 300 the ratio is 1.5, so the rows do not interleave.
    struct ACase {
        const char* what;
        std::string made, declared;
    } cases[] = {
        {"not a whole step", "horizontal=\"400\" vertical=\"400\"", "horizontal=\"400\" vertical=\"400\""},
        {"declared otherwise", "horizontal=\"600\" vertical=\"600\"", "horizontal=\"600\" vertical=\"300\""},
        {"finer than the raster", "horizontal=\"1200\" vertical=\"600\"",
         "horizontal=\"1200\" vertical=\"600\""},
        {"rows that do not interleave", "horizontal=\"600\" vertical=\"200\"",
         "horizontal=\"600\" vertical=\"200\""},
    };
    for (const ACase& c : cases) {
        // Adds the case's name to a failure message, since the same assertions run for each case.
        SCOPED_TRACE(c.what);
        Make({PCLServerChanges()[0], {normal + sample, normal + black(c.made.c_str(), c.declared.c_str())}});
        Converter().strips = {{Band(1, 8, false)}};
        // The capture starts after Make and spans both pages, so the check below can tell that the
        // second page fails without writing another ERROR line.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(renderer->BeginPage(nullptr));
        EXPECT_FALSE(renderer->RenderPage());
        renderer->EndPage(false);
        Converter().strips = {{Band(1, 8, false)}};
        ASSERT_TRUE(renderer->BeginPage(nullptr));
        EXPECT_FALSE(renderer->RenderPage()) << "every page fails";
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.rfind("ERROR: ", 0), 0u) << log;
        // Searches from position 1 to step over the ERROR at the very start.
        EXPECT_EQ(log.find("ERROR: ", 1), std::string::npos) << "one line: " << log;
        EXPECT_TRUE(RasterCommands().empty());
    }
    // The sample's own mode is sent.
    Make(PCLServerChanges());
    Converter().strips = {{Band(1, 8, false)}};
    ASSERT_TRUE(renderer->BeginPage(nullptr));
    EXPECT_TRUE(renderer->RenderPage());
}

TEST_F(RendererTest, HardCancelPurgesAndCloses) {
    renderer->OpenDevice(ADictionary(), nullptr);
    renderer->Cancel(kRendererCancelAbort);
    // The qualified name calls the base class's own IsCancelled without virtual dispatch, so an
    // override in the test renderer cannot answer in its place.
    EXPECT_TRUE(renderer->ARenderer::IsCancelled());
    EXPECT_EQ(Sender().Count("purge"), 1u);
    EXPECT_EQ(connection->closes, 1);
}

// A soft cancel drops what the sender still holds but leaves the connection open, unlike the abort
// above.
TEST_F(RendererTest, SoftCancelPurgesWhenTheProductSuspendsInput) {
    renderer->OpenDevice(ADictionary(), nullptr);
    renderer->Cancel(kRendererCancelByCUPS);
    EXPECT_EQ(Sender().Count("purge"), 1u);
    EXPECT_EQ(connection->closes, 0);
    // The renderer is already cancelled at this point. The second Cancel still has to act, because
    // the connection now asks for an abort.
    connection->shouldAbort = true;
    renderer->Cancel(kRendererCancelByDevice);
    EXPECT_EQ(connection->closes, 1) << "an abort asked by the connection takes the hard path";
}

// With input suspension off in the product, a soft cancel neither purges nor closes; it sets the
// flag that RenderPage then answers to.
TEST_F(RendererTest, CancelWithoutInputSuspensionOnlyMarks) {
    Make({PCLServerChanges()[0], {"\"supports-io-suspend\">true", "\"supports-io-suspend\">false"}});
    renderer->OpenDevice(ADictionary(), nullptr);
    renderer->Cancel(kRendererCancelByCUPS);
    EXPECT_TRUE(renderer->ARenderer::IsCancelled());
    EXPECT_EQ(Sender().Count("purge"), 0u);
    EXPECT_EQ(connection->closes, 0);
}

// The page has sent one content row and holds 40 blank rows when the cancel comes. EndPage(true)
// must put the flush first, so that raster data already under way is finished before the skip, the
// raster end and the form feed are read as commands.
TEST_F(RendererTest, CancelledPageFlushesRasterBeforeItsBlankRows) {
    Converter().strips = {{Band(1, 8, false), Band(40, 8, true)}};
    renderer->BeginPage(nullptr);
    renderer->RenderPage();
    EXPECT_EQ(renderer->GetPendingBlankRows(), 40u);
    renderer->Cancel(kRendererCancelByCUPS);
    EXPECT_FALSE(renderer->RenderPage()) << "a cancelled loop answers false";
    renderer->EndPage(true);
    std::vector<std::string> commands = Sender().Commands();
    auto flush = std::find(commands.begin(), commands.end(), "pdl-flush-raster");
    ASSERT_NE(flush, commands.end());
    // Fatal on purpose: the flush and three commands after it must exist before flush[1] to
    // flush[3] are read.
    ASSERT_EQ(std::distance(flush, commands.end()), 4);
    EXPECT_EQ(flush[1], "pdl-raster-cmd-skip-last");
    EXPECT_EQ(flush[2], "pdl-raster-end");
    EXPECT_EQ(flush[3], "pdl-form-feed");
    EXPECT_EQ(Converter().endPages, std::vector<bool>{true});
}

// A page cancelled before any of its rows came sends none of its commands and counts no page; the
// next page, and the end of the job, go out as usual.
TEST_F(RendererTest, APageCancelledBeforeItsFirstRowIsNotSent) {
    Converter().strips = {{Band(2, 8, false, 100)}};
    ASSERT_TRUE(renderer->BeginPage(nullptr));
    // BeginPage has only held the opening commands back for the first band, so at this point there
    // is nothing at the device that would need closing.
    renderer->Cancel(kRendererCancelByCUPS);
    EXPECT_FALSE(renderer->RenderPage());
    renderer->EndPage(true);
    // The streamed front() is evaluated only when the check fails, which is when the list has an
    // element to show.
    EXPECT_TRUE(Sender().Commands().empty()) << Sender().Commands().front();
    EXPECT_EQ(Sender().Count("end-page"), 0u);
    EXPECT_EQ(Sender().Count("progress"), 0u);
    EXPECT_EQ(Converter().endPages, std::vector<bool>{true});
    renderer->EndJob();
    std::vector<std::string> commands = Sender().Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "pdl-end-job");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "pdl-media-size"), 0);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "pdl-form-feed"), 0);
}

// Three pages on two-sided sheets leave the last sheet with an empty back. The first three names
// of the sequence give that side a source, a colour setting and a form feed; the other three close
// any job. BeginPage alone advances the page count, as no page is ended here.
TEST_F(RendererTest, DuplexJobOfOddPagesCompletesTheSheet) {
    settings->duplex = true;
    for (int page = 0; page < 3; ++page)
        renderer->BeginPage(nullptr);
    AArray names = renderer->GetEndJobSequence();
    // Fatal, because the loop below reads six values by index.
    ASSERT_EQ(names.GetCount(), 6);
    const char* expected[] = {"pdl-media-source-preload", "pdl-color-on-page", "pdl-form-feed",
                              "pdl-form-feed-banner",     "pdl-reset",         "pdl-end-job"};
    for (CFIndex i = 0; i < 6; ++i)
        EXPECT_EQ(AQVString(static_cast<CFStringRef>(names.GetValueAt(i))), AQVString(expected[i]));
    Sender().events.clear();
    renderer->EndJob();
    // The banner form feed is empty on a job without banner.
    EXPECT_EQ(Sender().Commands(), (std::vector<std::string>{"pdl-media-source-preload", "pdl-color-on-page",
                                                             "pdl-form-feed", "pdl-reset", "pdl-end-job"}));
    EXPECT_EQ(Sender().events.back().what, "threshold");

    // The fourth page fills the sheet, so the three completing names disappear.
    renderer->BeginPage(nullptr);
    EXPECT_EQ(renderer->GetEndJobSequence().GetCount(), 3);
    // The fifth page makes the count odd again, but on a simplex job there is no back side to
    // complete.
    settings->duplex = false;
    renderer->BeginPage(nullptr);
    EXPECT_EQ(renderer->GetEndJobSequence().GetCount(), 3);
}

// Both sequences have 15 names. A page without a black plane differs at index 12, where the RGB
// form of the data format takes the place of the usual one.
TEST_F(RendererTest, BeginPageSequenceWithoutBlackOnSkipKProducts) {
    EXPECT_TRUE(renderer->PageHasBlackPlane());
    AArray names = renderer->GetBeginPageSequence();
    ASSERT_EQ(names.GetCount(), 15);
    EXPECT_EQ(AQVString(static_cast<CFStringRef>(names.GetValueAt(12))), AQVString("pdl-raster-data-format"));

    Make(PCLServerChanges());
    // Set after Initialize, so the presence of a black plane must follow the settings at the time
    // of asking.
    settings->mediaTypeName = AQVString("Photo"); // an RGB24 format: no black plane
    EXPECT_FALSE(renderer->PageHasBlackPlane());
    names = renderer->GetBeginPageSequence();
    ASSERT_EQ(names.GetCount(), 15);
    EXPECT_EQ(AQVString(static_cast<CFStringRef>(names.GetValueAt(12))),
              AQVString("pdl-raster-data-format-rgb"));
}

// Create answers null instead of a half-made renderer when the settings or the connection is null,
// when the product names an unregistered renderer class, or when the PDL server cannot be made.
TEST(RendererRegistry, CreateByClassName) {
    ASharedPtr<AFakeJobSettings> settings(ASharedObject<AFakeJobSettings>::Create());
    ASharedPtr<AFakeConnection> connection(ASharedObject<AFakeConnection>::Create());
    {
        ASampleVariant variant("registry", PCLServerChanges());
        ASharedPtr<IPrinterInformation> printer = CreateSamplePrinterInformation(variant.Path());
        ASharedPtr<IRenderer> renderer(
            ARenderer::Create(printer.Get(), settings.Get(), connection.Get(), nullptr));
        EXPECT_TRUE(renderer);
        EXPECT_EQ(ARenderer::Create(printer.Get(), nullptr, connection.Get(), nullptr), nullptr);
        EXPECT_EQ(ARenderer::Create(printer.Get(), settings.Get(), nullptr, nullptr), nullptr);
    }
    {
        ASampleVariant variant("unknown", {PCLServerChanges()[0],
                                           {"<class name=\"ARenderer\">AKRXRenderer</class>",
                                            "<class name=\"ARenderer\">ANoSuchRenderer</class>"}});
        ASharedPtr<IPrinterInformation> printer = CreateSamplePrinterInformation(variant.Path());
        EXPECT_EQ(ARenderer::Create(printer.Get(), settings.Get(), connection.Get(), nullptr), nullptr);
    }
    {
        // The renderer class stays the sample's own here; only the server's class name is unknown.
        ASampleVariant variant("noserver", {{"<class name=\"APDLServer\">AKRXPCLServer</class>",
                                             "<class name=\"APDLServer\">ANoSuchServer</class>"}});
        ASharedPtr<IPrinterInformation> printer = CreateSamplePrinterInformation(variant.Path());
        EXPECT_EQ(ARenderer::Create(printer.Get(), settings.Get(), connection.Get(), nullptr), nullptr)
            << "a renderer without a PDL server is not made";
    }
    // The name is already registered, so the second registration is refused. Had it replaced the
    // first, creating this class would give null from then on.
    EXPECT_FALSE(ARenderer::Registry().Register("AKRXRenderer", []() -> IRenderer* { return nullptr; }));
}

} // namespace
