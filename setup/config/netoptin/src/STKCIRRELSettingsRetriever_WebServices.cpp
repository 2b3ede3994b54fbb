// The printer id from the device's web printing configuration document; the snapshot camera and the
// settings panel of development.

#include <netoptin/STKCIRRELSettingsRetriever_WebServices.h>

#include <qvdevicemodel/ADMConfigureFactory.h>
#include <qvdevicemodel/ADMCoreFactory.h>

#include <devicemodel/DMConstants.h>

#include <installerplugin/STKLog.h>

#include <appkit/NSView.h>

#include <corefoundation/CFString.h>
#include <foundation/NSAutoreleasePool.h>

#include <QDateTime>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QWidget>

#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace {
const CFStringRef kConfigResource = CFSTR("/Cirrel/CirrelConfigDyn.xml");
// pugixml compares the "ep:" prefix as plain text and does not resolve namespaces, so a document
// that bound the same namespace to another prefix would give no match.
const char* const kPrinterIDPath = "//ep:CirrelConfigDyn/ep:PrinterID";
constexpr int kOperationTimeout = 3;
} // namespace

const NSClass& STKCIRRELSettingsRetriever_WebServices::classObject() {
    // Built on the first call and shared by all later ones. C++ guards the initialisation of a
    // local static, so concurrent first calls still make one object.
    static const NSClass c =
        NSClass::make<STKCIRRELSettingsRetriever_WebServices, NSObject>("STKCIRRELSettingsRetriever_WebServices");
    return c;
}
QV_REGISTER_CLASS(STKCIRRELSettingsRetriever_WebServices);

CFStringRef STKCIRRELSettingsRetriever_WebServices::getPrinterIDWithURI(CFStringRef uri) {
    STKCIRRELSettingsRetriever_WebServices* r = alloc()->initWithDeviceUri(uri);
    // The retain is balanced by the autorelease: the caller gets a reference it does not own and
    // must retain the id to keep it longer. A null r means that the initialiser gave up, and no
    // request is sent.
    CFStringRef id = r ? static_cast<CFStringRef>(CFAutorelease(NSRetain(r->getPrinterID()))) : nullptr;
    NSRelease(r);
    return id;
}

CFStringRef STKCIRRELSettingsRetriever_WebServices::getPrinterIDWithServiceInfo(NSObject* serviceInfo) {
    STKCIRRELSettingsRetriever_WebServices* r = alloc()->initWithServiceInfo(serviceInfo);
    CFStringRef id = r ? static_cast<CFStringRef>(CFAutorelease(NSRetain(r->getPrinterID()))) : nullptr;
    NSRelease(r);
    return id;
}

// The info made here is owned, so it is released once the retriever holds its own reference. A
// null uri gives a null info, which makes initWithServiceInfo release the receiver; after that
// call only the returned pointer may be used, not this.
STKCIRRELSettingsRetriever_WebServices* STKCIRRELSettingsRetriever_WebServices::initWithDeviceUri(CFStringRef uri) {
    ADMServiceInfoImp* info = uri ? ADMCoreFactory::newServiceInfoWithURI(uri) : nullptr;
    STKCIRRELSettingsRetriever_WebServices* self = initWithServiceInfo(info);
    NSRelease(info);
    return self;
}

STKCIRRELSettingsRetriever_WebServices*
STKCIRRELSettingsRetriever_WebServices::initWithServiceInfo(NSObject* serviceInfo) {
    if (serviceInfo == nullptr) {
        release();
        return nullptr;
    }
    deviceServiceInfo = serviceInfo;
    return this;
}

STKCIRRELSettingsRetriever_WebServices::~STKCIRRELSettingsRetriever_WebServices() = default;

CFDataRef STKCIRRELSettingsRetriever_WebServices::getCIRRELConfigData() {
    // The factory is needed just to make the provider and is let go before the request. A null
    // provider ends the method early with a log entry.
    NSRef<ADMHTTPServiceFactory*> factory = NSRef<ADMHTTPServiceFactory*>::adopt(ADMCoreFactory::newHTTPServiceFactory());
    ADMHTTPAccessProvider* provider =
        factory->newHTTPAccessProviderWithServiceInfo(deviceServiceInfo.get(), kDMNUDMChannelName, nullptr);
    factory = nullptr;
    if (provider == nullptr) {
        Log("Failed to get \"CirrelConfigDyn.xml\" tree. Error = %@", CFSTR("no access to the device"));
        return nullptr;
    }
    int timeout = kOperationTimeout;
    CFNumberRef seconds = CFNumberCreate(nullptr, kCFNumberIntType, &timeout);
    const void* k[] = {kDMParameterOperationTimeoutKey};
    const void* v[] = {seconds};
    // The type callbacks make the dictionary retain the number, so both local references can be
    // released as soon as they are handed on. The parameters must be set before performRequest for
    // the time-out to apply to it.
    CFDictionaryRef params = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    CFRelease(seconds);
    provider->setParameters(params);
    CFRelease(params);
    ADMHTTPRequest* request = ADMHTTPRequest::alloc()->initWithMethod(kDMHTTPGetMethod, kConfigResource);
    request->setRequiresSecureTransport(true);
    CFErrorRef error = nullptr;
    ADMHTTPResponse* response = provider->performRequest(request, &error);
    CFDataRef data = nullptr;
    // An error's own description is preferred for the log. Without one the status is logged: a 404
    // gives "the device answered 404", and no response at all gives "the device answered 0".
    if (response == nullptr || error != nullptr || response->statusCode() != 200) {
        CFStringRef description = error ? CFErrorCopyDescription(error)
                                        : CFStringCreateWithFormat(nullptr, nullptr, CFSTR("the device answered %ld"),
                                                                   response ? response->statusCode() : 0L);
        Log("Failed to get \"CirrelConfigDyn.xml\" tree. Error = %@", description);
        CFRelease(description);
    }
    // Tested apart from the failure above: a 200 answer that also carries an error is logged, yet
    // its body is still returned. The retain here is balanced by the autorelease at the end.
    if (response && response->statusCode() == 200) {
        data = static_cast<CFDataRef>(NSRetain(response->data()));
    }
    if (error) {
        CFRelease(error);
    }
    NSRelease(request);
    NSRelease(ADMObjectOf(provider));
    return data ? static_cast<CFDataRef>(CFAutorelease(data)) : nullptr;
}

// Nothing is cached: each call performs a new request and blocks until it is answered or fails.
CFStringRef STKCIRRELSettingsRetriever_WebServices::getPrinterID() {
    CFDataRef data = getCIRRELConfigData();
    CFStringRef id = nullptr;
    if (data) {
        // Bytes that are not valid UTF-8 give a null text. xmlDocumentFromString accepts that and
        // returns null, so the id stays null.
        CFStringRef text = CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                                   kCFStringEncodingUTF8, false);
        pugi::xml_document* document = xmlDocumentFromString(text);
        if (text) {
            CFRelease(text);
        }
        if (document) {
            id = valueForElement(kPrinterIDPath, document);
            // The id is a separate string, not a view into the tree, so the document can go first.
            delete document;
        }
    }
    Log("Printer ID is [%@]", id);
    if (id == nullptr) {
        Log("PrinterID does not exist");
    }
    return id;
}

pugi::xml_document* STKCIRRELSettingsRetriever_WebServices::xmlDocumentFromString(CFStringRef text) {
    std::string utf8 = text ? qv::cf::UTF8(text) : std::string();
    auto* document = new pugi::xml_document();
    // load_buffer parses its own copy, so utf8 need not outlive this method. Trimming removes
    // white space around text: an element holding " abc " reads as "abc".
    pugi::xml_parse_result parsed = document->load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_trim_pcdata);
    if (text == nullptr || !parsed || document->document_element().empty()) {
        Log("Failed to create xml ");
        delete document;
        return nullptr;
    }
    return document;
}

CFStringRef STKCIRRELSettingsRetriever_WebServices::valueForElement(const char* xpath, pugi::xml_document* document) {
    if (xpath == nullptr || document == nullptr) {
        return nullptr;
    }
    // pugixml throws for an expression it cannot compile or one that does not yield nodes; both
    // end as null here, the same as no match.
    try {
        pugi::xpath_node_set nodes = document->select_nodes(xpath);
        if (nodes.empty()) {
            return nullptr;
        }
        // Document order makes the choice predictable: of two matching elements, the earlier one
        // wins.
        nodes.sort();
        // An XPath match is either an element or an attribute, and each is read differently. An
        // element without text gives an empty string, not null, so callers must not take a
        // non-null result as non-empty.
        std::string value = nodes.first().node() ? nodes.first().node().text().get() : nodes.first().attribute().value();
        return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithBytes(
            nullptr, reinterpret_cast<const UInt8*>(value.data()), static_cast<CFIndex>(value.size()),
            kCFStringEncodingUTF8, false)));
    } catch (const pugi::xpath_exception&) {
        return nullptr;
    }
}

// ---- the snapshot camera ----
const NSClass& RSUICamera::classObject() {
    static const NSClass c = NSClass::make<RSUICamera, NSObject>("RSUICamera");
    return c;
}
QV_REGISTER_CLASS(RSUICamera);

// The flag is never reset, so null is returned even after the first instance has been released.
// The lock keeps two threads from both seeing it unset.
RSUICamera* RSUICamera::allocWithZone() {
    static std::mutex lock;
    static bool made = false;
    std::lock_guard<std::mutex> hold(lock);
    if (made) {
        return nullptr;
    }
    made = true;
    return alloc();
}

void RSUICamera::setRollName(CFStringRef name) {
    // The copy shields the roll from later changes to a mutable string. Null clears the roll,
    // after which takePicture returns false.
    m_CurrentRoll = NSRef<CFStringRef>::adopt(name ? CFStringCreateCopy(nullptr, name) : nullptr);
}

bool RSUICamera::takePicture(NSObject* object, CFStringRef pictureName) {
    auto* view = NSObjectCast<NSView>(NSId(object));
    QWidget* widget = view ? view->widget() : nullptr;
    if (widget == nullptr || !m_CurrentRoll) {
        return false;
    }
    const char* home = std::getenv("HOME");
    std::string roll = qv::cf::UTF8CString(m_CurrentRoll.get()).value_or(std::string());
    // The roll must be a single, visible folder name: "a/b" or ".." would lead out of the intended
    // place under Pictures.
    if (home == nullptr || roll.empty() || roll.find('/') != std::string::npos || roll[0] == '.') {
        return false;
    }
    std::filesystem::path folder = std::filesystem::path(home) / "Pictures" / roll;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The result of the creation is not checked by itself; what counts is that a folder is there
    // now, whether new or old.
    if (!std::filesystem::is_directory(folder, ec)) {
        return false;
    }
    // The default name has a resolution of one second, so two pictures within the same second
    // share a name and the later one replaces the earlier.
    std::string name = pictureName ? qv::cf::UTF8CString(pictureName).value_or(std::string())
                                   : QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
    if (name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    std::filesystem::path file = folder / (name + ".pdf");
    // Written under a hidden name in the same folder, so the rename stays on one file system and
    // the final name does not show a half-written PDF.
    std::filesystem::path temp = folder / ("." + name + ".pdf.new");
    {
        // The inner block matters: leaving it destroys the painter, then the writer, which
        // completes the PDF before the rename.
        QPdfWriter writer(QString::fromStdString(temp.string()));
        // At 72 dots per inch one device unit is one point, so a widget of 300 by 200 gets a page
        // of 300 by 200 points and is drawn unscaled.
        writer.setPageSize(QPageSize(QSizeF(widget->width(), widget->height()), QPageSize::Point));
        writer.setResolution(72);
        QPainter painter(&writer);
        widget->render(&painter);
    }
    std::filesystem::rename(temp, file, ec);
    return !ec;
}

// ---- the settings panel of development ----
const NSClass& Test_STKWebServices::classObject() {
    static const NSClass c = NSClass::make<Test_STKWebServices, NSObject>("Test_STKWebServices");
    return c;
}
QV_REGISTER_CLASS(Test_STKWebServices);

Test_STKWebServices* Test_STKWebServices::init() {
    // Called directly so that the dictionary exists without a nib. Any further call replaces the
    // settings with an empty dictionary.
    awakeFromNib();
    return this;
}

void Test_STKWebServices::awakeFromNib() {
    m_SettingsDict = NSRef<CFMutableDictionaryRef>::adopt(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

void Test_STKWebServices::setSettings(CFDictionaryRef settings) {
    // A shallow copy: later changes to the caller's dictionary are not seen, but the values are
    // shared. Null gives an empty dictionary, so settings() stays non-null.
    m_SettingsDict = NSRef<CFMutableDictionaryRef>::adopt(
        settings ? CFDictionaryCreateMutableCopy(nullptr, 0, settings)
                 : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

CFStringRef Test_STKWebServices::copyDescription() const {
    // Both branches return a string the caller must release; the second serves an object whose
    // init has not run.
    return m_SettingsDict ? CFRedactionCopyDescription(m_SettingsDict.get()) : CFStringCreateCopy(nullptr, CFSTR("(null)"));
}
