// Scan documents, their records and files, the autosave cache and the restore, in a private home
// made before anything runs. The cache file is read back by python's plistlib, not by the code that
// wrote it. Item files are small images the test writes into the private folder, as the capture
// framework does.

#include "autosave_home.h"
#include <scandesk/SCCacheManager.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanRestore.h>

#include <capturekit/SCHostContract.h>

#include <foundation/NSRunLoop.h>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kInterval = 0.05;

// The home, before the cache manager is first used (its timer takes the interval then).
const autosave_home::Home gHome("scandesk-documents", "0.05");
const std::string gRoot = gHome.root;
const bool gUserFolder = mkdir((gRoot + "/user").c_str(), 0700) == 0;
const std::string gCache = gRoot + "/home/.cache/scandesk";
const std::string gItems = gCache + "/Items";

using qv::cf::UTF8;

CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

std::string PathOf(CFURLRef url) {
    char buf[4096] = {0};
    if (url == nullptr ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf)) {
        return "";
    }
    return buf;
}

bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

void WriteImage(const std::string& path, int w, int h, int shade) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(shade, 128, 255 - shade));
    ASSERT_TRUE(cv::imwrite(path, m)) << path;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// The cache file as python reads it: one line per record, "id|imageFilePath path|description|contrast".
std::vector<std::string> FileRecords() {
    std::string out = gRoot + "/records.txt";
    std::string cmd =
        "/usr/bin/python3 -c \"import plistlib,sys,urllib.parse as u\n"
        "for r in plistlib.load(open(sys.argv[1],'rb')):\n"
        " print(r['uniqueIdentifier'] + '|' + u.unquote(u.urlparse(r['imageFilePath']).path) + '|' + "
        "r.get('imageProperties', {}).get('Description', '') + '|' + "
        "str(r['imageProcess'].get('CIColorControls_Contrast', '')))\" " +
        Quote(gCache + "/ScanAttribute") + " > " + Quote(out);
    std::vector<std::string> lines;
    if (std::system(cmd.c_str()) != 0) {
        lines.push_back("(unreadable)");
        return lines;
    }
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string Id(SCScanDocument* d) {
    return UTF8(d->uniqueIdentifier());
}

// The capture framework's page item dictionary for an item cut from a page.
CFDictionaryRef PageItem(const std::string& item, const std::string& page, const std::string& toggle,
                         const std::string& transparent) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, kSCScanImageFilePath, Str(item));
    SInt32 type = 3;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &type);
    CFDictionarySetValue(d, kSCScanType, n);
    CFRelease(n);
    CFMutableDictionaryRef analysis = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(analysis, CFSTR("NumberOfObjects"), n);
    CFDictionarySetValue(d, kSCImageAnalysisData, analysis);
    CFRelease(analysis);
    CFDictionarySetValue(d, kSCImageRemoveBackground, kCFBooleanTrue);
    CFDictionarySetValue(d, kSCOriginalImagePath, Str(page));
    CFDictionarySetValue(d, kSCToggleBackgroundImagePath, Str(toggle));
    CFDictionarySetValue(d, kSCTransparentOriginalImageURL, Str(transparent));
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

class Documents : public ::testing::Test {
protected:
    void SetUp() override {
        factory_ = &SCScanDocumentFactory::defaultScanDocumentFactory();
        cache_ = &SCCacheManager::sharedCacheManager();
        cache_->setRestoreState(true);
        cache_->removeAllItemsFromCacheArray();
        cache_->clearCache();
        std::string cmd = "rm -rf " + Quote(gItems) + "/* " + Quote(gRoot) + "/user/*";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override {
        cache_->removeAllItemsFromCacheArray();
        cache_->clearCache();
    }

    // A page cut into items: page, transparent page, and per item its file and background variant.
    std::vector<SCScanDocument*> ScanPage(const std::string& name, int items) {
        std::string page = gItems + "/" + name + ".png", transparent = gItems + "/" + name + "-t.png";
        WriteImage(page, 60, 40, 10);
        WriteImage(transparent, 60, 40, 20);
        std::vector<SCScanDocument*> documents;
        for (int i = 0; i < items; ++i) {
            std::string item = gItems + "/" + name + "-" + std::to_string(i) + ".png";
            std::string toggle = gItems + "/" + name + "-" + std::to_string(i) + "b.png";
            WriteImage(item, 20 + i, 10, 100 + i);
            WriteImage(toggle, 20 + i, 10, 150 + i);
            CFStringRef path = Str(item);
            CFArrayRef paths =
                CFArrayCreate(nullptr, reinterpret_cast<const void**>(&path), 1, &kCFTypeArrayCallBacks);
            CFArrayRef made =
                factory_->scanDocumentsForFilePaths(paths, PageItem(item, page, toggle, transparent));
            CFRelease(paths);
            EXPECT_EQ(CFArrayGetCount(made), 1);
            documents.push_back(NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(made, 0)));
        }
        return documents;
    }
    SCScanDocument* OpenUserFile(const std::string& path) {
        CFStringRef p = Str(path);
        CFArrayRef paths =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(&p), 1, &kCFTypeArrayCallBacks);
        CFArrayRef made = factory_->scanDocumentsForFilePaths(paths, nullptr);
        CFRelease(paths);
        return CFArrayGetCount(made) == 1 ? NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(made, 0))
                                          : nullptr;
    }
    static CFArrayRef Arranged(const std::vector<SCScanDocument*>& documents) { // caption row first
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayAppendValue(a, kCFNull);
        for (SCScanDocument* d : documents) {
            CFArrayAppendValue(a, d);
        }
        return static_cast<CFArrayRef>(CFAutorelease(a));
    }
    static std::vector<std::string> Files(SCScanDocument* d) {
        return {PathOf(d->imageFileURL()), PathOf(d->toggleBackgroundImageURL()),
                PathOf(d->originalImageURL()), PathOf(d->transparentOriginalImageURL())};
    }

    NSAutoreleasePool pool_;
    SCScanDocumentFactory* factory_ = nullptr;
    SCCacheManager* cache_ = nullptr;
};

TEST_F(Documents, PageItemsTakeTheirPageAndEnterTheCache) {
    auto docs = ScanPage("p", 2);
    ASSERT_EQ(docs.size(), 2u);
    SCScanDocument* d = docs[1];
    EXPECT_EQ(PathOf(d->imageFileURL()), gItems + "/p-1.png");
    EXPECT_EQ(PathOf(d->originalImageURL()), gItems + "/p.png");
    EXPECT_EQ(PathOf(d->toggleBackgroundImageURL()), gItems + "/p-1b.png");
    EXPECT_EQ(PathOf(d->transparentOriginalImageURL()), gItems + "/p-t.png");
    EXPECT_EQ(d->scanType(), 3);
    EXPECT_NE(d->imageAnalysisData(), nullptr);
    EXPECT_EQ(d->imageProcessingAttributes()->removeBackgroundState(), kCFBooleanTrue);
    ASSERT_NE(d->scanImage(), nullptr);
    EXPECT_EQ(d->scanImage()->extent().size.width, 21);
    EXPECT_TRUE(d->isAutoCroppedImage());
    EXPECT_EQ(UTF8(factory_->temporaryDirectoryPath()), gItems);
    struct stat st;
    ASSERT_EQ(stat(gItems.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(gCache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    cache_->drain();
    EXPECT_EQ(FileRecords(), (std::vector<std::string>{Id(docs[0]) + "|" + gItems + "/p-0.png||",
                                                       Id(docs[1]) + "|" + gItems + "/p-1.png||"}));
    // A file that is no image yields nothing and enters nothing.
    std::ofstream(gItems + "/junk.png") << "no image";
    EXPECT_EQ(factory_->scanDocumentForFilePath(Str(gItems + "/junk.png")), nullptr);
    EXPECT_EQ(CFArrayGetCount(cache_->cacheArray()), 2);
}

// A record taken now stays as it was while the item is edited further; the file shows an edit once
// the record is replaced.
TEST_F(Documents, RecordsAreCopiesOfTheItemsSettings) {
    SCScanDocument* d = ScanPage("q", 1)[0];
    SCImageProperties* p = NSAutorelease(SCImageProperties::alloc());
    p->initWithFilePath(d->imageFileURL());
    d->setImageProperties(p);
    p->setDescription(CFSTR("before"));
    SCScanRestore::updateScanDocumentInCache(d);
    cache_->drain();
    p->setDescription(CFSTR("after"));
    float contrast = 30;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat32Type, &contrast);
    d->imageProcessingAttributes()->setContrastValue(n);
    CFRelease(n);
    cache_->saveScanDocument();
    cache_->drain();
    EXPECT_EQ(FileRecords(), (std::vector<std::string>{Id(d) + "|" + gItems + "/q-0.png|before|"}));
    SCScanRestore::updateScanDocumentInCache(d);
    cache_->drain();
    EXPECT_EQ(FileRecords(), (std::vector<std::string>{Id(d) + "|" + gItems + "/q-0.png|after|30.0"}));
}

// The file keeps the list's order: items inserted between others (the backs of a two-sided scan)
// and items dragged elsewhere.
TEST_F(Documents, TheFileFollowsTheListsOrder) {
    auto fronts = ScanPage("f", 2);
    auto backs = ScanPage("b", 2);
    std::vector<SCScanDocument*> list{fronts[0], backs[0], fronts[1], backs[1]};
    SCScanRestore::updateCacheOrder(Arranged(list));
    cache_->drain();
    auto ids = [](const std::vector<SCScanDocument*>& l) {
        std::vector<std::string> out;
        for (SCScanDocument* d : l) {
            out.push_back(Id(d) + "|" + PathOf(d->imageFileURL()) + "||");
        }
        return out;
    };
    EXPECT_EQ(FileRecords(), ids(list));
    std::swap(list[0], list[3]); // dragged
    SCScanRestore::updateCacheOrder(Arranged(list));
    cache_->drain();
    EXPECT_EQ(FileRecords(), ids(list));
    // Deleting two items removes exactly their records.
    CFStringRef gone[] = {list[1]->uniqueIdentifier(), list[3]->uniqueIdentifier()};
    CFArrayRef goneIds =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(gone), 2, &kCFTypeArrayCallBacks);
    cache_->removeItemFromCacheArray(goneIds);
    CFRelease(goneIds);
    cache_->drain();
    EXPECT_EQ(FileRecords(), ids({list[0], list[2]}));
}

// Page files go with the last item cut from them; a user's own file is never deleted, through any
// path; nothing outside the private folder is, even when a path walks out of it or a link in it
// points elsewhere.
TEST_F(Documents, FilesAreDeletedOnlyInThePrivateFolderAndPagesWithTheirLastItem) {
    auto docs = ScanPage("s", 2);
    const std::string page = gItems + "/s.png", transparent = gItems + "/s-t.png";
    EXPECT_TRUE(factory_->removeScanDocument(docs[0]));
    EXPECT_FALSE(Exists(gItems + "/s-0.png"));
    EXPECT_FALSE(Exists(gItems + "/s-0b.png"));
    EXPECT_TRUE(Exists(page)) << "the other item still uses its page";
    EXPECT_TRUE(Exists(transparent));
    EXPECT_TRUE(factory_->removeScanDocument(docs[1]));
    EXPECT_FALSE(Exists(page));
    EXPECT_FALSE(Exists(transparent));
    EXPECT_FALSE(Exists(gItems + "/s-1.png"));

    const std::string user = gRoot + "/user/mine.png";
    WriteImage(user, 30, 20, 70);
    SCScanDocument* mine = OpenUserFile(user);
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(mine->isAutoCroppedImage());
    EXPECT_EQ(mine->scanType(), 0);
    // A user's file beside the private folder, reached through it; a link inside it to a user's file.
    const std::string beside = gCache + "/beside.png";
    WriteImage(beside, 30, 20, 80);
    ASSERT_EQ(symlink(user.c_str(), (gItems + "/link.png").c_str()), 0);
    SCScanDocument* walk = factory_->scanDocumentForFilePath(Str(gItems + "/../beside.png"));
    SCScanDocument* linked = factory_->scanDocumentForFilePath(Str(gItems + "/link.png"));
    ASSERT_NE(walk, nullptr);
    ASSERT_NE(linked, nullptr);
    struct Case {
        const char* what;
        SCScanDocument* document;
    } cases[] = {{"opened file", mine}, {"path out of the folder", walk}, {"link in the folder", linked}};
    for (const Case& c : cases) {
        EXPECT_FALSE(factory_->removeScanDocument(c.document)) << c.what;
    }
    EXPECT_FALSE(factory_->removeScanDocuments(Arranged({mine, walk, linked})));
    EXPECT_TRUE(Exists(user));
    EXPECT_TRUE(Exists(beside));
    EXPECT_TRUE(Exists(gItems + "/link.png"));
    // A private folder opened to others is not trusted: nothing in it is deleted.
    SCScanDocument* item = ScanPage("o", 1)[0];
    chmod(gItems.c_str(), 0755);
    EXPECT_FALSE(factory_->removeScanDocument(item));
    EXPECT_TRUE(Exists(gItems + "/o-0.png"));
    chmod(gItems.c_str(), 0700);
    // Only the caption row: nothing to delete.
    EXPECT_FALSE(factory_->removeScanDocuments(Arranged({})));
}

TEST_F(Documents, ClearingTheListDeletesEveryFileOfItsItems) {
    auto a = ScanPage("c", 2);
    auto b = ScanPage("d", 1);
    std::vector<SCScanDocument*> all{a[0], a[1], b[0]};
    EXPECT_TRUE(factory_->removeScanDocuments(Arranged(all)));
    DIR* dir = opendir(gItems.c_str());
    ASSERT_NE(dir, nullptr);
    std::set<std::string> left;
    while (dirent* e = readdir(dir)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
            left.insert(e->d_name);
        }
    }
    closedir(dir);
    EXPECT_TRUE(left.empty()) << *left.begin();
}

// A record read back gives the same item, without its analysis; properties and colour settings
// come back when the record has them, and keep their defaults when it has none.
TEST_F(Documents, RecordsReadBackGiveTheSameItem) {
    SCScanDocument* d = ScanPage("r", 1)[0];
    d->imageEditingAttributes()->setRotationDegree(90);
    d->imageEditingAttributes()->setCropRectangle(NSMakeRect(1, 2, 10, 5));
    SCImageProperties* p = NSAutorelease(SCImageProperties::alloc());
    p->initWithFilePath(d->imageFileURL());
    p->setDescription(CFSTR("Grandmother's garden"));
    d->setImageProperties(p);
    float e = 1.5f;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat32Type, &e);
    d->imageProcessingAttributes()->setExposureValue(n);
    CFRelease(n);
    CFDictionaryRef record = d->copyScanDocumentXmlRepresentation();
    SCScanDocument* back = factory_->getScanDocumentForDictionary(record);
    CFRelease(record);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Id(back), Id(d));
    EXPECT_EQ(Files(back), Files(d));
    EXPECT_EQ(back->scanType(), 3);
    EXPECT_EQ(back->imageAnalysisData(), nullptr);
    ASSERT_EQ(back->imageEditingAttributes()->objectCount(), 2u);
    EXPECT_EQ(back->imageEditingAttributes()->imageEditingObjects()[0]->editingType(), SCEditingTypeRotate);
    NSRect r = back->imageEditingAttributes()->imageEditingObjects()[1]->cropRectangle();
    EXPECT_EQ(r.origin.x, 1);
    EXPECT_EQ(r.size.height, 5);
    ASSERT_NE(back->imageProperties(), nullptr);
    EXPECT_EQ(UTF8(back->imageProperties()->userDescription()), "Grandmother's garden");
    EXPECT_EQ(UTF8(back->imageProperties()->dimension()), UTF8(p->dimension()));
    EXPECT_TRUE(back->imageProcessingAttributes()->shouldApplyExposure());
    ASSERT_NE(back->scanOriginalImage(), nullptr);
    EXPECT_EQ(back->scanOriginalImage()->extent().size.width, 60);

    // Without properties and with an empty colour dictionary.
    SCScanDocument* plain = ScanPage("t", 1)[0];
    CFDictionaryRef made = plain->copyScanDocumentXmlRepresentation();
    EXPECT_EQ(CFDictionaryGetValue(made, kSCRecordImageProperties), nullptr);
    CFMutableDictionaryRef plainRecord = CFDictionaryCreateMutableCopy(nullptr, 0, made);
    CFRelease(made);
    CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(plainRecord, kSCRecordImageProcess, empty);
    CFRelease(empty);
    SCScanDocument* plainBack = factory_->getScanDocumentForDictionary(plainRecord);
    CFRelease(plainRecord);
    ASSERT_NE(plainBack, nullptr);
    EXPECT_EQ(plainBack->imageProperties(), nullptr);
    EXPECT_EQ(CFDictionaryGetCount(plainBack->imageProcessingAttributes()->imageProcessXmlRepresentation()),
              0);
    float saturation = 0;
    CFNumberGetValue(plainBack->imageProcessingAttributes()->saturationValue(), kCFNumberFloat32Type,
                     &saturation);
    EXPECT_EQ(saturation, 1.0f);
}

// Pending writes land before the file is deleted, so a normal quit leaves none; the timer writes
// every interval while autosave is enabled, and not while it is paused or after it is stopped last.
TEST_F(Documents, WritesDrainBeforeTheFileGoesAndTheTimerFollowsItsSettings) {
    EXPECT_EQ(SCCacheManager::autosaveInterval(), kInterval);
    // Enough records that a write takes a while.
    CFDictionaryRef record = ScanPage("w", 1)[0]->copyScanDocumentXmlRepresentation();
    for (int i = 0; i < 3000; ++i) {
        CFMutableDictionaryRef r = CFDictionaryCreateMutableCopy(nullptr, 0, record);
        CFDictionarySetValue(r, kSCRecordUniqueIdentifier, Str("id" + std::to_string(i)));
        cache_->addScanDetailsToArray(r);
        CFRelease(r);
    }
    CFRelease(record);
    cache_->removeAllItemsFromCacheArray();
    cache_->clearCache();
    cache_->drain(); // a write that was still to come would be there now
    EXPECT_FALSE(Exists(gCache + "/ScanAttribute"));
    auto pump = [](double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
        }
    };
    cache_->drain();
    uint64_t before = cache_->writeCount();
    pump(12 * kInterval);
    cache_->drain();
    EXPECT_GE(cache_->writeCount() - before, 5u);
    EXPECT_EQ(FileRecords(), std::vector<std::string>{}) << "an empty list is written as an empty array";
    cache_->setRestoreState(false);
    cache_->drain();
    before = cache_->writeCount();
    pump(6 * kInterval);
    EXPECT_EQ(cache_->writeCount(), before);
    cache_->setRestoreState(true);
}

// An image saved into the cache folder is the file's pixels as TIFF; a name that is no plain file
// name writes nothing.
TEST_F(Documents, ImagesSavedToTheCacheAreTiffCopies) {
    const std::string source = gRoot + "/user/source.png";
    cv::Mat m(7, 9, CV_8UC3);
    cv::randu(m, 0, 255);
    ASSERT_TRUE(cv::imwrite(source, m));
    cache_->saveImageToCache(Str(source), CFSTR("copy.tiff"));
    cv::Mat back = cv::imread(gCache + "/copy.tiff", cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(cv::norm(back, m, cv::NORM_INF), 0);
    std::ifstream tiff(gCache + "/copy.tiff", std::ios::binary);
    char magic[2] = {};
    tiff.read(magic, 2);
    EXPECT_TRUE((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M'));
    cache_->saveImageToCache(Str(source), CFSTR("../escaped.tiff"));
    EXPECT_FALSE(Exists(gRoot + "/home/.cache/escaped.tiff"));
    unlink((gCache + "/copy.tiff").c_str());
}

// Three items cached, one file deleted meanwhile: the question is asked, two come back, and the
// next write holds two records; files nobody names are cleared from the private folder, others are
// kept.
TEST_F(Documents, RestoreBringsBackItemsWhoseFilesExist) {
    auto docs = ScanPage("x", 3);
    SCImageProperties* p = NSAutorelease(SCImageProperties::alloc());
    p->initWithFilePath(docs[2]->imageFileURL());
    p->setDescription(CFSTR("kept note"));
    docs[2]->setImageProperties(p);
    SCScanRestore::updateScanDocumentInCache(docs[2]);
    cache_->drain();
    std::vector<std::string> ids{Id(docs[0]), Id(docs[2])};
    // As after a crash: the process's records are gone, the files stay.
    cache_->setRestoreState(false);
    cache_->removeAllItemsFromCacheArray();
    unlink((gItems + "/x-1b.png").c_str()); // the second item's background variant
    std::ofstream(gItems + "/stray.png") << "left by a crash";
    std::ofstream(gCache + "/user-note.txt") << "not ours to delete";

    EXPECT_TRUE(SCScanRestore::isFilePresentAtPath());
    EXPECT_FALSE(cache_->restoreState()) << "autosave waits for the answer";
    CFArrayRef restored = SCScanRestore::restoreToPreviousState();
    EXPECT_TRUE(cache_->restoreState());
    ASSERT_EQ(CFArrayGetCount(restored), 2);
    auto* first = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(restored, 0));
    auto* second = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(restored, 1));
    EXPECT_EQ(Id(first), ids[0]);
    EXPECT_EQ(Id(second), ids[1]);
    EXPECT_EQ(UTF8(second->imageProperties()->userDescription()), "kept note");
    cache_->drain();
    EXPECT_EQ(FileRecords(), (std::vector<std::string>{ids[0] + "|" + gItems + "/x-0.png||",
                                                       ids[1] + "|" + gItems + "/x-2.png|kept note|"}));
    EXPECT_FALSE(Exists(gItems + "/stray.png"));
    EXPECT_FALSE(Exists(gItems + "/x-1.png")) << "the dropped item's own file goes with it";
    EXPECT_TRUE(Exists(gItems + "/x.png"));
    EXPECT_TRUE(Exists(gCache + "/user-note.txt"));
    unlink((gCache + "/user-note.txt").c_str());
}

// Cancel: the cached items' files and the cache file are deleted, the user's own file is kept, and
// autosave runs again. A cache file that is no list of records restores nothing.
TEST_F(Documents, CancelDeletesTheCachedItemsAndAMalformedFileRestoresNothing) {
    auto docs = ScanPage("y", 2);
    const std::string user = gRoot + "/user/own.png";
    WriteImage(user, 30, 20, 90);
    ASSERT_NE(OpenUserFile(user), nullptr);
    cache_->drain();
    cache_->setRestoreState(false);
    cache_->removeAllItemsFromCacheArray();
    SCScanRestore::cancelCrashRestore();
    EXPECT_TRUE(cache_->restoreState());
    EXPECT_FALSE(Exists(gCache + "/ScanAttribute"));
    for (const std::string& f : Files(docs[0])) {
        EXPECT_FALSE(Exists(f)) << f;
    }
    EXPECT_TRUE(Exists(user));

    struct Case {
        const char* what;
        const char* content;
    } cases[] = {
        {"not a property list", "garbage"},
        {"a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"},
        {"records naming files that are not there",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>imageFilePath</key>"
         "<string>file:///nonexistent/a.png</string></dict><string>x</string></array></plist>"},
    };
    for (const Case& c : cases) {
        std::ofstream(gCache + "/ScanAttribute") << c.content;
        EXPECT_FALSE(SCScanRestore::isFilePresentAtPath()) << c.what;
        CFArrayRef restored = SCScanRestore::restoreToPreviousState();
        EXPECT_EQ(CFArrayGetCount(restored), 0) << c.what;
    }
}

} // namespace
