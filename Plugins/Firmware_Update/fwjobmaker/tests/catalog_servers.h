/*
 * Serves the catalogue client's redirect and XML answers from loopback servers and points the
 * client at them. A test passes CatalogPackage values to serve(), and the document builders turn
 * them into the bodies of the catalogue server's routes. The constructor makes the redirects from
 * the catalogue server's URL and overrides the client's redirect URLs for server types 0 to 2.
 * Those overrides live outside the object, so the destructor takes them back. Check ready() first,
 * and call serve() before a load, because until then the class has given the catalogue server no
 * route.
 */
#pragma once
// The package catalogue as the tests serve it: a redirect service on one loopback server, the catalogue
// on another (the redirect's target), and the packages' files on a third, each with its request log.
// The documents are written from the packages given, in the catalogue's formats.

#include "QVUPackageCatalog2.h"

#include <httpserver/HttpServerProcess.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

using httpservertest::HttpServer;
using httpservertest::Route;

// Sizes and orders are text so that a test can serve values no number could hold, such as the size
// " 42kB". Only the location is escaped for XML; the other fields go into the document as they
// stand.
struct CatalogFile {
    std::string location = {};                // FileLocation ("" leaves it out)
    std::string size = "1000";                // FileSize
    std::string order = "0";                  // FileOrder
    std::string version = "2.2.0";            // FileVersion
    // An empty string still writes an empty FileCheckSum element; only std::nullopt omits it.
    std::optional<std::string> checksum = {}; // FileCheckSum (none: left out)
};

// The content id joins the two documents: CatalogDocument writes everything but the files,
// ContentDocument only the content id and the files.
struct CatalogPackage {
    std::string id = "1";
    std::string contentID = {};
    std::string title = "Firmware";
    std::string description = "A firmware update";
    std::string type = "20011";
    std::string size = "12345";
    std::vector<CatalogFile> files = {};
};

// The client adds a query to these paths; the routes are given the bare path.
inline const char* kIDsPath = "/tdiags/packagecatalog2/catalog.asmx/GetOSLanguageCountryId";
inline const char* kCatalogPath = "/tdiags/packagecatalog2/catalog.asmx/GetCatalogByOid";
inline const char* kContentPath = "/tdiags/filetransferservice/transfer.asmx/GetDownloadContent";

// The space before 9 and the extra element are there on purpose: the client must still ask for
// Language=9.
inline std::string IDsDocument() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<OSLanguageCountry><OSId>7</OSId><LanguageId> 9</LanguageId><CountryId>11</CountryId>"
           "<Other>ignored</Other></OSLanguageCountry>\n";
}

inline std::string CatalogDocument(const std::vector<CatalogPackage>& packages) {
    std::string d = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CCatalog><Version>3</Version><Packages>\n";
    for (const CatalogPackage& p : packages) {
        d += "<Package><Id>" + p.id + "</Id><Content><ContentId>" + p.contentID +
             "</ContentId><ContentTitle>" + httpservertest::XMLEscaped(p.title) +
             "</ContentTitle><ContentDescription>" + httpservertest::XMLEscaped(p.description) +
             "</ContentDescription><ContentTypeId>" + p.type + "</ContentTypeId><ContentSize>" + p.size +
             "</ContentSize></Content></Package>\n";
    }
    return d + "</Packages></CCatalog>\n";
}

// Writes one Content per package without merging, so two packages with the same content id give
// two elements with that id.
inline std::string ContentDocument(const std::vector<CatalogPackage>& packages) {
    std::string d = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DownloadContent><Contents>\n";
    for (const CatalogPackage& p : packages) {
        d += "<Content><ContentId>" + p.contentID + "</ContentId><Files>";
        for (const CatalogFile& f : p.files) {
            d += "<File>";
            if (!f.location.empty()) {
                d += "<FileLocation>" + httpservertest::XMLEscaped(f.location) + "</FileLocation>";
            }
            d += "<FileSize>" + f.size + "</FileSize><FileOrder>" + f.order + "</FileOrder><FileVersion>" +
                 f.version + "</FileVersion>";
            if (f.checksum) {
                d += "<FileCheckSum>" + *f.checksum + "</FileCheckSum>";
            }
            d += "</File>";
        }
        d += "</Files></Content>\n";
    }
    return d + "</Contents></DownloadContent>\n";
}

class CatalogServers {
public:
    // files: the folder the file server serves.
    explicit CatalogServers(const std::string& files)
        : files_(std::make_unique<HttpServer>(std::vector<Route>{}, files)),
          catalog_(std::make_unique<HttpServer>()), hopgate_(std::make_unique<HttpServer>()) {
        // The query makes the redirect's target recognisable in the catalogue server's log.
        setHopgate(catalog_->url("/landing?from=hopgate"));
        for (int type = 0; type < 3; ++type) {
            QVUCatalogSetHopgateURL(type, S(hopgate_->url(HopgatePath(type))));
        }
    }
    ~CatalogServers() {
        // The URLs set by the constructor belong to servers destroyed with this object, so all
        // three types are reset before the members go.
        for (int type = 0; type < 3; ++type) {
            QVUCatalogSetHopgateURL(type, nullptr);
        }
    }
    bool ready() const { return files_->ready() && catalog_->ready() && hopgate_->ready(); }

    static const char* HopgatePath(int type) {
        // Any type but 1 and 2 gets the last path, so 7 is treated like 0.
        return type == 1   ? "/embed/rules_engine_3_staging"
               : type == 2 ? "/embed/rules_engine_3_test"
                           : "/embed/rules_engine_3";
    }
    // Every server type's redirect service sends to the URL.
    void setHopgate(const std::string& target) {
        // Can be called again in the middle of a test to send later loads to another server.
        std::vector<Route> routes;
        for (int type = 0; type < 3; ++type) {
            routes.push_back(Route{.path = HopgatePath(type), .status = 302, .location = target});
        }
        hopgate_->setRoutes(routes);
    }
    // The catalogue's answers for the packages; a route given replaces the one of its path.
    void serve(const std::vector<CatalogPackage>& packages, const std::vector<Route>& replacing = {}) {
        // The given routes go in front and the standard ones are still appended, so replacing
        // relies on the server answering with the first route that matches a path.
        std::vector<Route> routes = replacing;
        routes.push_back(
            Route{.path = "/landing", .contentType = "text/html", .body = "<html>catalogue</html>"});
        routes.push_back(Route{.path = kIDsPath, .contentType = "text/xml", .body = IDsDocument()});
        routes.push_back(
            Route{.path = kCatalogPath, .contentType = "text/xml", .body = CatalogDocument(packages)});
        routes.push_back(
            Route{.path = kContentPath, .contentType = "text/xml", .body = ContentDocument(packages)});
        catalog_->setRoutes(routes);
    }

    HttpServer& files() { return *files_; }
    HttpServer& catalog() { return *catalog_; }
    HttpServer& hopgate() { return *hopgate_; }

private:
    static CFStringRef S(const std::string& s) {
        // Autoreleased, so callers must not release it.
        return static_cast<CFStringRef>(
            CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
    }
    std::unique_ptr<HttpServer> files_, catalog_, hopgate_;
};

} // namespace fwtest
