// The package catalogue client against the tests' servers: the redirect service and the three requests
// as the servers logged them, the packages and files read (against the documents written out in the
// test), the failures of each step, the server types, and the demo documents (in a program whose bundle
// holds "usedemoserver.plist").

#include "catalog_servers.h"
#include "fw_net_test_util.h"

#include "QVUPackageCatalog2.h"

using namespace fwtest;

namespace {

// The array retains its strings through its callbacks and is itself autoreleased, so the caller
// must not release it.
CFArrayRef Strings(std::vector<std::string> items) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& s : items) {
        CFArrayAppendValue(a, S(s));
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

// Only the server type varies. The other arguments are fixed and come back in the expected URLs:
// the ids 0 and 12 as "0,12", the type as ContentTypes=20011, and the system name with its spaces
// as %20.
bool Load(QVUPackageCatalog2* catalog, int serverType = 0) {
    int type = 20011;
    CFNumberRef number =
        static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberIntType, &type)));
    const void* types[] = {number};
    return catalog->loadCatalogWithProductMasterOids(
        Strings({"0", "12"}),
        static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, types, 1, &kCFTypeArrayCallBacks))),
        CFSTR("Mac OS X"), CFSTR("en"), CFSTR("us"), serverType);
}

NSRef<QVUPackageCatalog2*> NewCatalog() {
    // Most tests take a new catalogue for a load, so packages left by an earlier load cannot be
    // mistaken for the new ones.
    return NSRef<QVUPackageCatalog2*>::adopt(QVUPackageCatalog2::alloc()->init());
}

// A package as one line: id, content id, title, description, type, size, then each file
// "order url size checksum version".
std::string Describe(QVUPackage* p) {
    std::string s = std::to_string(p->packageID()) + " " + Text(p->contentID()) + " '" + Text(p->title()) +
                    "' '" + Text(p->packageDescription()) + "' " + std::to_string(p->typeID()) + " " +
                    std::to_string(p->sizeInBytes());
    CFArrayRef files = p->filesList();
    // The files are written in the order the client holds them, without sorting, so comparing the
    // line also checks that order.
    for (CFIndex i = 0; i < CFArrayGetCount(files); ++i) {
        auto* f = NSObjectCast<QVUPackageFile>(CFArrayGetValueAtIndex(files, i));
        s += " | " + std::to_string(f->fileOrderIndex()) + " " + Text(CFURLGetString(f->url())) + " " +
             std::to_string(f->sizeInBytes()) + " " + Text(f->checksumMD5()) + " " + Text(f->version());
    }
    return s;
}

std::vector<std::string> Packages(QVUPackageCatalog2* catalog) {
    std::vector<std::string> all;
    CFArrayRef packages = catalog->packages();
    for (CFIndex i = 0; i < CFArrayGetCount(packages); ++i) {
        all.push_back(Describe(NSObjectCast<QVUPackage>(CFArrayGetValueAtIndex(packages, i))));
    }
    // Sorted as text, so the tests do not depend on the order in which the client returns its
    // packages.
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<std::string> Targets(const HttpServer& server) {
    std::vector<std::string> all;
    // A target is the path with its query, in the order the server logged the requests, so one
    // comparison covers both the URLs and their sequence.
    for (const auto& r : server.requests()) {
        all.push_back(r.target);
    }
    return all;
}

// Gives the tests their suite name; work_, the folder handed to the file server, comes from
// NetFixture.
class Catalogue : public NetFixture {};

#ifndef FW_CATALOG_DEMO

// A single load whose four packages each bring out a different rule: 101 has files to order and to
// drop, 102 and 103 share the content id C-102, 103 also has odd sizes, and 104 has no files at
// all.
TEST_F(Catalogue, ReadsThroughTheRedirectServiceAndTheThreeRequests) {
    CatalogServers servers(work_);
    ASSERT_TRUE(servers.ready());
    std::string f = servers.files().base();
    servers.serve({
        {.id = "101",
         .contentID = "C-101",
         .title = "Vela 7 firmware",
         .description = "Fixes & more",
         .files = {{.location = f + "/image.zip", .size = "2048", .order = "1", .checksum = "ABCDEF"},
                   {.location = f + "/bundle.zip", .size = "512", .order = "0", .checksum = "0123abcd"},
                   {.location = f + "/notes.zip", .order = "0", .checksum = std::nullopt},
                   {.location = f + "/far.zip", .size = "7", .order = "5", .version = "x", .checksum = "ff"},
                   {.location = "", .order = "2", .checksum = "ee"}}},
        {.id = "102",
         .contentID = "C-102",
         .title = "Old",
         .files = {{.location = f + "/old.zip", .checksum = "aa"}}},
        {.id = "103",
         .contentID = "C-102",
         .title = "Newer",
         .type = "7",
         .size = "-5",
         .files = {{.location = f + "/new.zip", .size = " 42kB", .checksum = "bb"}}},
        {.id = "104", .contentID = "C-104", .title = "No files"},
    });
    auto catalog = NewCatalog();
    ASSERT_TRUE(Load(catalog.get()));

    // The redirect service, then the catalogue on the server it sent to, port included.
    EXPECT_EQ(Targets(servers.hopgate()), std::vector<std::string>{"/embed/rules_engine_3"});
    // The numbers 7, 9 and 11 come from IDsDocument, so the later URLs also show that the first
    // answer was read. C-102 appears twice because the content ids are joined without removing
    // duplicates.
    EXPECT_EQ(Targets(servers.catalog()),
              (std::vector<std::string>{
                  "/landing?from=hopgate",
                  "/tdiags/packagecatalog2/catalog.asmx/"
                  "GetOSLanguageCountryId?OS=Mac%20OS%20X&Language=en&Country=us",
                  "/tdiags/packagecatalog2/catalog.asmx/"
                  "GetCatalogByOid?OS=7&Language=9&Country=11&ProductMasterOids=0,12&ContentTypes=20011",
                  "/tdiags/filetransferservice/transfer.asmx/"
                  "GetDownloadContent?LanguageId=9&ContentIds=C-101,C-102,C-102,C-104",
              }));
    for (const auto& r : servers.catalog().requests()) {
        EXPECT_EQ(r.host, servers.catalog().hostAndPort());
    }
    // Loading only lists the files; their URLs are not requested, so the zip files need not exist
    // in the folder.
    EXPECT_EQ(servers.files().count(), 0u);

    // Files in their order (an order past the end goes last), one without a checksum or a location
    // dropped; of two packages with one content id the later one, with the files listed for that id.
    EXPECT_EQ(Packages(catalog.get()), (std::vector<std::string>{
                                           "101 C-101 'Vela 7 firmware' 'Fixes & more' 20011 12345 | 0 " + f +
                                               "/bundle.zip 512 0123abcd 2.2.0 | 1 " + f +
                                               "/image.zip 2048 ABCDEF 2.2.0 | 5 " + f + "/far.zip 7 ff x",
                                           "103 C-102 'Newer' 'A firmware update' 7 4294967291 | 0 " + f +
                                               "/new.zip 42 bb 2.2.0 | 0 " + f + "/old.zip 1000 aa 2.2.0",
                                           "104 C-104 'No files' 'A firmware update' 20011 12345",
                                       }));
    // The raw catalogue is the Packages element, not the root CCatalog around it.
    EXPECT_EQ(std::string(catalog->rawcatalog().name()), "Packages");
    auto messages = log();
    // Two messages for each of the three requests: one for the answer received, one for its
    // parsing.
    for (const char* line :
         {"XML Data retrieved", "NSXMLDocument object initiated successfully", "Catalog data retrieved",
          "NSXMLDocument object with catalog data initiated successfully", "Package info data retrieved",
          "NSXMLDocument object with Package info initiated successfully"}) {
        EXPECT_TRUE(Contains(messages, line)) << line;
    }
    // The logged URL holds the host found through the redirect, so the expected text is built from
    // the catalogue server's own address.
    EXPECT_TRUE(Contains(
        messages, "Query URL: " + servers.catalog().url(
                                      "/tdiags/packagecatalog2/catalog.asmx/GetCatalogByOid?OS=7&Language="
                                      "9&Country=11&ProductMasterOids=0,12&ContentTypes=20011")));
}

// The second load uses a new catalogue object, so a host remembered beyond one object would show
// up as a second ids request to the first server.
TEST_F(Catalogue, TheHostIsWhereTheRedirectEndsEachTime) {
    CatalogServers servers(work_);
    HttpServer elsewhere;
    ASSERT_TRUE(servers.ready() && elsewhere.ready());
    servers.serve({});
    auto catalog = NewCatalog();
    ASSERT_TRUE(Load(catalog.get()));
    EXPECT_EQ(servers.catalog().count(kIDsPath), 1u);
    // An empty catalogue loads, without the third request.
    EXPECT_EQ(servers.catalog().count(kContentPath), 0u);
    EXPECT_EQ(CFArrayGetCount(catalog->packages()), 0);

    servers.setHopgate(elsewhere.url("/other"));
    // No route for the content request is needed here, because the catalogue served is empty and
    // the load ends after two requests.
    elsewhere.setRoutes({Route{.path = "/other", .body = "moved"},
                         Route{.path = kIDsPath, .body = IDsDocument()},
                         Route{.path = kCatalogPath, .body = CatalogDocument({})}});
    // The temporary reference keeps the catalogue alive until Load has returned.
    ASSERT_TRUE(Load(NewCatalog().get()));
    EXPECT_EQ(servers.catalog().count(kIDsPath), 1u);
    EXPECT_EQ(elsewhere.count(kIDsPath), 1u);
    EXPECT_EQ(elsewhere.requests().back().host, elsewhere.hostAndPort());
}

TEST_F(Catalogue, EachFailedStepEndsTheLoad) {
    CatalogServers servers(work_);
    ASSERT_TRUE(servers.ready());
    // Neither package has files; they are only there to be counted after a failure.
    std::vector<CatalogPackage> two = {{.id = "1", .contentID = "A"}, {.id = "2", .contentID = "B"}};
    struct Case {
        const char* name;
        std::vector<Route> routes;
        std::string line; // the log line that tells (a prefix)
        size_t packages;  // kept from before the failure
    };
    // The cases follow the order of the load: ids, catalogue, content, each once with an answer
    // that fails and once with one that is not well-formed XML. Once the catalogue has been read
    // its two packages stay, so only the content cases expect 2. The cut body starts with 5000
    // spaces, so the 100 bytes before the cut hold no element.
    const Case cases[] = {
        {"ids refused",
         {Route{.path = kIDsPath, .status = 500, .body = "<x/>"}},
         "XML Data retrie failed",
         0},
        {"ids no XML",
         {Route{.path = kIDsPath, .body = "OSId=7"}},
         "NSXMLDocument object initiation failed with error: ",
         0},
        {"catalogue missing", {Route{.path = kCatalogPath, .status = 404}}, "Catalog data retrie failed", 0},
        {"catalogue no XML",
         {Route{.path = kCatalogPath, .body = "<CCatalog><Packages>"}},
         "NSXMLDocument object initiation with catalog data failed with error: ",
         0},
        {"content cut",
         {Route{.path = kContentPath, .body = std::string(5000, ' ') + "<a/>", .cutAfter = 100}},
         "Package info retrie failed",
         2},
        {"content no XML",
         {Route{.path = kContentPath, .body = "nothing"}},
         "NSXMLDocument object initiation with Package info failed with error: ",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets all the routes anew, so a replacement from the case before does not carry over.
        servers.serve(two, c.routes);
        // Taken before the load, so that a line logged by an earlier case cannot satisfy this one.
        size_t from = LogSize();
        auto catalog = NewCatalog();
        EXPECT_FALSE(Load(catalog.get()));
        auto messages = LogMessages(from);
        bool told = false;
        for (const auto& m : messages) {
            // rfind with position 0 matches only at the start of the message. A prefix is enough
            // because the parsing failures end with an error text that varies.
            told = told || m.rfind(c.line, 0) == 0;
        }
        EXPECT_TRUE(told);
        EXPECT_EQ(static_cast<size_t>(CFArrayGetCount(catalog->packages())), c.packages);
    }
    // No answer from the redirect service: no host.
    servers.hopgate().stop();
    EXPECT_EQ(QVUPackageCatalog2::getHostForServerType(0), nullptr);
    EXPECT_FALSE(Load(NewCatalog().get()));
    // A missing host has no last message of its own: the log ends with the same line as a refused
    // ids request.
    EXPECT_EQ(log().back(), "XML Data retrie failed");
}

TEST_F(Catalogue, ServerTypesAndTheExportedTexts) {
    // The host is a macro joined into the literal at compile time, so these expectations follow
    // the build's setting.
    EXPECT_EQ(Text(QVUCCatalogHopgateURL_Production), "http://" QV_TEST_HOPGATE_HOST "/embed/rules_engine_3");
    EXPECT_EQ(Text(QVUCCatalogHopgateURL_Staging),
              "http://" QV_TEST_HOPGATE_HOST "/embed/rules_engine_3_staging");
    EXPECT_EQ(Text(QVUCCatalogHopgateURL_Testing),
              "http://" QV_TEST_HOPGATE_HOST "/embed/rules_engine_3_test");
    // The placeholders are part of what is checked. The first request takes its values as text
    // (%@), while the later two take the ids it returned as integers (%d) and the joined lists as
    // text.
    EXPECT_EQ(
        Text(QVUCCatalogGetOSLanguageCountryId),
        "http://%@/tdiags/packagecatalog2/catalog.asmx/GetOSLanguageCountryId?OS=%@&Language=%@&Country=%@");
    EXPECT_EQ(Text(QVUPackageCatalog2GetCatalog),
              "http://%@/tdiags/packagecatalog2/catalog.asmx/"
              "GetCatalogByOid?OS=%d&Language=%d&Country=%d&ProductMasterOids=%@&ContentTypes=%@");
    EXPECT_EQ(
        Text(QVUPackageCatalog2GetDownloadContent),
        "http://%@/tdiags/filetransferservice/transfer.asmx/GetDownloadContent?LanguageId=%d&ContentIds=%@");
    // An empty list must give an empty text, with no stray delimiter.
    EXPECT_EQ(Text(QVUArrayAsStringWithDelimiter(Strings({}), CFSTR(","))), "");

    CatalogServers servers(work_);
    ASSERT_TRUE(servers.ready());
    servers.serve({});
    // Type 7 has no redirect URL of its own. It must use that of type 0, which is why the
    // production path is expected twice at the end.
    for (int type : {1, 2, 0, 7}) {
        ASSERT_TRUE(Load(NewCatalog().get(), type));
    }
    EXPECT_EQ(Targets(servers.hopgate()),
              (std::vector<std::string>{"/embed/rules_engine_3_staging", "/embed/rules_engine_3_test",
                                        "/embed/rules_engine_3", "/embed/rules_engine_3"}));
    // Reads back the URL in force, which is the override set by CatalogServers and not the
    // exported constant.
    EXPECT_EQ(Text(QVUCatalogHopgateURL(0)), servers.hopgate().url("/embed/rules_engine_3"));
}

TEST(CatalogueNodes, ChildrenAndTheirTexts) {
    // This test has no fixture, so it brings its own pool for the autoreleased objects.
    NSAutoreleasePool pool;
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string("<a><b>one</b><c>t<i>w</i>o</c><b>three</b></a>"));
    // Of the two b children the first is returned, hence "one" and not "three".
    EXPECT_EQ(std::string(QVUChildNamed(d.child("a"), "b").child_value()), "one");
    // A name that is not found gives a null node, which pugixml converts to false.
    EXPECT_FALSE(QVUChildNamed(d.child("a"), "d"));
    // The text of c is gathered from its nested elements too: "t", "w" and "o" make "two", where
    // child_value() would give only "t".
    EXPECT_EQ(List(QVUChildrenAsStrings(d.child("a"))), "[one,two,three]");
}

#else // the program whose bundle asks for the demo documents

TEST_F(Catalogue, TheDemoDocumentsOfTheDeveloperServer) {
    CatalogServers servers(work_);
    // The demo documents sit at fixed paths. The content document needs only the content id and
    // the files, so its package leaves the other fields at their defaults.
    HttpServer demo({Route{.path = "/~admin/CatalogGetOSLanguageCountryId.xml", .body = IDsDocument()},
                     Route{.path = "/~admin/Catalog2GetCatalog.xml",
                           .body = CatalogDocument({{.id = "9", .contentID = "D-9", .title = "Demo"}})},
                     Route{.path = "/~admin/Catalog2GetDownloadContent.xml",
                           .body = ContentDocument(
                               {{.contentID = "D-9",
                                 .files = {{.location = "http://127.0.0.1/x.zip", .checksum = "cc"}}}})}});
    ASSERT_TRUE(servers.ready() && demo.ready());
    // The built-in address has to be checked before the next line overrides it.
    EXPECT_EQ(Text(QVUCatalogDemoServer()), QV_TEST_DEMO_SERVER);
    QVUCatalogSetDemoServer(S(demo.base()));
    auto catalog = NewCatalog();
    ASSERT_TRUE(Load(catalog.get()));
    // Reset as soon as the load is done; the checks below need only the logs and the loaded
    // packages.
    QVUCatalogSetDemoServer(nullptr);
    // The bare paths show that no ids, language or content ids are sent along as a query.
    EXPECT_EQ(Targets(demo), (std::vector<std::string>{"/~admin/CatalogGetOSLanguageCountryId.xml",
                                                       "/~admin/Catalog2GetCatalog.xml",
                                                       "/~admin/Catalog2GetDownloadContent.xml"}));
    // CatalogServers is set up here just for this check: its redirect URLs are in force, yet a
    // demo load must not ask them.
    EXPECT_EQ(servers.hopgate().count(), 0u);
    // The sizes 12345 and 1000, the type 20011 and the version 2.2.0 are the defaults of
    // CatalogPackage and CatalogFile.
    EXPECT_EQ(Packages(catalog.get()),
              std::vector<std::string>{
                  "9 D-9 'Demo' 'A firmware update' 20011 12345 | 0 http://127.0.0.1/x.zip 1000 cc 2.2.0"});
}

#endif

} // namespace
