#pragma once
// The client of the maker's online package catalogue: which downloadable packages exist for a set of
// product master ids and content types, and where their files lie. The catalogue is reached over HTTP
// in three GET requests whose answers are XML documents (read with pugixml, without DTDs or outside
// entities); its host is learnt from a redirect service, whose final answer's host and port it is.
// Requests run on the calling thread. Everything is logged to the firmware updater's log.

#include <foundation/NSObject.h>

#include <pugixml.hpp>

#include <cstdint>
#include <memory>

// The redirect services of the server types: "http://<the maker's web host>/embed/rules_engine_3",
// ".../rules_engine_3_staging" and ".../rules_engine_3_test".
extern const CFStringRef QVUCCatalogHopgateURL_Production;
extern const CFStringRef QVUCCatalogHopgateURL_Staging;
extern const CFStringRef QVUCCatalogHopgateURL_Testing;
// The request templates.
extern const CFStringRef QVUCCatalogGetOSLanguageCountryId; // host, OS name, language, country
extern const CFStringRef QVUPackageCatalog2GetCatalog;      // host, OS, language and country ids, oids, types
extern const CFStringRef QVUPackageCatalog2GetDownloadContent; // host, language id, content ids

enum QVUServerType : int {
    kQVUServerProduction = 0,
    kQVUServerStaging = 1,
    kQVUServerTesting = 2,
};

// The redirect service in force for a server type (not owned): the exported one, unless this process
// was given another (a host program or tests that serve the catalogue elsewhere; null goes back).
CFStringRef QVUCatalogHopgateURL(int serverType);
void QVUCatalogSetHopgateURL(int serverType, CFStringRef url);
// The developer server of the demo documents ("http://HOST[:PORT]", a build setting), and the same for
// this process.
CFStringRef QVUCatalogDemoServer();
void QVUCatalogSetDemoServer(CFStringRef baseURL);

class QVUPackageFile : public NSObject {
    QV_OBJECT_CLASS(QVUPackageFile)
public:
    QVUPackageFile* init() { return this; }
    QVUPackageFile* initWithOrderIndex(int32_t order, CFURLRef url, CFStringRef checksum,
                                       uint32_t sizeInBytes, CFStringRef version);
    int32_t fileOrderIndex() const { return order_; }
    uint32_t sizeInBytes() const { return size_; }
    CFStringRef checksumMD5() const { return checksum_; }
    CFURLRef url() const { return url_; }
    CFStringRef version() const { return version_; }

private:
    int32_t order_ = -1;
    uint32_t size_ = 0;
    NSRef<CFStringRef> checksum_;
    NSRef<CFURLRef> url_;
    NSRef<CFStringRef> version_;
};

class QVUPackage : public NSObject {
    QV_OBJECT_CLASS(QVUPackage)
public:
    QVUPackage* init();

    uint32_t packageID() const { return packageID_; }
    void setPackageID(uint32_t v) { packageID_ = v; }
    CFStringRef contentID() const { return contentID_; }
    void setContentID(CFStringRef v) { contentID_ = v; }
    uint32_t typeID() const { return typeID_; }
    void setTypeID(uint32_t v) { typeID_ = v; }
    CFStringRef title() const { return title_; }
    void setTitle(CFStringRef v) { title_ = v; }
    // The package's description is its object description too ("%@").
    CFStringRef packageDescription() const { return description_; }
    void setDescription(CFStringRef v) { description_ = v; }
    uint32_t sizeInBytes() const { return size_; }
    void setSizeInBytes(uint32_t v) { size_ = v; }
    CFMutableArrayRef filesList() const { return files_; } // of QVUPackageFile
    void setFilesList(CFMutableArrayRef files) { files_ = files; }
    // At the index, or at the end when the index is past it.
    void addFile(QVUPackageFile* file, CFIndex index);

    CFStringRef copyDescription() const override;

private:
    uint32_t packageID_ = 0;
    NSRef<CFStringRef> contentID_;
    uint32_t typeID_ = 0;
    NSRef<CFStringRef> title_;
    NSRef<CFStringRef> description_;
    uint32_t size_ = 0;
    NSRef<CFMutableArrayRef> files_;
};

class QVUPackageCatalog2 : public NSObject {
    QV_OBJECT_CLASS(QVUPackageCatalog2)
public:
    QVUPackageCatalog2* init();
    ~QVUPackageCatalog2() override;

    // Runs the three requests; true when the catalogue was read. Packages read before a failure stay.
    bool loadCatalogWithProductMasterOids(CFArrayRef productMasterOids, CFArrayRef contentTypes,
                                          CFStringRef osName, CFStringRef language, CFStringRef country,
                                          int serverType = kQVUServerProduction);
    // All packages read, in no defined order (autoreleased).
    CFArrayRef packages() const;
    // The first "/CCatalog/Packages" node of the catalogue document (empty when none).
    pugi::xml_node rawcatalog() const;

    // The catalogue's host ("HOST" or "HOST:PORT") for a server type: the final answer of its redirect
    // service (autoreleased); null when none came.
    static CFStringRef getHostForServerType(int serverType);

private:
    std::unique_ptr<pugi::xml_document> catalog_;
    NSRef<CFMutableDictionaryRef> packages_; // content id -> QVUPackage
};

// The elements' descriptions joined with the delimiter ("" for an empty array); autoreleased.
CFStringRef QVUArrayAsStringWithDelimiter(CFArrayRef array, CFStringRef delimiter);
// The first child element of that name (empty when none).
pugi::xml_node QVUChildNamed(pugi::xml_node node, const char* name);
// The text of every child, in order (autoreleased array of strings).
CFArrayRef QVUChildrenAsStrings(pugi::xml_node node);
