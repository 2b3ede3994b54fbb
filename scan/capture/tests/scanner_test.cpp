// Scanners through libsane: SANE's "test" device and our simulated scanner, loaded by libsane's dll
// backend from a SANE_CONFIG_DIR of the test. The capabilities and pages are compared with what
// scanimage and ImageMagick's identify and convert say of the same device and options.

#include <capturekit/SCHostContract.h>
#include <capturekit/SCMDeviceOperations.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/SCMPreferenceStore.h>

#include <foundation/NSNotificationCenter.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

#include <qv_config.h>

#include "../src/SCMDeviceSupport.h"
#include <capturekit/ICDeviceQVExtensions.h>

#include "capturekit_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace qvtest;

namespace {

// Set once by SaneEnvironment before the tests run. WriteModels and WriteSim rewrite files inside
// this folder between tests, while its path stays the same for the whole process.
std::string gSaneDir;

// What an operation and a scan job tell their delegate.
class Recorder : public NSObject {
    QV_OBJECT_CLASS(Recorder)
public:
    void didBeginOperationExecution(id) { began = true; }
    void didEndOperation(id) {
        // Sticky: one delivery off the main thread is enough to set it for good. It is written
        // before ended, so a test that has seen ended also sees the right offMain.
        offMain = offMain || !NSThread::isMainThread();
        ended = true;
    }
    void didEndScan(id end) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(end);
        // Both start at -1, which no expected pair in these tests contains, so a number that could
        // not be read shows up as a mismatch. The pairs keep the order of the messages; an
        // assisted two-sided job sends two.
        int status = -1, count = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, kSCScanJobStatusKey)),
                         kCFNumberIntType, &status);
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, kSCScanPageCountKey)),
                         kCFNumberIntType, &count);
        std::lock_guard<std::mutex> g(lock);
        ends.emplace_back(status, count);
    }
    void didEndScanImage(id) {}
    void startAnalysisForImageAtPath(id url) {
        char path[4096];
        CFURLGetFileSystemRepresentation(static_cast<CFURLRef>(url), true, reinterpret_cast<UInt8*>(path),
                                         sizeof path);
        // No analysis runs here. The page is noted first and the completion notification goes out
        // at once, so whoever observes the notification finds the page already in the list.
        pages.emplace_back(path);
        NSNotificationCenter::defaultCenter()->postNotificationName(CFSTR("SCImageAnalysisDidComplete"),
                                                                    nullptr);
    }
    void deviceUpdate(id, id delivered) {
        std::lock_guard<std::mutex> g(lock);
        capabilities = static_cast<CFDictionaryRef>(delivered);
    }
    void didFindDevice(id icDevice, id) {
        // Kept apart from the device itself because the message may carry null: Discover must tell
        // "told that there is none" from "not told at all".
        foundCalled = true;
        found = NSObjectCast<ICDevice>(icDevice);
    }
    void didSelectScanDevice(id device) { selected = NSObjectCast<SCScanDevice>(device); }

    // The flags are atomic because the waiting test polls them while messages may still be on
    // their way. The plain members below are meant to be read after ended has been seen.
    std::atomic<bool> began{false}, ended{false}, foundCalled{false}, offMain{false};
    std::mutex lock;
    std::vector<std::pair<int, int>> ends;
    std::vector<std::string> pages;
    NSRef<CFDictionaryRef> capabilities;
    NSRef<ICDevice*> found;
    NSRef<SCScanDevice*> selected;
};

const NSClass& Recorder::classObject() {
    // Operations reach these methods by selector, so each string must match the sender's exactly,
    // colons included: one colon for each argument, as in the two of
    // "didFindDevice:forScanDevice:". A new method of the recorder receives nothing until it is
    // listed here.
    static const NSClass c =
        NSClass::make<Recorder, NSObject>("ScannerTestRecorder")
            .method<&Recorder::didBeginOperationExecution>("didBeginOperationExecution:")
            .method<&Recorder::didEndOperation>("didEndOperation:")
            .method<&Recorder::didEndScan>("didEndScan:")
            .method<&Recorder::didEndScanImage>("didEndScanImage:")
            .method<&Recorder::startAnalysisForImageAtPath>("startAnalysisForImageAtPath:")
            .method<&Recorder::deviceUpdate>("device:updateUIWithDeviceCapabilities:")
            .method<&Recorder::didFindDevice>("didFindDevice:forScanDevice:")
            .method<&Recorder::didSelectScanDevice>("didSelectScanDevice:");
    return c;
}

// Must run on the main thread, since it is that thread's run loop that delivers the messages the
// tests wait for. The condition is tested before the time, so one that already holds returns true
// even with a limit of 0. Each pass runs the loop for at most 0.02 s or until one source has been
// handled, so a timeout is noticed soon after the limit. The limit is measured on the steady
// clock, which a virtual clock does not change.
bool PumpUntil(const std::function<bool()>& done, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The model file of the tests: the test device with its test picture, and the simulated scanner.
void WriteModels(const std::string& testPicture) {
    // The picture's name goes into the XML as it is, so it must hold no characters that XML
    // reserves. The whole file is replaced, and both models are written each time, so a test that
    // changes the picture does not lose the simulated scanner.
    WriteFile(gSaneDir + "/models.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Models</key><array>
<dict><key>Backend</key><string>test</string><key>Model</key><string>frontend-tester</string>
<key>ModelName</key><string>Test Scanner</string><key>Development</key><true/>
<key>Options</key><dict><key>test-picture</key><string>)" +
                                              testPicture + R"(</string></dict></dict>
<dict><key>Backend</key><string>qvsim</string><key>Model</key><string>QVSim</string>
<key>ModelName</key><string></string><key>Supports3DObjectScan</key><true/><key>Development</key><true/></dict>
</array></dict></plist>
)");
}

// Fixture pages: n grey PNM pages of 40 x 30, page k filled with 20 * k.
std::string MakePages(const std::string& dir, int n) {
    std::string pages = dir + "/pages";
    mkdir(pages.c_str(), 0755);
    for (int k = 1; k <= n; ++k) {
        // The grey value identifies the page later: pages 1, 2 and 3 have a mean of 20, 40 and 60.
        // It has to fit in one byte, so n can be 12 at most (240); page 13 would wrap from 260 to
        // 4.
        std::string body(40 * 30, static_cast<char>(20 * k));
        char name[64];
        // Two digits keep the names in page order when they are sorted as text: page02 comes
        // before page10.
        std::snprintf(name, sizeof name, "/page%02d.pgm", k);
        WriteFile(pages + name, "P5\n40 30\n255\n" + body);
    }
    return pages;
}

void WriteSim(const std::string& conf) {
    // Replaces the whole configuration, so a fault or setting of an earlier case does not carry
    // over. The tests call Device after it, whose fresh poll lists the scanner anew.
    WriteFile(gSaneDir + "/qvsim.conf", conf);
}

// The listed device of that SANE name after a fresh poll (null when none).
ICScannerDevice* Device(const std::string& saneName) {
    ICDeviceBrowser* b = ICDeviceBrowser::shared();
    b->setPollInterval(0.2);
    b->start();
    std::atomic<bool> polled{false};
    b->refresh([&] { polled = true; });
    // The refresh reports through its callback while the run loop is served here. If 30 seconds
    // pass without an answer, the search below goes through the list as it stands. The pointer
    // returned is the browser's; the caller gets no reference of its own.
    PumpUntil([&] { return polled.load(); }, 30);
    for (auto& d : b->devices()) {
        if (d->saneName() == saneName) {
            return d.get();
        }
    }
    return nullptr;
}

SCScanDevice* Record(ICScannerDevice* device) {
    SCScanDevice* r = NSAutorelease(SCScanDevice::alloc()->init());
    r->setIcDeviceRep(device);
    // The fetched capabilities come back in a dictionary keyed by the record's URI, so the
    // capability test looks them up under this same text.
    r->setUri(CFSTR("test://device"));
    return r;
}

SCMPreset* Preset(int source, int mode, int resolution) {
    SCMPreset* p = NSAutorelease(SCMPreset::alloc()->init());
    p->setScanSource(source);
    p->setScanMode(mode);
    p->setScanResolution(static_cast<UInt64>(resolution));
    // The checks depend on PNG: ExifOrientation walks PNG chunks, and the bit depth is read from
    // the IHDR header.
    p->setScanOptimization(SCMScanOptimizationImageQuality); // PNG pages
    return p;
}

// The defaults describe a job without an error object: code 0 and an empty domain. Tables that
// expect success compare against exactly these values. The seconds are real time, from the start
// of the thread until it has been joined.
struct Job {
    bool ok = false;
    CFIndex code = 0;
    std::string domain;
    double seconds = 0;
};

// Runs the scan job on a thread of its own, as the operation manager does, serving the main thread.
Job RunScan(SCMICScanOperation* op, Recorder* rec, double limit = 60) {
    op->setDelegate(NSId(rec));
    std::atomic<bool> done{false};
    auto start = std::chrono::steady_clock::now();
    std::thread t([&] {
        op->executeOperation();
        done = true;
    });
    // Both conditions are needed. The first says that executeOperation has returned on its thread,
    // the second that the end message has been delivered on this one; either can come first.
    // Waiting for the thread alone could leave messages undelivered when the test reads the
    // recorder, and joining without serving the run loop could block a job that needs the main
    // thread.
    EXPECT_TRUE(PumpUntil([&] { return done.load() && rec->ended.load(); }, limit));
    // The thread uses op and locals of this function by reference, so it is joined even after a
    // timeout. The limit therefore marks the test as failed but does not cut the job short.
    t.join();
    Job j;
    j.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CFErrorRef e = nullptr;
    j.ok = op->executionResult(&e);
    if (e != nullptr) {
        j.code = CFErrorGetCode(e);
        j.domain = UTF8(CFErrorGetDomain(e));
    }
    return j;
}

class ScannerTest : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last, after the private home: objects autoreleased in a
    // test body live until the whole test is over.
    NSAutoreleasePool pool_;
    void SetUp() override {
        tmp_ = home_.root() + "/tmp";
        mkdir(tmp_.c_str(), 0755);
        setenv("TMPDIR", tmp_.c_str(), 1);
        // The model file is shared by the process, so each test puts the plain picture back; a
        // pixel test may have left another one there.
        WriteModels("Solid black");
    }
    // Call it before the job starts. The limit goes into the preference store as a double in
    // seconds, and the store belongs to the test's private home, so each test that needs a short
    // limit sets its own.
    void setWaitLimit(double seconds) {
        SCMPreferenceStore::update([&](CFMutableDictionaryRef prefs) {
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &seconds);
            CFDictionarySetValue(prefs, kSCDeviceWaitLimitKey, n);
            CFRelease(n);
            return true;
        });
    }
    PrivateHome home_;
    std::string tmp_;
};

std::string Identify(const std::string& path, const char* format) {
    std::string out;
    // PNG stores its resolution per metre; the units option makes ImageMagick report it per inch,
    // so 75 dpi can be compared as 75. The formats used here add no newline, so the output can be
    // compared as a whole.
    Run({"identify", "-units", "PixelsPerInch", "-format", format, path}, &out);
    return out;
}

// The orientation in a PNG page's eXIf chunk, read by python3 (the TIFF entry 0x0112).
std::string ExifOrientation(const std::string& path) {
    // The walk starts after the 8-byte PNG signature and moves on by 12 + n for each chunk: 4
    // bytes of length, 4 of type, n of data and 4 of checksum. In the eXIf chunk the byte order
    // comes from its first two bytes, and the directory holds 12-byte entries. The orientation is
    // a 16-bit value at the front of a 4-byte field, so only the first two bytes count. A page
    // without the entry gives an empty string.
    static const char* script = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 8
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'eXIf':
        e = '>' if body[:2] == b'MM' else '<'
        ifd = struct.unpack(e + 'I', body[4:8])[0]
        for k in range(struct.unpack(e + 'H', body[ifd:ifd + 2])[0]):
            tag, typ, cnt, val = struct.unpack(e + 'HHI4s', body[ifd + 2 + 12 * k:ifd + 14 + 12 * k])
            if tag == 0x0112:
                print(struct.unpack(e + 'H', val[:2])[0], end='')
    pos += 12 + n
)PY";
    std::string out;
    qvtest::Run({"python3", "-c", script, path}, &out);
    return out;
}

// ---- capabilities ----

TEST_F(ScannerTest, TestDeviceCapabilitiesAgreeWithScanimage) {
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    std::string listing;
    // The expected values are read from scanimage's own listing of the same device, so the test
    // follows the installed SANE version instead of fixed ranges.
    ASSERT_EQ(qvtest::Run({"scanimage", "-d", "test:0", "-A"}, &listing), 0);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(listing, m, std::regex(R"(--resolution (\d+)\.\.(\d+)dpi \(in steps of (\d+)\))")));
    // The match points into the listing and is overwritten by the next search, so its numbers are
    // copied out at once.
    int lo = std::stoi(m[1]), hi = std::stoi(m[2]), step = std::stoi(m[3]);
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"(--depth ([0-9|]+) )")));
    std::vector<int> depths;
    // The depths are listed with bars between them, so "1|8|16" splits into 1, 8 and 16.
    std::stringstream ds(m[1].str());
    for (std::string d; std::getline(ds, d, '|');) {
        depths.push_back(std::stoi(d));
    }
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"(--source ([^\[]+) \[)")));
    std::string sources = m[1];
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"(-x 0\.\.(\d+)mm)")));
    double widthMM = std::stod(m[1]);
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"(-y 0\.\.(\d+)mm)")));
    double heightMM = std::stod(m[1]);

    QVDeviceCapabilitiesFetchOperation* op = NSAutorelease(QVDeviceCapabilitiesFetchOperation::alloc());
    Recorder* rec = NSAutorelease(Recorder::alloc());
    op->setDevice(Record(device));
    op->setDelegate(NSId(rec));
    op->executeOperation();
    // The recorder's capabilities are looked at only after the end message, by which time the
    // update must have arrived; a fetch that ends without delivering them fails at the null check
    // below.
    ASSERT_TRUE(PumpUntil([&] { return rec->ended.load(); }, 60));
    EXPECT_TRUE(op->executionResult(nullptr));
    ASSERT_NE(rec->capabilities.get(), nullptr);
    CFDictionaryRef caps =
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(rec->capabilities.get(), CFSTR("test://device")));
    ASSERT_NE(caps, nullptr);

    // Modes from depths, by the documented rule: 1 -> 3; 8 -> 2, 0; 16 -> 4, 1.
    std::vector<int> modes;
    // The result must run from the smallest depth up, whatever order scanimage lists them in.
    // Depths 1, 8 and 16 give {3}, {2, 0} and {4, 1}, joined to {3, 2, 0, 4, 1}. The fixed
    // comparison below also guards the parsing: a depth missed there would shorten both this list
    // and the check built on it.
    std::sort(depths.begin(), depths.end());
    for (int d : depths) {
        if (d == 1) {
            modes.push_back(3);
        } else if (d == 8) {
            modes.insert(modes.end(), {2, 0});
        } else if (d == 16) {
            modes.insert(modes.end(), {4, 1});
        }
    }
    EXPECT_EQ(modes, (std::vector<int>{3, 2, 0, 4, 1}));
    // A null array gives an empty list, so a missing key appears as a failed comparison.
    auto ints = [](CFArrayRef a) {
        std::vector<int> out;
        for (CFIndex i = 0; a && i < CFArrayGetCount(a); ++i) {
            int v = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, i)), kCFNumberIntType, &v);
            out.push_back(v);
        }
        return out;
    };
    // Both units: scanimage lists a flatbed and a feeder source.
    EXPECT_NE(sources.find("Flatbed"), std::string::npos);
    EXPECT_NE(sources.find("Automatic Document Feeder"), std::string::npos);
    EXPECT_EQ(ints(static_cast<CFArrayRef>(CFDictionaryGetValue(caps, kSCCapabilitySupportedScanSources))),
              (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(CFDictionaryGetValue(caps, kSCCapabilitySupports3D), kCFBooleanFalse);
    // The test device describes its glass and its feeder with the same options, so both units have
    // to give the same resolutions, modes and size.
    for (CFStringRef key : {kSCCapabilityFlatBed, kSCCapabilityDocumentFeeder}) {
        CFDictionaryRef unit = static_cast<CFDictionaryRef>(CFDictionaryGetValue(caps, key));
        ASSERT_NE(unit, nullptr) << UTF8(key);
        std::vector<int> res =
            ints(static_cast<CFArrayRef>(CFDictionaryGetValue(unit, kSCCapabilityResolutions)));
        // Has to stop the test here, as front and back need at least one element.
        ASSERT_FALSE(res.empty());
        EXPECT_EQ(res.front(), lo);
        EXPECT_EQ(res.back(), hi);
        EXPECT_TRUE(std::is_sorted(res.begin(), res.end()));
        for (int r : res) {
            // The offered resolutions are a selection from the device's range, so each must lie on
            // its grid: lo plus a whole number of steps. The loop after it asks for the common
            // ones by value.
            EXPECT_TRUE(r >= lo && r <= hi && (r - lo) % step == 0) << r;
        }
        for (int r : {50, 75, 100, 150, 300, 600}) {
            EXPECT_NE(std::find(res.begin(), res.end(), r), res.end()) << r;
        }
        EXPECT_EQ(ints(static_cast<CFArrayRef>(CFDictionaryGetValue(unit, kSCCapabilityModes))), modes);
        NSSize size{0, 0};
        ASSERT_TRUE(SCMSizeFromString(
            static_cast<CFStringRef>(CFDictionaryGetValue(unit, kSCCapabilityPhysicalSize)), &size));
        // SANE gives the bed in millimetres, the capabilities in inches: 200 mm becomes about
        // 7.874. The tolerance only allows for the size passing through its text form.
        EXPECT_NEAR(size.width, widthMM / 25.4, 1e-9);
        EXPECT_NEAR(size.height, heightMM / 25.4, 1e-9);
        EXPECT_EQ(CFDictionaryGetValue(unit, kSCCapabilityDuplexSupported), kCFBooleanFalse);
    }
}

TEST_F(ScannerTest, SimulatedTwoSidedFeederWithThreeDimensionalModel) {
    // Without glass and with a two-sided feeder, the flatbed entry has to be absent altogether,
    // not present and empty, and a single scan source remains.
    WriteSim("model QVSim Duplex\nflatbed 0\nduplex 1\n");
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    QVDeviceCapabilitiesFetchOperation* op = NSAutorelease(QVDeviceCapabilitiesFetchOperation::alloc());
    Recorder* rec = NSAutorelease(Recorder::alloc());
    SCScanDevice* record = Record(device);
    // Without a URI the capabilities are filed under the fixed key "DeviceURI", which is the one
    // looked up below.
    record->setUri(nullptr);
    op->setDevice(record);
    op->setDelegate(NSId(rec));
    op->executeOperation();
    ASSERT_TRUE(PumpUntil([&] { return rec->ended.load(); }, 60));
    CFDictionaryRef caps =
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(rec->capabilities.get(), CFSTR("DeviceURI")));
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(CFDictionaryGetValue(caps, kSCCapabilityFlatBed), nullptr);
    CFDictionaryRef feeder =
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(caps, kSCCapabilityDocumentFeeder));
    ASSERT_NE(feeder, nullptr);
    EXPECT_EQ(CFDictionaryGetValue(feeder, kSCCapabilityDuplexSupported), kCFBooleanTrue);
    // This comes from the Supports3DObjectScan entry that WriteModels gives the simulated scanner.
    // The test device has no such entry and reports false in the test above.
    EXPECT_EQ(CFDictionaryGetValue(caps, kSCCapabilitySupports3D), kCFBooleanTrue);
    CFArrayRef sources =
        static_cast<CFArrayRef>(CFDictionaryGetValue(caps, kSCCapabilitySupportedScanSources));
    ASSERT_EQ(CFArrayGetCount(sources), 1);
}

// ---- scan jobs ----

TEST_F(ScannerTest, TestFeederScansTenPagesThenTheFeederJobEnds) {
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    SCMICScanOperation* op = NSAutorelease(SCMICScanOperation::alloc());
    Recorder* rec = NSAutorelease(Recorder::alloc());
    op->setScannerDevice(Record(device));
    op->setCurrentPreset(Preset(SCMScanSourceADF, SCMScanModeGrayscale, 50));
    Job job = RunScan(op, rec);
    EXPECT_TRUE(job.ok) << job.domain << " " << job.code;
    ASSERT_EQ(rec->pages.size(), 10u);
    ASSERT_EQ(rec->ends.size(), 1u);
    // One end message for the whole job, not one for each page, and its page count has to agree
    // with the pages announced one by one.
    EXPECT_EQ(rec->ends[0], std::make_pair(4, 10)); // feeder done
    for (const std::string& p : rec->pages) {
        // The files must still be there after the job has ended, since the job hands over paths
        // and not the pages themselves.
        EXPECT_EQ(access(p.c_str(), F_OK), 0) << p;
        EXPECT_EQ(Identify(p, "%[png:IHDR.bit-depth-orig]"), "8");
    }
}

TEST_F(ScannerTest, SimulatedFeederStatusesMidJobKeepEarlierPages) {
    std::string pages = MakePages(tmp_, 3);
    // The step names the page at which the fault strikes, so the number of kept pages is one less:
    // "read:2" keeps one page, "start:3" keeps two. Most failures carry SANE's own status number
    // in SANE's domain; a cancellation is turned into an error of another domain. Running out of
    // paper is no failure: it ends with status 4, where the others end with 2, and leaves no
    // error.
    struct Case {
        const char* what;
        const char* step;
        int endStatus;
        size_t pages;
        bool ok;
        const char* domain;
        CFIndex code;
    } cases[] = {
        {"SANE_STATUS_JAMMED", "read:2", 2, 1, false, "org.sane-project.status", 6},
        {"SANE_STATUS_COVER_OPEN", "read:2", 2, 1, false, "org.sane-project.status", 8},
        {"SANE_STATUS_IO_ERROR", "read:2", 2, 1, false, "org.sane-project.status", 9},
        {"SANE_STATUS_NO_MEM", "read:3", 2, 2, false, "org.sane-project.status", 10},
        {"SANE_STATUS_ACCESS_DENIED", "start:2", 2, 1, false, "org.sane-project.status", 11},
        {"SANE_STATUS_DEVICE_BUSY", "start:2", 2, 1, false, "org.sane-project.status", 3},
        {"SANE_STATUS_INVAL", "read:2", 2, 1, false, "org.sane-project.status", 4},
        {"SANE_STATUS_UNSUPPORTED", "read:2", 2, 1, false, "org.sane-project.status", 1},
        {"SANE_STATUS_CANCELLED", "read:2", 2, 1, false, "com.qv.imagecapture", -9924},
        {"SANE_STATUS_NO_DOCS", "start:3", 4, 2, true, "", 0}, // the paper ran out: a normal end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSim("model QVSim Simplex\nflatbed 0\npages " + pages + "\nfault " + c.step + " " + c.what +
                 "\n");
        ICScannerDevice* device = Device("qvsim:0");
        ASSERT_NE(device, nullptr);
        SCMICScanOperation* op = NSAutorelease(SCMICScanOperation::alloc());
        Recorder* rec = NSAutorelease(Recorder::alloc());
        op->setScannerDevice(Record(device));
        op->setCurrentPreset(Preset(SCMScanSourceADF, SCMScanModeGrayscale, 75));
        Job job = RunScan(op, rec);
        EXPECT_EQ(job.ok, c.ok);
        // For the row that ends normally, the empty domain and the code 0 are the defaults RunScan
        // leaves when there is no error.
        EXPECT_EQ(job.domain, c.domain);
        EXPECT_EQ(job.code, c.code);
        ASSERT_EQ(rec->ends.size(), 1u);
        EXPECT_EQ(rec->ends[0], std::make_pair(c.endStatus, static_cast<int>(c.pages)));
        ASSERT_EQ(rec->pages.size(), c.pages);
        for (size_t k = 0; k < rec->pages.size(); ++k) {
            // Each kept page is the fixture page it came from.
            std::string mean = Identify(rec->pages[k], "%[fx:int(mean*255+0.5)]");
            // The index starts at 0 and the fixture pages at 1, so index 0 must have mean 20 and
            // index 1 mean 40. This catches pages that are swapped, or overwritten by the page
            // that failed.
            EXPECT_EQ(mean, std::to_string(20 * (k + 1)));
        }
    }
}

TEST_F(ScannerTest, EmptySimulatedFeederAndAutomaticSource) {
    std::string pages = MakePages(tmp_, 2);
    // Both cases find the feeder empty. Choosing it explicitly is an error that comes before any
    // end-of-scan message, so the list of ends is empty. The automatic source falls back to the
    // glass, which gives one page and the end status 3.
    struct Case {
        const char* name;
        int source;
        bool ok;
        CFIndex code;
        std::vector<std::pair<int, int>> ends;
        size_t pages;
    } cases[] = {
        {"feeder chosen", SCMScanSourceADF, false, 1011, {}, 0},
        {"automatic: the glass", SCMScanSourceAutomatic, true, 0, {{3, 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The closing comment line is the only thing in the configuration that differs between the
        // two cases, so the file's contents change from one to the next.
        WriteSim(std::string("model QVSim Both\nloaded 0\npages ") + pages + "\n# " + c.name + "\n");
        ICScannerDevice* device = Device("qvsim:0");
        ASSERT_NE(device, nullptr);
        SCMICScanOperation* op = NSAutorelease(SCMICScanOperation::alloc());
        Recorder* rec = NSAutorelease(Recorder::alloc());
        op->setScannerDevice(Record(device));
        op->setCurrentPreset(Preset(c.source, SCMScanModeStandardColor, 150));
        Job job = RunScan(op, rec);
        EXPECT_EQ(job.ok, c.ok);
        EXPECT_EQ(job.code, c.code);
        EXPECT_EQ(rec->ends, c.ends);
        EXPECT_EQ(rec->pages.size(), c.pages);
    }
}

TEST_F(ScannerTest, RemovalMidJobEndsItWithinItsLimit) {
    std::string pages = MakePages(tmp_, 3);
    setWaitLimit(5);
    WriteSim("model QVSim Simplex\nflatbed 0\npages " + pages + "\nfault read:2 removal\n");
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    SCMICScanOperation* op = NSAutorelease(SCMICScanOperation::alloc());
    Recorder* rec = NSAutorelease(Recorder::alloc());
    op->setScannerDevice(Record(device));
    op->setCurrentPreset(Preset(SCMScanSourceADF, SCMScanModeGrayscale, 75));
    Job job = RunScan(op, rec, 30);
    EXPECT_FALSE(job.ok);
    // Shorter than the wait limit set above, so it is the removal that ended the job and not a
    // wait running out. The 30 seconds given to RunScan are only the test's own bound. The page
    // finished before the removal is kept.
    EXPECT_LT(job.seconds, 5.0);
    EXPECT_EQ(rec->pages.size(), 1u);
    EXPECT_TRUE(device->isRemoved());
}

TEST_F(ScannerTest, AnUnansweredWaitEndsAtItsLimit) {
    // The device never comes back from its open: nothing answers, and nothing removes it.
    std::string pages = MakePages(tmp_, 1);
    setWaitLimit(1);
    WriteSim("model QVSim Simplex\nflatbed 0\npages " + pages + "\n");
    ICScannerDevice* device = Device("qvsim:0");
    ASSERT_NE(device, nullptr);
    std::mutex gate;
    // Locked before the worker gets its task, so the worker stops at the gate and the device's
    // open, queued behind it, cannot run. Between here and the unlock nothing may return early, or
    // the worker would stay blocked on a mutex that is going away; that is why the checks come
    // after the unlock.
    gate.lock();
    ICScannerRunOnWorker([&] { std::lock_guard<std::mutex> g(gate); }); // holds the worker
    SCMICScanOperation* op = NSAutorelease(SCMICScanOperation::alloc());
    Recorder* rec = NSAutorelease(Recorder::alloc());
    op->setScannerDevice(Record(device));
    op->setCurrentPreset(Preset(SCMScanSourceADF, SCMScanModeGrayscale, 75));
    Job job = RunScan(op, rec, 30);
    gate.unlock();
    EXPECT_FALSE(job.ok);
    EXPECT_EQ(job.code, ICReturnCommunicationTimedOut);
    // The wait limit is one second, and the bound leaves room for a slow machine. The worker is
    // held all this time, so the job has to end without any answer from it.
    EXPECT_LT(job.seconds, 4.0);
    // The condition never holds, so this serves the run loop for the full half second.
    PumpUntil([] { return false; }, 0.5); // let the worker's late answers go
}

// ---- pixels against scanimage ----

struct PixelCase {
    // Goes both into the model file for our scan and to scanimage's test-picture option, so the
    // two programs scan the same image.
    const char* picture;
    int mode;         // preset scan mode
    const char* sane; // scanimage's mode
    // Used three times: as scanimage's option, as the depth both files must have in their headers,
    // and as the depth of the raw pixels that are compared.
    int depth;
    const char* raw; // ImageMagick's raw form
};

// Joins the scanner fixture with the parameter, so each case also gets its own private home and
// temporary folder.
class ScannerPixelTest : public ScannerTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(ScannerPixelTest, PageEqualsScanimage) {
    const PixelCase& c = GetParam();
    // Replaces the plain picture that SetUp has just written, so it has to come before the scan.
    WriteModels(c.picture);
    ICScannerDevice* device = Device("test:0");
    ASSERT_NE(device, nullptr);
    SCMICScanOperation* op = NSAutorelease(SCMICScanOperation::alloc());
    Recorder* rec = NSAutorelease(Recorder::alloc());
    op->setScannerDevice(Record(device));
    op->setCurrentPreset(Preset(SCMScanSourceGlass, c.mode, 75));
    Job job = RunScan(op, rec);
    ASSERT_TRUE(job.ok) << job.domain << " " << job.code;
    ASSERT_EQ(rec->pages.size(), 1u);
    // A page from the glass ends the job with status 3; a feeder that has run out gives 4.
    ASSERT_EQ(rec->ends, (std::vector<std::pair<int, int>>{{3, 1}}));
    std::string ours = rec->pages[0];
    if (const char* keep = std::getenv("QV_TEST_KEEP_PAGES")) { // to look at a page
        qvtest::Run({"cp", ours, std::string(keep) + "/" + std::to_string(c.mode) + ".png"}, nullptr);
    }
    std::string theirs = tmp_ + "/scanimage.png";
    // The options repeat what the preset asks of our scan. The preset sets no crop, so scanimage
    // is given 200 by 200 millimetres from the corner; the comparison of width and height below
    // shows whether both covered the same area.
    ASSERT_EQ(qvtest::Run({"scanimage",    "-d",      "test:0",
                           "--source",     "Flatbed", "--mode",
                           c.sane,         "--depth", std::to_string(c.depth),
                           "--resolution", "75",      "--test-picture",
                           c.picture,      "-l",      "0",
                           "-t",           "0",       "-x",
                           "200",          "-y",      "200",
                           "--format=png", "-o",      theirs},
                          nullptr),
              0);
    EXPECT_EQ(Identify(ours, "%w %h"), Identify(theirs, "%w %h"));
    // Read from the file's header, because ImageMagick converts pixels to whatever depth it is
    // asked for: a page stored with too few bits could otherwise go unnoticed.
    EXPECT_EQ(Identify(ours, "%[png:IHDR.bit-depth-orig]"), std::to_string(c.depth));
    EXPECT_EQ(Identify(theirs, "%[png:IHDR.bit-depth-orig]"), std::to_string(c.depth));
    EXPECT_EQ(Identify(ours, "%[fx:int(resolution.x+0.5)] %[fx:int(resolution.y+0.5)]"), "75 75");
    std::string a, b;
    // The pixels are compared in raw form, as two PNG files of the same image may differ in
    // compression and in their other chunks.
    qvtest::Run({"convert", ours, "-depth", std::to_string(c.depth), std::string(c.raw) + ":-"}, &a);
    qvtest::Run({"convert", theirs, "-depth", std::to_string(c.depth), std::string(c.raw) + ":-"}, &b);
    // If both conversions failed, two empty outputs would be equal, so one of them is checked
    // first.
    ASSERT_FALSE(a.empty());
    // Compared as a truth value, so that a difference prints the short message and not the raw
    // bytes of both pages.
    EXPECT_TRUE(a == b) << "the pixels differ";
}

INSTANTIATE_TEST_SUITE_P(
    TestPictures, ScannerPixelTest,
    ::testing::Values(PixelCase{"Color pattern", SCMScanModeStandardColor, "Color", 8, "rgb"},
                      PixelCase{"Color pattern", SCMScanModeOptimumColor, "Color", 16, "rgb"},
                      PixelCase{"Grid", SCMScanModeGrayscale, "Gray", 8, "gray"},
                      PixelCase{"Grid", SCMScanModeBlackAndWhite, "Gray", 1, "gray"}),
    [](const ::testing::TestParamInfo<PixelCase>& info) {
        // GoogleTest needs unique names made of letters, digits and underscores. The depth
        // separates cases that share picture and mode: "Color pattern" gives Color_pattern_Color8
        // and Color_pattern_Color16.
        std::string name =
            std::string(info.param.picture) + "_" + info.param.sane + std::to_string(info.param.depth);
        for (char& ch : name) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can have.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// ---- assisted two-sided scans ----

bool Continue(void*) {
    // The two answers to the prompt that an assisted job gives between its passes: true goes on
    // with the backs, false ends with the fronts. Neither uses the context pointer, for which the
    // test passes null.
    return true;
}
bool Stop(void*) {
    return false;
}

TEST_F(ScannerTest, AssistedTwoSidedScanOnTheSimulatedFeeder) {
    std::string pages = MakePages(tmp_, 3);
    // The simulated feeder is one-sided, so the stack is fed twice, with the prompt between. EXIF
    // orientation 3 is a half turn from 1, and 6 a half turn from 8, so in both "continue" rows
    // the backs stand upside down to the fronts. A job that is stopped sends the same two end
    // messages, but it delivers three pages instead of six and its status stays at 5.
    struct Case {
        const char* name;
        SCMICScanOperation::DuplexPrompt prompt;
        int binding;
        int orientation;
        std::vector<std::pair<int, int>> ends;
        std::vector<std::string> orientations;
    } cases[] = {
        {"top-bound portrait, continue", Continue, 2, 0, {{5, 3}, {6, 3}}, {"1", "1", "1", "3", "3", "3"}},
        {"side-bound landscape, continue", Continue, 1, 1, {{5, 3}, {6, 3}}, {"8", "8", "8", "6", "6", "6"}},
        {"top-bound portrait, stop", Stop, 2, 0, {{5, 3}, {6, 3}}, {"1", "1", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refill setting lets the same three pages be fed again for the second pass.
        WriteSim(std::string("model QVSim Simplex\nflatbed 0\nrefill 1\npages ") + pages + "\n# " + c.name +
                 "\n");
        ICScannerDevice* device = Device("qvsim:0");
        ASSERT_NE(device, nullptr);
        SCMICScanOperation* op = NSAutorelease(SCMICScanOperation::alloc());
        Recorder* rec = NSAutorelease(Recorder::alloc());
        op->setScannerDevice(Record(device));
        SCMPreset* preset = Preset(SCMScanSourceADF, SCMScanModeGrayscale, 75);
        preset->setAdfPaperBinding(c.binding);
        preset->setOrientation(c.orientation);
        op->setCurrentPreset(preset);
        op->setDuplexPrompt(c.prompt, nullptr);
        Job job = RunScan(op, rec);
        EXPECT_TRUE(job.ok);
        EXPECT_EQ(rec->ends, c.ends);
        std::vector<std::string> orientations;
        for (const std::string& p : rec->pages) {
            orientations.push_back(ExifOrientation(p));
        }
        EXPECT_EQ(orientations, c.orientations);
        EXPECT_EQ(op->scanJobStatus(), c.prompt == Continue ? 6 : 5);
    }
}

// ---- the job's choices ----

TEST(ScanJobChoices, DocumentTypesPixelTypesAndDepths) {
    // Crop sizes are text, width before height. The match need not be exact: {8.2, 10} gives the
    // same type as {8, 10}, and {5.5, 8.5} the same as {5, 7}. An empty size and a null one both
    // fall back to the type that {8.5, 14} has.
    struct Doc {
        CFStringRef crop;
        SInt32 type;
    } docs[] = {
        {CFSTR("{4, 6}"), 62},    {CFSTR("{5, 7}"), 63},   {CFSTR("{5.5, 8.5}"), 63},
        {CFSTR("{5.8, 8.3}"), 5}, {CFSTR("{6, 8}"), 64},   {CFSTR("{8, 10}"), 65},
        {CFSTR("{8.2, 10}"), 65}, {CFSTR("{8.5, 11}"), 3}, {CFSTR("{8.3, 11.7}"), 1},
        {CFSTR("{8.5, 14}"), 4},  {CFSTR("{0, 0}"), 4},    {nullptr, 4},
    };
    for (const Doc& d : docs) {
        EXPECT_EQ(SCMICScanOperation::documentTypeForCropSize(d.crop), d.type) << UTF8(d.crop);
    }
    // Each row runs two steps, and the second takes the type chosen by the first, so a fallback
    // carries through. Mode 3 with depths {8, 16} has no 1-bit depth and becomes type 2, and for
    // that type and mode the depth is 8. The depths are given in ascending order in each row.
    struct Mode {
        SInt32 mode;
        std::vector<UInt32> depths;
        SInt32 type;
        UInt32 depth;
    } modes[] = {
        {1, {1, 8}, 0, 1},     // optimum colour without 16 bits, smallest depth 1: black and white
        {1, {8, 16}, 2, 16},   // optimum colour: 16-bit colour
        {2, {8, 16}, 1, 8},    // grey: 8-bit grey
        {4, {8, 16}, 1, 16},   // optimum grey
        {0, {1, 8, 16}, 2, 8}, // standard colour
        {3, {1, 8, 16}, 0, 1}, // black and white
        {3, {8, 16}, 2, 8},    // no 1-bit depth: colour from the smallest depth
        {4, {8}, 2, 8},        // no 16-bit depth for optimum grey: colour
    };
    for (const Mode& m : modes) {
        SInt32 type = SCMICScanOperation::pixelDataTypeFor(m.mode, m.depths);
        EXPECT_EQ(type, m.type) << m.mode;
        EXPECT_EQ(SCMICScanOperation::bitDepthFor(type, m.mode, m.depths), m.depth) << m.mode;
    }
}

TEST_F(ScannerTest, CapabilitiesCacheKeepsOtherKeys) {
    // Puts a key of another owner into the store first; saving the capabilities afterwards must
    // change its own key and leave this one alone.
    SCMPreferenceStore::update([](CFMutableDictionaryRef prefs) {
        CFDictionarySetValue(prefs, CFSTR("Foreign"), CFSTR("kept"));
        return true;
    });
    SCPresetDefaults* defaults = NSAutorelease(SCPresetDefaults::alloc());
    const void* keys[] = {CFSTR("usb://QV/Scanner?serial=1")};
    const void* values[] = {CFSTR("caps")};
    // The dictionary comes from a Create function, so adopt takes over that reference instead of
    // adding one.
    NSRef<CFDictionaryRef> form = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    ASSERT_TRUE(defaults->setDefaultProperties(form.get()));
    EXPECT_TRUE(CFEqual(defaults->defaultProperties(), form.get()));
    // Looks at the file itself, so the result does not depend on anything the defaults object
    // keeps in memory. An empty answer means that both expressions held.
    EXPECT_EQ(PlistCheck(UTF8(SCMPreferenceStore::path()),
                         {"d['Foreign'] == 'kept'",
                          "d['ScanDeviceCapabilities'] == {'usb://QV/Scanner?serial=1': 'caps'}"}),
              "");
}

// ---- discovery ----

// A network scanner that no SANE backend lists.
class FakeNetworkScanner : public ICScannerDevice {
    QV_OBJECT_CLASS(FakeNetworkScanner)
public:
    static FakeNetworkScanner* make(const char* name, const char* bonjour, const char* ip) {
        FakeNetworkScanner* d = NSAutorelease(FakeNetworkScanner::alloc());
        d->name_ = Str(name);
        // A null argument leaves the field null, and bonjourServiceType then answers null as well.
        // Such a scanner can be matched by its address but not by a service name.
        if (bonjour != nullptr) {
            d->bonjour_ = Str(bonjour);
        }
        if (ip != nullptr) {
            d->ip_ = Str(ip);
        }
        return d;
    }
    CFStringRef transportType() const override { return ICTransportTypeTCPIP; }
    CFStringRef name() const override { return name_; }
    CFStringRef bonjourServiceName() const override { return bonjour_; }
    CFStringRef bonjourServiceType() const override { return bonjour_ ? CFSTR("_scanner._tcp.") : nullptr; }
    CFStringRef ipAddress() const override { return ip_; }

private:
    NSRef<CFStringRef> name_, bonjour_, ip_;
};

const NSClass& FakeNetworkScanner::classObject() {
    static const NSClass c = NSClass::make<FakeNetworkScanner, ICScannerDevice>("FakeNetworkScanner");
    return c;
}

// Runs discovery for the URI (and model name); the name of the device found ("" for none, "-" when
// not told), and its persistent id (the SANE device name) when asked.
std::string Discover(const char* uri, CFAbsoluteTime* virtualSeconds = nullptr, std::string* idOut = nullptr,
                     const char* modelName = nullptr) {
    QVDeviceDiscoveryOperation* op = NSAutorelease(QVDeviceDiscoveryOperation::alloc());
    Recorder* rec = NSAutorelease(Recorder::alloc());
    SCScanDevice* record = NSAutorelease(SCScanDevice::alloc()->init());
    record->setUri(uri ? Str(uri) : nullptr);
    record->setModelName(modelName ? Str(modelName) : nullptr);
    op->setDevice(record);
    op->setDelegate(NSId(rec));
    // Taken from the current clock, which may be virtual, while the deadline below uses real time:
    // a virtual clock that stands still cannot keep the loop from ending.
    CFAbsoluteTime start = QVClock::current().now();
    op->executeOperation();
    // One pass at a time: a timed run would move a virtual clock.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!rec->ended && std::chrono::steady_clock::now() < until) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        // The run loop is polled without waiting, so this short real sleep keeps the loop from
        // using a whole processor and lets other threads work.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(rec->ended.load());
    if (virtualSeconds != nullptr) {
        *virtualSeconds = QVClock::current().now() - start;
    }
    // Finding nothing is not a failure of the operation: its result must be good even when the
    // device told to the delegate is null.
    EXPECT_TRUE(op->executionResult(nullptr));
    // No row of the name and address test expects "-", so an operation that ends without telling
    // its delegate fails there, even where no device should be found.
    if (!rec->foundCalled) {
        return "-";
    }
    if (idOut != nullptr) {
        CFStringRef id = rec->found.get() ? rec->found->persistentIDString() : nullptr;
        *idOut = id != nullptr ? UTF8(id) : "";
    }
    return rec->found.get() ? UTF8(rec->found->name()) : "";
}

TEST_F(ScannerTest, DiscoveryMatchesExactlyByNameAndByAddress) {
    ICDeviceBrowser* b = ICDeviceBrowser::shared();
    b->start();
    // The first poll has to be over, because discovery waits for a browser that is still fetching;
    // the twelve-second test below shows that wait.
    PumpUntil([&] { return !b->isFetchingDevices(); }, 30);
    b->addExtraDevice(FakeNetworkScanner::make("Scanner One", "QV Scan One", "192.168.7.10"));
    b->addExtraDevice(FakeNetworkScanner::make("Scanner Two", "QV Scan Two", "192.168.7.20"));
    // Has no Bonjour name, so only its address can find it. The address that must match nothing is
    // the beginning of two listed ones, so a comparison by prefix would wrongly find a scanner
    // there.
    b->addExtraDevice(FakeNetworkScanner::make("Scanner Three", nullptr, "192.168.7.21"));
    struct Case {
        const char* uri;
        const char* found;
    } cases[] = {
        {"dnssd://QV%20Scan%20One._scanner._tcp.local./?bidi", "Scanner One"},   // exact
        {"DNSSD://qv%20scan%20one._SCANNER._tcp.local./?bidi", "Scanner One"},   // exact, any letter case
        {"dnssd://QV%20Scan%20Two._pdl-datastream._tcp.local./", "Scanner Two"}, // the Bonjour name
        {"dnssd://qv scan two._ipp._tcp.local./", "Scanner Two"},
        {"ipp://192.168.7.21/ipp/print", "Scanner Three"}, // the address
        {"socket://192.168.7.20", "Scanner Two"},
        {"ipp://192.168.7.2/ipp/print", ""}, // addresses compare whole
        {"usb://QV/Nothing?serial=1", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri ? c.uri : "(no URI)");
        EXPECT_EQ(Discover(c.uri), c.found);
    }
    // The browser is shared by the whole process, so scanners left in its list would turn up in
    // later tests.
    b->removeExtraDevices();
}

// SANE's own devices (neither USB nor on the network) are found again by their SANE device name in
// the URI the scanner pop-up gives them; a record stored before they had one, by its model name.
TEST_F(ScannerTest, DiscoveryFindsASANEDeviceByItsDeviceName) {
    ICDeviceBrowser* b = ICDeviceBrowser::shared();
    b->start();
    PumpUntil([&] { return !b->isFetchingDevices(); }, 30);
    ICScannerDevice* second = Device("test:1");
    ASSERT_NE(second, nullptr);
    // The colon of the SANE name is escaped as %3A, so that the name stands in the URI's host part
    // without being read as a port separator.
    EXPECT_EQ(UTF8(ICDeviceQVExtensions::uri(second)), "sane://test%3A1");
    EXPECT_EQ(UTF8(ICDeviceQVExtensions::deviceName(second)), UTF8(second->name())) << "a name to show";
    EXPECT_EQ(UTF8(ICDeviceQVExtensions::displayInfoForConnectionType(second)), "test:1");
    // Used below as a stored model name without a URI. It is taken from test:1, yet the answer has
    // to be test:0, because the first device of that model wins.
    std::string model = UTF8(second->name());
    struct Case {
        const char* uri;
        const char* model;
        const char* id; // "" none
    } cases[] = {
        {"sane://test%3A1", nullptr, "test:1"},
        {"sane://test%3A0", nullptr, "test:0"},
        {"SANE://TEST%3a1", nullptr, "test:1"}, // letter case and escapes as the platform compares them
        {"sane://test%3A9", nullptr, ""},       // another device's name
        {nullptr, model.c_str(), "test:0"},    // no URI: the first of that model
        {nullptr, "QV Nothing Like It", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri ? c.uri : "(no URI)") + " " + (c.model ? c.model : ""));
        std::string id;
        // The returned name is ignored: the persistent id is what tells test:0 from test:1 when
        // both are the same model.
        Discover(c.uri, nullptr, &id, c.model);
        EXPECT_EQ(id, c.id);
    }
}

TEST_F(ScannerTest, DiscoveryWaitsTwelveSecondsForAFetchingBrowser) {
    ICDeviceBrowser* b = ICDeviceBrowser::shared();
    b->start();
    PumpUntil([&] { return !b->isFetchingDevices(); }, 30);
    b->addExtraDevice(FakeNetworkScanner::make("Scanner Three", nullptr, "192.168.7.21"));
    // The browser now says that it is fetching until it is released, so discovery has to use up
    // its whole wait, although the scanner is in the list from the start.
    b->holdFetching(true);
    // Begins after the browser has settled, because the wait above uses timed runs of the run
    // loop, which would move a virtual clock.
    QVScopedVirtualClock clock(800000000.0);
    CFAbsoluteTime waited = 0;
    auto real = std::chrono::steady_clock::now();
    EXPECT_EQ(Discover("ipp://192.168.7.21/ipp/print", &waited), "Scanner Three"); // the list as it is
    // Can be compared exactly: whole seconds of this size are exact in a double, and Discover does
    // not move the clock itself. The real time checked next shows that the twelve seconds were
    // virtual.
    EXPECT_EQ(waited, 12.0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - real).count(), 5.0);
    // Undone for the same reason as the extra devices: later tests use this browser and would
    // otherwise wait for it.
    b->holdFetching(false);
    b->removeExtraDevices();
}

// An operation's thread posts its messages; they reach whoever is the delegate when the main thread
// gets to them. The delegate's owner clears it on the main thread before letting it go, so a
// message posted before that must not reach it afterwards.
TEST(OperationMessages, ReachTheDelegateOfTheMomentOnTheMainThread) {
    NSAutoreleasePool pool;
    enum class Then { Keep, Clear, Swap };
    for (Then then : {Then::Keep, Then::Clear, Then::Swap}) {
        SCOPED_TRACE(static_cast<int>(then));
        QVDeviceDiscoveryOperation* op = NSAutorelease(QVDeviceDiscoveryOperation::alloc());
        // Not autoreleased, as the test plays the delegate's owner and gives up this reference by
        // hand at the end of the round.
        Recorder* first = Recorder::alloc();
        Recorder* second = NSAutorelease(Recorder::alloc());
        SCScanDevice* record = NSAutorelease(SCScanDevice::alloc()->init());
        op->setDelegate(NSId(first));
        // Joined before the delegate changes, so both messages are already queued at that moment.
        // The main thread has not served its run loop yet, so neither has been delivered.
        std::thread([&] {
            qv::scm::SendOnMain(op, QV_SEL("didEndOperation:"), NSId(op));
            qv::scm::SendOnMain2(op, QV_SEL("didFindDevice:forScanDevice:"), nullptr, NSId(record));
        }).join();
        EXPECT_FALSE(first->ended.load()); // nothing is delivered off the main thread
        if (then == Then::Clear) {
            op->setDelegate(nullptr);
        } else if (then == Then::Swap) {
            op->setDelegate(NSId(second));
        }
        bool drained = false;
        // Queued behind the two messages without waiting for it to run. Once it has run, they have
        // had their turn, so a recorder that is still untouched was really passed over and is not
        // just early.
        NSThread::performOnMainThread([&] { drained = true; }, false); // after the two messages
        ASSERT_TRUE(PumpUntil([&] { return drained; }, 10));
        // Null when the delegate was cleared. Neither recorder equals null, so the loop then
        // requires both to be untouched.
        Recorder* reached = then == Then::Keep ? first : then == Then::Swap ? second : nullptr;
        for (Recorder* r : {first, second}) {
            EXPECT_EQ(r->ended.load(), r == reached);
            EXPECT_EQ(r->foundCalled.load(), r == reached);
            EXPECT_FALSE(r->offMain.load());
        }
        first->release();
    }
}

// ---- the default device ----

std::string Ppd(const std::string& dir, const std::string& name, const std::string& nickName) {
    // The nickname is the only part that varies; the defaults host prints it as the queue's model.
    // The path is returned so that the call can stand directly among lpadmin's arguments. The
    // nickname goes between quotes unescaped, so it must hold no quote itself.
    std::string path = dir + "/" + name + ".ppd";
    WriteFile(
        path,
        "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n*PCFileName: \"QVTEST.PPD\"\n*Manufacturer: \"QV\"\n"
        "*Product: \"(Test)\"\n*ModelName: \"Test\"\n*ShortNickName: \"Test\"\n*NickName: \"" +
            nickName +
            "\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
            "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
            "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n*OpenUI *PageSize: PickOne\n"
            "*DefaultPageSize: Letter\n*PageSize Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
            "*CloseUI: *PageSize\n*DefaultImageableArea: Letter\n*ImageableArea Letter: \"0 0 612 792\"\n"
            "*DefaultPaperDimension: Letter\n*PaperDimension Letter: \"612 792\"\n");
    return path;
}

void WriteModelList(const char* module, const std::string& devices) {
    // The devices are given as finished XML, a key and a dictionary for each. Writing the same
    // module again replaces its list.
    std::string dir =
        std::string(QV_ROOT_PREFIX) + "/Library/Image Capture/Devices/" + module + "/Contents/Resources";
    qvtest::Run({"mkdir", "-p", dir}, nullptr);
    WriteFile(dir + "/DeviceInfo.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>devices</key><dict>" +
                  devices + "</dict></dict></plist>\n");
}

// Starts a separate program, so each answer comes from what is on disk and in the print queues,
// not from state this process holds. Extra arguments go behind the program's name, and the exit
// status must be 0.
std::string Host(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {QV_DEFAULTS_HOST};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string out;
    EXPECT_EQ(qvtest::Run(argv, &out), 0);
    return out;
}

TEST_F(ScannerTest, DefaultDeviceFromHandOverStoredDefaultAndPrintQueues) {
    std::string cups = home_.root() + "/cups";
    // Through a shell whose output is a file: the scheduler must not hold a pipe of ours.
    std::string line = std::string("bash '") + QV_PRIVATE_CUPSD + "' start '" + cups + "' > '" +
                       home_.root() + "/cupsd.txt'";
    ASSERT_EQ(std::system(line.c_str()), 0);
    std::ifstream in(home_.root() + "/cupsd.txt");
    std::string started((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stops the scheduler when the test is left, also by a failed assertion. It keeps its own copy
    // of the folder's name. Inside this test the type hides the function of the same name.
    struct Stop {
        std::string dir;
        ~Stop() { qvtest::Run({"bash", QV_PRIVATE_CUPSD, "stop", dir}, nullptr); }
    } stop{cups};
    // The start script prints a word, a space and the socket. The text after the first space is
    // kept and its trailing newline removed, as it would otherwise become part of the server's
    // name.
    std::string sock = started.substr(started.find(' ') + 1);
    sock.erase(sock.find_last_not_of("\n") + 1);
    // From here on lpadmin and the host program talk to the private scheduler, so the machine's
    // own queues are neither read nor changed.
    setenv("CUPS_SERVER", sock.c_str(), 1);
    // The newer module's list, and the older one's, whose entry "a" replaces the newer "a".
    WriteModelList("QV Scanner 3.app",
                   "<key>a</key><dict><key>modelName</key><string>QV PageScan 10</string></dict>"
                   "<key>b</key><dict><key>modelName</key><string>QV ScanJet 3000</string></dict>");
    WriteModelList("QVScanner.app",
                   "<key>a</key><dict><key>modelName</key><string>QV OfficeScan 7</string></dict>");
    auto queue = [&](const std::string& name, const std::string& uri, const std::string& nick) {
        // An assertion in a lambda leaves only the lambda. If a queue cannot be made, the failure
        // is recorded and the case still goes on to compare the host's answer.
        ASSERT_EQ(qvtest::Run({"lpadmin", "-p", name, "-E", "-v", uri, "-P", Ppd(home_.root(), name, nick)},
                              nullptr),
                  0);
    };
    auto makeDefault = [&](const std::string& name) {
        ASSERT_EQ(qvtest::Run({"lpadmin", "-d", name}, nullptr), 0);
    };
    auto remove = [&](const std::string& name) { qvtest::Run({"lpadmin", "-x", name}, nullptr); };
    std::string handOver = UTF8(SCDeviceDefaults::handOverFilePath());

    // A hand-over entry for this host, without a device name; another host's entry goes with the file.
    SCScanDevice* stored = NSAutorelease(SCScanDevice::alloc()->init());
    stored->setDeviceName(CFSTR("Stored"));
    stored->setModelName(CFSTR("QV ScanJet 3000"));
    stored->setUri(CFSTR("usb://QV/ScanJet%203000?serial=7"));
    SCDeviceDefaults* defaults = NSAutorelease(SCDeviceDefaults::alloc());
    // Stored before the hand-over file is written, so the first answer shows that the hand-over
    // goes before a stored default.
    ASSERT_TRUE(defaults->setDefaultDevice(stored));
    // Has no device name, and the host then shows the model in its place, which is why "QV
    // PageScan 10" stands twice in the first answer.
    const std::string entry = "<dict><key>modelName</key><string>QV PageScan 10</string>"
                              "<key>deviceURI</key><string>usb://QV/PageScan?serial=1</string></dict>";
    mkdir(home_.config().c_str(), 0755);
    WriteFile(handOver, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>com.qv.test.defaultshost</key>" +
                            entry + "<key>com.other.host</key>" + entry + "</dict></plist>\n");
    EXPECT_EQ(Host(), "now: QV PageScan 10|QV PageScan 10|usb://QV/PageScan?serial=1|(null)|-1|-\n");
    // The hand-over counts once: the file is gone after it has been used, so the next run of the
    // same host gets the stored default.
    EXPECT_NE(access(handOver.c_str(), F_OK), 0);
    // Then the stored default.
    EXPECT_EQ(Host(), "now: Stored|QV ScanJet 3000|usb://QV/ScanJet%203000?serial=7|(null)|-1|-\n");
    // Entries for other hosts only: the file stays, the stored default answers.
    WriteFile(handOver, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>com.other.host</key>" +
                            entry + "</dict></plist>\n");
    EXPECT_EQ(Host(), "now: Stored|QV ScanJet 3000|usb://QV/ScanJet%203000?serial=7|(null)|-1|-\n");
    EXPECT_EQ(access(handOver.c_str(), F_OK), 0);
    unlink(handOver.c_str());
    // With the hand-over file and the stored default both gone, the print queues are the only
    // source left for the cases below.
    SCMPreferenceStore::update([](CFMutableDictionaryRef prefs) {
        CFDictionaryRemoveValue(prefs, CFSTR("ScanDevice"));
        return true;
    });

    // Print queues.
    struct Case {
        // The rows build on one another: a queue stays until a later row removes it, and so does
        // the default. They must run in this order, and a new row has to allow for the queues left
        // by those before it.
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"a default queue that is no scanner loses to the first that is",
         [&] {
             queue("office", "file:/dev/null", "Other Printer 100");
             // Matches the listed "QV ScanJet 3000" although the letter case differs and
             // "-AirPrint" follows the name. The answer still shows the nickname as the queue has
             // it.
             queue("usbscan", "usb://QV/ScanJet%203000?serial=9", "QV SCANJET 3000-AirPrint");
             makeDefault("office");
         },
         {},
         "now: usbscan|QV SCANJET 3000-AirPrint|usb://QV/ScanJet%203000?serial=9|USB|0|-\n"},
        {"the default queue wins; the older module's list counts",
         [&] {
             // The usbscan queue is still there and would qualify too, so this row shows that the
             // default queue goes first. Its model appears only in the older module's list.
             queue("bonjour", "dnssd://QV%20OfficeScan%207._pdl-datastream._tcp.local./", "QV OfficeScan 7");
             makeDefault("bonjour");
         },
         {},
         "now: bonjour|QV OfficeScan "
         "7|dnssd://QV%20OfficeScan%207._pdl-datastream._tcp.local./|Rendezvous|0|-\n"},
        {"a model only the newer list had under a replaced key no longer qualifies",
         [&] {
             remove("usbscan");
             remove("bonjour");
             // This model stood under key "a" in the newer list, and the older list's "a" has
             // taken its place. With the two earlier scanner queues removed, nothing qualifies.
             queue("pagescan", "usb://QV/PageScan?serial=3", "QV PageScan 10");
         },
         {},
         "now: nil\n"},
        {"an empty model text matches nothing",
         [&] {
             remove("pagescan");
             // Without the suffix and the maker's name nothing is left of this nickname. An empty
             // text must not count as contained in a listed model.
             queue("empty", "usb://QV/Empty?serial=4", "QV -AirPrint");
         },
         {},
         "now: nil\n"},
        {"a queue reached by address is looked up among the live devices",
         [&] {
             // An address alone does not say which scanner it is, so the first answer is nil and
             // the queue follows in a second line, with the live device's name in the last field.
             // The last row keeps this queue and gives the live scanner another address, so that
             // second line never comes.
             remove("empty");
             queue("netscan", "ipp://192.168.7.21/ipp/print", "QV ScanJet 3000");
             makeDefault("netscan");
         },
         {"--network-scanner", "Net Scanner", "192.168.7.21", "20"},
         "now: nil\nlater: netscan|QV ScanJet 3000|ipp://192.168.7.21/ipp/print||0|Net Scanner\n"},
        {"and answers nothing when no live device has its address",
         [] {},
         {"--network-scanner", "Net Scanner", "192.168.7.22", "2"},
         "now: nil\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs right before the host program, so the program sees the queues just as this row
        // leaves them.
        c.setUp();
        EXPECT_EQ(Host(c.args), c.expected);
    }
}

} // namespace

// One SANE configuration folder for the process: libsane reads it once.
class SaneEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A writable array and not a literal, because mkdtemp puts the final name into it in
        // place.
        char tmpl[] = "/tmp/capturekit-sane-XXXXXX";
        gSaneDir = mkdtemp(tmpl);
        // Limits libsane's dll backend to these two backends, so scanners attached to the machine
        // do not appear in the tests.
        WriteFile(gSaneDir + "/dll.conf", "test\nqvsim\n");
        WriteFile(gSaneDir + "/qvsim.conf", "model QVSim Duplex\n");
        // Has to be set before libsane is first used. GoogleTest sets up global environments
        // before the first test, which gives that order.
        setenv("SANE_CONFIG_DIR", gSaneDir.c_str(), 1);
        setenv("QV_SCAN_DEVELOPMENT", "1", 1);
        setenv("QV_SCANNER_MODELS", (gSaneDir + "/models.plist").c_str(), 1);
        WriteModels("Solid black");
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + gSaneDir + "'";
        // Runs after the last test. A folder that cannot be removed is only reported and does not
        // fail the run.
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", gSaneDir.c_str());
        }
    }
};
// Registered while static objects are initialised, which is before RUN_ALL_TESTS can be called
// from main. GoogleTest takes ownership of the environment, so it must not be deleted here; the
// variable exists only to make the call happen.
[[maybe_unused]] static ::testing::Environment* const gSane =
    ::testing::AddGlobalTestEnvironment(new SaneEnvironment);
