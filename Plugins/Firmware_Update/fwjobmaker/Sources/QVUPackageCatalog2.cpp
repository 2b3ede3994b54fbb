// The package catalogue client: the redirect service, the three catalogue requests and their XML.

#include "QVUPackageCatalog2.h"

#include "QVFUJCActivityLogger.h"

#include <urlloading/NSURLConnection.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

// Finds the catalogue's host through a redirect service, then runs three requests that build on
// each other: the ids from the first answer go into the catalogue query, and the language id and
// the content ids go into the query for file locations. The second answer fills packages_ by
// content id, and the third hangs files on those packages. FetchDocument tells a failed read from
// a failed parse so that the loader can log them apart. A usedemoserver.plist in the main bundle
// replaces the three answers with fixed documents and skips the host lookup. The redirect and demo
// addresses can be overridden for the whole process under one mutex.
#define QVU_HOPGATE(path) CFSTR("http://" QV_CATALOG_HOPGATE_HOST path)
const CFStringRef QVUCCatalogHopgateURL_Production = QVU_HOPGATE("/embed/rules_engine_3");
const CFStringRef QVUCCatalogHopgateURL_Staging = QVU_HOPGATE("/embed/rules_engine_3_staging");
const CFStringRef QVUCCatalogHopgateURL_Testing = QVU_HOPGATE("/embed/rules_engine_3_test");
const CFStringRef QVUCCatalogGetOSLanguageCountryId = CFSTR(
    "http://%@/tdiags/packagecatalog2/catalog.asmx/GetOSLanguageCountryId?OS=%@&Language=%@&Country=%@");
// The %d values are the numbers read from the first answer; the two lists arrive joined with
// commas, so elements described as 12 and 34 give ProductMasterOids=12,34.
const CFStringRef QVUPackageCatalog2GetCatalog =
    CFSTR("http://%@/tdiags/packagecatalog2/catalog.asmx/"
          "GetCatalogByOid?OS=%d&Language=%d&Country=%d&ProductMasterOids=%@&ContentTypes=%@");
const CFStringRef QVUPackageCatalog2GetDownloadContent = CFSTR(
    "http://%@/tdiags/filetransferservice/transfer.asmx/GetDownloadContent?LanguageId=%d&ContentIds=%@");

namespace {

using Log = QVFUJCActivityLogger;

// Guards the overrides below. An empty slot means that the built-in address applies.
std::mutex gServersLock;
NSRef<CFStringRef> gHopgate[3];
NSRef<CFStringRef> gDemoServer;

// Takes over the reference that a Create or Copy call returned, so the caller must not release it
// as well. Null passes through without reaching CFAutorelease.
CFStringRef Autoreleased(CFStringRef s) {
    return s != nullptr ? static_cast<CFStringRef>(CFAutorelease(s)) : nullptr;
}

// Null when the bytes are not valid UTF-8; an empty text gives an empty string, not null.
CFStringRef Text(const std::string& s) {
    return Autoreleased(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                                static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8,
                                                false));
}

// Null text and text that is no URL both end as null, so callers need only one check.
CFURLRef URLFromString(CFStringRef s) {
    CFURLRef url = s != nullptr ? CFURLCreateWithString(nullptr, s, nullptr) : nullptr;
    return url != nullptr ? static_cast<CFURLRef>(CFAutorelease(url)) : nullptr;
}

// The text of a node as an XML tree tells it: every text below it, in order.
std::string StringValue(pugi::xml_node node) {
    // A text node ends the recursion with its own value; an element joins its children, so
    // <a>x<b>y</b></a> gives "xy". An empty node has no children and gives "".
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        return node.value();
    }
    std::string s;
    for (pugi::xml_node child : node.children()) {
        s += StringValue(child);
    }
    return s;
}

// The integer at the start of a text, as the platform's intValue reads it: blanks, a sign, digits;
// 0 when there is none, the nearest limit when it is too large.
int32_t IntValue(const std::string& s) {
    size_t i = s.find_first_not_of(" \t\r\n");
    if (i == std::string::npos) {
        return 0;
    }
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Clamping after each digit keeps v * 10 within long long however many digits follow. The
        // cap is one above INT_MAX so that "-2147483648" still comes out exact, while "4294967295"
        // ends as 2147483647.
        if (v > static_cast<long long>(INT_MAX) + 1) {
            v = static_cast<long long>(INT_MAX) + 1;
        }
    }
    v = negative ? -v : v;
    if (v > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int32_t>(v < INT_MIN ? INT_MIN : v);
}

// A missing child reads as "", which IntValue in turn makes 0.
std::string ChildText(pugi::xml_node node, const char* name) {
    return StringValue(QVUChildNamed(node, name));
}

// ParseFailed is the only result that sets parseError; after either failure the document is not to
// be used.
enum class Fetch { Ok, ReadFailed, ParseFailed };

// Reads a document without any cache and parses it; an HTTP error answer is a failed read.
Fetch FetchDocument(CFStringRef urlText, pugi::xml_document* document, std::string* parseError) {
    CFURLRef url = URLFromString(urlText);
    if (url == nullptr) {
        return Fetch::ReadFailed;
    }
    NSURLResponse* response = nullptr;
    CFErrorRef error = nullptr;
    CFDataRef data = NSURLConnection::sendSynchronousRequest(
        NSURLRequest::requestWithURL(url, NSURLRequestReloadIgnoringLocalCacheData, 60), &response, &error);
    // The error comes back owned and is released here; the data and the response are not owned.
    if (error != nullptr) {
        Log::WriteNSStringToLog("%@", error);
        CFRelease(error);
    }
    auto* http = NSObjectCast<NSHTTPURLResponse>(response);
    // With an HTTP response the status must be 200 to 299, so a 304 fails just as a 404 does, body
    // or not. With any other response only the presence of data decides.
    if (data == nullptr || (http != nullptr && (http->statusCode() < 200 || http->statusCode() > 299))) {
        if (http != nullptr && data != nullptr) {
            Log::WriteNSStringToLog("HTTP status %ld for %@", static_cast<long>(http->statusCode()), urlText);
        }
        return Fetch::ReadFailed;
    }
    // load_buffer works on its own copy of the bytes, so the document does not depend on data
    // staying alive. Keeping the declaration adds a node before the root, which is why
    // document_element is used and not the first child.
    pugi::xml_parse_result parsed =
        document->load_buffer(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)),
                              pugi::parse_default | pugi::parse_declaration);
    if (!parsed || !document->document_element()) {
        *parseError = std::string(parsed ? "no root element" : parsed.description()) + " at offset " +
                      std::to_string(parsed.offset);
        return Fetch::ParseFailed;
    }
    return Fetch::Ok;
}

// Escapes only what may not stand in a URL, for example "Mac OS" to "Mac%20OS". The ?, & and = of
// the template stay as they are, so a whole formatted URL can be passed.
CFStringRef Escaped(CFStringRef s) {
    return Autoreleased(
        CFURLCreateStringByAddingPercentEscapes(nullptr, s, nullptr, nullptr, kCFStringEncodingUTF8));
}

} // namespace

CFStringRef QVUCatalogHopgateURL(int serverType) {
    // An unknown type falls back to production, which also keeps the index within the three slots.
    if (serverType < 0 || serverType > 2) {
        serverType = kQVUServerProduction;
    }
    std::lock_guard<std::mutex> hold(gServersLock);
    if (gHopgate[serverType]) {
        return gHopgate[serverType].get();
    }
    const CFStringRef exported[] = {QVUCCatalogHopgateURL_Production, QVUCCatalogHopgateURL_Staging,
                                    QVUCCatalogHopgateURL_Testing};
    return exported[serverType];
}

// Unlike the getter, this ignores an unknown type, so a wrong number cannot replace the production
// address.
void QVUCatalogSetHopgateURL(int serverType, CFStringRef url) {
    if (serverType >= 0 && serverType <= 2) {
        std::lock_guard<std::mutex> hold(gServersLock);
        gHopgate[serverType] = url;
    }
}

CFStringRef QVUCatalogDemoServer() {
    std::lock_guard<std::mutex> hold(gServersLock);
    return gDemoServer ? gDemoServer.get() : CFSTR(QV_CATALOG_DEMO_SERVER);
}

void QVUCatalogSetDemoServer(CFStringRef baseURL) {
    std::lock_guard<std::mutex> hold(gServersLock);
    gDemoServer = baseURL;
}

// ---- files and packages ----

const NSClass& QVUPackageFile::classObject() {
    // Built on the first call and shared from then on; C++ makes the initialisation of a local
    // static safe against racing threads.
    static const NSClass c = NSClass::make<QVUPackageFile, NSObject>("QVUPackageFile");
    return c;
}
QV_REGISTER_CLASS(QVUPackageFile);

// Stores the order unchecked. The loader passes only positions from 0 up, so the default of -1
// remains for objects made with plain init.
QVUPackageFile* QVUPackageFile::initWithOrderIndex(int32_t order, CFURLRef url, CFStringRef checksum,
                                                   uint32_t sizeInBytes, CFStringRef version) {
    order_ = order;
    url_ = url;
    checksum_ = checksum;
    size_ = sizeInBytes;
    version_ = version;
    return this;
}

const NSClass& QVUPackage::classObject() {
    static const NSClass c = NSClass::make<QVUPackage, NSObject>("QVUPackage");
    return c;
}
QV_REGISTER_CLASS(QVUPackage);

QVUPackage* QVUPackage::init() {
    // Has to run before addFile, which drops files while there is no list. adopt takes the created
    // reference over without a further retain.
    files_ = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    return this;
}

void QVUPackage::addFile(QVUPackageFile* file, CFIndex index) {
    if (file == nullptr || !files_) {
        return;
    }
    CFIndex count = CFArrayGetCount(files_);
    // CFArrayInsertValueAtIndex accepts only 0 to count, hence the clamp: with two files present,
    // an index of -1 or 5 appends at 2, and 0 goes in front. Inserting shifts later entries, so
    // the place in the list can differ from fileOrderIndex.
    CFArrayInsertValueAtIndex(files_, index < 0 || index > count ? count : index, NSId(file));
}

// Returns an owned string on both paths, as a Copy method must; without a description the base
// class supplies one.
CFStringRef QVUPackage::copyDescription() const {
    return description_ ? CFStringCreateCopy(nullptr, description_) : NSObject::copyDescription();
}

// ---- the catalogue ----

const NSClass& QVUPackageCatalog2::classObject() {
    static const NSClass c = NSClass::make<QVUPackageCatalog2, NSObject>("QVUPackageCatalog2");
    return c;
}
QV_REGISTER_CLASS(QVUPackageCatalog2);

QVUPackageCatalog2* QVUPackageCatalog2::init() {
    // These callbacks retain keys and values, so the dictionary alone keeps the packages alive
    // after loading.
    packages_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return this;
}

QVUPackageCatalog2::~QVUPackageCatalog2() = default;

CFArrayRef QVUPackageCatalog2::packages() const {
    CFIndex n = packages_ ? CFDictionaryGetCount(packages_) : 0;
    std::vector<const void*> values(static_cast<size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(packages_, nullptr, values.data());
    }
    // The array retains its packages, so they outlast a later change to packages_. With no
    // packages it is an empty array, not null.
    return static_cast<CFArrayRef>(
        CFAutorelease(CFArrayCreate(nullptr, values.data(), n, &kCFTypeArrayCallBacks)));
}

// The node points into catalog_, so it is valid only until the next load replaces that document or
// this object is destroyed.
pugi::xml_node QVUPackageCatalog2::rawcatalog() const {
    return catalog_ ? catalog_->select_node("/CCatalog/Packages").node() : pugi::xml_node();
}

CFStringRef QVUPackageCatalog2::getHostForServerType(int serverType) {
    CFURLRef url = URLFromString(QVUCatalogHopgateURL(serverType));
    if (url == nullptr) {
        return nullptr;
    }
    NSURLResponse* response = nullptr;
    CFErrorRef error = nullptr;
    // The returned body is dropped and the status is not looked at; only the URL of the final
    // response matters.
    NSURLConnection::sendSynchronousRequest(
        NSURLRequest::requestWithURL(url, NSURLRequestReloadIgnoringLocalCacheData, 30), &response, &error);
    if (error != nullptr) {
        Log::WriteNSStringToLog("%@", error);
        CFRelease(error);
    }
    if (response == nullptr || response->URL() == nullptr) {
        return nullptr;
    }
    // The host the redirects ended at, with its port: the catalogue is on that server.
    CFStringRef host = Autoreleased(CFURLCopyHostName(response->URL()));
    if (host == nullptr || CFStringGetLength(host) == 0) {
        return nullptr;
    }
    std::string h = qv::cf::UTF8(host);
    // A colon in the host marks an IPv6 address, which needs its brackets back so that the port
    // can be told apart: ::1 with port 8080 becomes [::1]:8080.
    if (h.find(':') != std::string::npos) {
        h = "[" + h + "]";
    }
    SInt32 port = CFURLGetPortNumber(response->URL());
    // CFURLGetPortNumber gives -1 when the URL names no port, and then none is appended.
    if (port >= 0) {
        h += ":" + std::to_string(port);
    }
    return Text(h);
}

// False means that one of the requests or the host lookup failed; true can also mean an empty
// catalogue. packages_ is not emptied first, so a further load adds to the earlier packages and
// replaces those with the same content id.
bool QVUPackageCatalog2::loadCatalogWithProductMasterOids(CFArrayRef productMasterOids,
                                                          CFArrayRef contentTypes, CFStringRef osName,
                                                          CFStringRef language, CFStringRef country,
                                                          int serverType) {
    // Frees the autoreleased strings, URLs and answers on every return; the results survive
    // because catalog_ and packages_ hold them.
    NSAutoreleasePool pool;
    // The loading system keeps no responses, so there is no shared cache to empty before or after.
    CFBundleRef main = CFBundleGetMainBundle();
    // Only the presence of the resource counts; its contents are not read.
    CFURLRef demoFile = main != nullptr
                            ? CFBundleCopyResourceURL(main, CFSTR("usedemoserver"), CFSTR("plist"), nullptr)
                            : nullptr;
    bool demo = demoFile != nullptr;
    if (demoFile != nullptr) {
        CFRelease(demoFile);
    }
    // The path is appended directly, so it brings its own leading slash. The caller's arguments do
    // not enter the demo URLs.
    auto demoURL = [](const char* path) {
        return Autoreleased(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@%s"), QVUCatalogDemoServer(), path));
    };
    // Stays null in demo mode, where none of the URLs below uses it.
    CFStringRef host = nullptr;
    if (!demo) {
        host = getHostForServerType(serverType);
        if (host == nullptr) {
            Log::WriteNSStringToLog("XML Data retrie failed");
            return false;
        }
    }

    // 1: the ids of the OS, language and country.
    CFStringRef first =
        demo ? demoURL("/~admin/CatalogGetOSLanguageCountryId.xml")
             : Escaped(Autoreleased(CFStringCreateWithFormat(
                   nullptr, nullptr, QVUCCatalogGetOSLanguageCountryId, host, osName, language, country)));
    pugi::xml_document ids;
    std::string parseError;
    Fetch f = FetchDocument(first, &ids, &parseError);
    if (f == Fetch::ReadFailed) {
        Log::WriteNSStringToLog("XML Data retrie failed");
        return false;
    }
    // Logged before the parse result is examined, so a parse failure shows in the log as data
    // retrieved and then rejected.
    Log::WriteNSStringToLog("XML Data retrieved");
    if (f == Fetch::ParseFailed) {
        Log::WriteNSStringToLog("NSXMLDocument object initiation failed with error: %@", Text(parseError));
        return false;
    }
    Log::WriteNSStringToLog("NSXMLDocument object initiated successfully");
    pugi::xml_node root = ids.document_element();
    // An id missing from the answer becomes 0 and is sent on as 0 in the next request.
    int32_t osID = IntValue(ChildText(root, "OSId"));
    int32_t languageID = IntValue(ChildText(root, "LanguageId"));
    int32_t countryID = IntValue(ChildText(root, "CountryId"));

    // 2: the catalogue.
    CFStringRef second = demo ? demoURL("/~admin/Catalog2GetCatalog.xml")
                              : Escaped(Autoreleased(CFStringCreateWithFormat(
                                    nullptr, nullptr, QVUPackageCatalog2GetCatalog, host, osID, languageID,
                                    countryID, QVUArrayAsStringWithDelimiter(productMasterOids, CFSTR(",")),
                                    QVUArrayAsStringWithDelimiter(contentTypes, CFSTR(",")))));
    Log::WriteNSStringToLog("Query URL: %@", second);
    // Parsed into a document of its own, so a failed read or parse leaves the catalog_ of an
    // earlier load untouched.
    auto catalog = std::make_unique<pugi::xml_document>();
    f = FetchDocument(second, catalog.get(), &parseError);
    if (f == Fetch::ReadFailed) {
        Log::WriteNSStringToLog("Catalog data retrie failed");
        return false;
    }
    Log::WriteNSStringToLog("Catalog data retrieved");
    if (f == Fetch::ParseFailed) {
        Log::WriteNSStringToLog("NSXMLDocument object initiation with catalog data failed with error: %@",
                                Text(parseError));
        return false;
    }
    Log::WriteNSStringToLog("NSXMLDocument object with catalog data initiated successfully");
    // From here on, nodes that rawcatalog gave out earlier are invalid.
    catalog_ = std::move(catalog);

    // Tracks this load only; the count of packages_ would not do, as it may include packages from
    // earlier loads.
    bool any = false;
    for (pugi::xpath_node found : catalog_->select_nodes("/CCatalog/Packages/Package")) {
        pugi::xml_node node = found.node();
        pugi::xml_node content = QVUChildNamed(node, "Content");
        // A lookup in an empty node gives an empty node, so a package without Content fails the
        // same test below.
        pugi::xml_node contentID = QVUChildNamed(content, "ContentId");
        if (!contentID) {
            continue; // a package has to be named to be kept
        }
        NSRef<QVUPackage*> package = NSRef<QVUPackage*>::adopt(QVUPackage::alloc()->init());
        package->setPackageID(static_cast<uint32_t>(IntValue(ChildText(node, "Id"))));
        package->setContentID(Text(StringValue(contentID)));
        package->setTitle(Text(ChildText(content, "ContentTitle")));
        package->setDescription(Text(ChildText(content, "ContentDescription")));
        package->setTypeID(static_cast<uint32_t>(IntValue(ChildText(content, "ContentTypeId"))));
        package->setSizeInBytes(static_cast<uint32_t>(IntValue(ChildText(content, "ContentSize"))));
        // When a content id occurs twice, the later package replaces the earlier one. The
        // dictionary's reference outlives the local one, which ends with this turn of the loop.
        CFDictionarySetValue(packages_, package->contentID(), NSId(package.get()));
        any = true;
    }
    // Without packages there are no content ids to ask about, so the load ends here as a success.
    if (!any) {
        return true;
    }

    // 3: where the packages' files lie.
    CFMutableArrayRef contentIDs = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Handed to the pool at once, so the early returns below need no release.
    CFAutorelease(contentIDs);
    // Read from the new document and not from packages_, so packages left from an earlier load are
    // not asked about again.
    for (pugi::xpath_node found :
         catalog_->select_nodes("/CCatalog/Packages/Package/Content/ContentId/text()")) {
        CFArrayAppendValue(contentIDs, Text(found.node().value()));
    }
    CFStringRef third = demo ? demoURL("/~admin/Catalog2GetDownloadContent.xml")
                             : Autoreleased(CFStringCreateWithFormat(
                                   nullptr, nullptr, QVUPackageCatalog2GetDownloadContent, host, languageID,
                                   QVUArrayAsStringWithDelimiter(contentIDs, CFSTR(","))));
    pugi::xml_document info;
    f = FetchDocument(third, &info, &parseError);
    // By now packages_ already holds this load's packages, so a failure from here on returns false
    // but leaves them in place without new files.
    if (f == Fetch::ReadFailed) {
        Log::WriteNSStringToLog("Package info retrie failed");
        return false;
    }
    Log::WriteNSStringToLog("Package info data retrieved");
    if (f == Fetch::ParseFailed) {
        Log::WriteNSStringToLog("NSXMLDocument object initiation with Package info failed with error: %@",
                                Text(parseError));
        return false;
    }
    Log::WriteNSStringToLog("NSXMLDocument object with Package info initiated successfully");
    for (pugi::xpath_node found : info.select_nodes("/DownloadContent/Contents/Content")) {
        pugi::xml_node content = found.node();
        CFStringRef id = Text(ChildText(content, "ContentId"));
        auto* package =
            id != nullptr ? NSObjectCast<QVUPackage>(CFDictionaryGetValue(packages_, id)) : nullptr;
        // Files are matched to packages by content id; an entry for an id that was never stored is
        // skipped.
        if (package == nullptr) {
            continue;
        }
        for (pugi::xpath_node f2 : content.select_nodes("Files/File")) {
            pugi::xml_node file = f2.node();
            pugi::xml_node location = QVUChildNamed(file, "FileLocation"),
                           size = QVUChildNamed(file, "FileSize"), order = QVUChildNamed(file, "FileOrder"),
                           version = QVUChildNamed(file, "FileVersion"),
                           checksum = QVUChildNamed(file, "FileCheckSum");
            // All five elements must be present, but they may be empty: an empty FileSize counts
            // as 0.
            if (!location || !size || !order || !version || !checksum) {
                continue;
            }
            CFURLRef url = URLFromString(Text(StringValue(location)));
            // An order that does not start with a number reads as 0 and is accepted as the first
            // position.
            int32_t position = IntValue(StringValue(order));
            if (url == nullptr || position < 0) {
                continue; // a location that is no URL counts as none; a position before the first as none
            }
            NSRef<QVUPackageFile*> entry =
                NSRef<QVUPackageFile*>::adopt(QVUPackageFile::alloc()->initWithOrderIndex(
                    position, url, Text(StringValue(checksum)),
                    static_cast<uint32_t>(IntValue(StringValue(size))), Text(StringValue(version))));
            package->addFile(entry.get(), position);
        }
    }
    return true;
}

// The delimiter goes before each element but the first, so three elements carry two. A null array
// gives "" just like an empty one.
CFStringRef QVUArrayAsStringWithDelimiter(CFArrayRef array, CFStringRef delimiter) {
    std::string joined, between = qv::cf::UTF8(delimiter);
    for (CFIndex i = 0, n = array != nullptr ? CFArrayGetCount(array) : 0; i < n; ++i) {
        CFStringRef d = CFCopyDescription(CFArrayGetValueAtIndex(array, i));
        joined += (i > 0 ? between : std::string()) + qv::cf::UTF8(d);
        CFRelease(d);
    }
    return Text(joined);
}

pugi::xml_node QVUChildNamed(pugi::xml_node node, const char* name) {
    for (pugi::xml_node child : node.children()) {
        // Compares the full name with its case and any namespace prefix, and looks only at direct
        // children; text nodes are passed over.
        if (child.type() == pugi::node_element && std::string(child.name()) == name) {
            return child;
        }
    }
    return pugi::xml_node();
}

CFArrayRef QVUChildrenAsStrings(pugi::xml_node node) {
    CFMutableArrayRef all = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (pugi::xml_node child : node.children()) {
        CFStringRef text = Text(StringValue(child));
        // A child without text contributes an empty string; only one whose bytes are not valid
        // UTF-8 is left out.
        if (text != nullptr) {
            CFArrayAppendValue(all, text);
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(all));
}
