// The base of status monitors.

#include <ovkcommon/OVKMonitor.h>

#include "OVKSupport.h"

#include <foundation/NSBundle.h>

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

// Holds what status monitors have in common: the printer connection, the configuration looked up
// from it, text from the monitor's own bundle, and a helper that shortens a text to its field.
// initWithPrinterConnection has to store the connection before it asks for the configuration,
// since the lookup is given the stored one. The bundle is found from the object's class, so a
// monitor in a plug-in reads its own resources.
const NSClass& OVKMonitor::classObject() {
    static const NSClass c = NSClass::make<OVKMonitor, NSObject>("OVKMonitor");
    return c;
}
QV_REGISTER_CLASS(OVKMonitor);

OVKMonitor::~OVKMonitor() = default;

OVKMonitor* OVKMonitor::initWithPrinterConnection(NSObject* connection) {
    _printerConnection = connection;
    _config = configurationForConnection(bundle(), printerConnection());
    return this;
}

OVKInfo* OVKMonitor::configurationForConnection(CFBundleRef bundle,
                                                OVKPrinterConnectionProtocol* connection) {
    if (bundle == nullptr || connection == nullptr) {
        return nullptr;
    }
    CFURLRef url = CFBundleCopyResourceURL(bundle, CFSTR("QVPU_Universal"), CFSTR("cdb"), CFSTR("Config"));
    if (url == nullptr) {
        return nullptr;
    }
    // Both url and path come from Copy functions and are released here; path has to live until the
    // lookup has returned.
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    OVKInfo* config = OVKXMLConfigInfoProvider::configForDataBasePath(path, connection->modelName(),
                                                                      connection->connectionType(), nullptr);
    CFRelease(path);
    return config;
}

CFBundleRef OVKMonitor::bundle() const {
    return NSBundleForClass(objcClass());
}

CFStringRef OVKMonitor::localizedString(CFStringRef key) const {
    return localizedStringInBundle(bundle(), key);
}

CFStringRef OVKMonitor::localizedStringInBundle(CFBundleRef b, CFStringRef key) {
    if (key == nullptr) {
        return CFSTR("");
    }
    // Without a bundle the key itself is shown, so the caller still has a text.
    if (b == nullptr) {
        return key;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFBundleCopyLocalizedString(b, key, CFSTR(""), CFSTR("Localizable"))));
}

CFStringRef OVKMonitor::statusLineSeparator() {
    return CFSTR(", ");
}

void OVKMonitor::textFieldSetStringValueWithTruncate(NSTextField* field, CFStringRef text) {
    if (field == nullptr) {
        return;
    }
    CFStringRef whole = text ? text : CFSTR("");
    QWidget* w = field->widget();
    // A field 104 points wide leaves 100 for the text; at 4 points or less nothing is left and the
    // text goes in uncut.
    int width = static_cast<int>(field->frame().size.width) - 4;
    if (w == nullptr || width <= 0) {
        field->setStringValue(whole);
        return;
    }
    QString full = QVQString(whole);
    QString shown = QFontMetrics(w->font()).elidedText(full, Qt::ElideRight, width);
    NSRef<CFStringRef> cut = NSRef<CFStringRef>::adopt(QVCFStringCreate(shown));
    field->setStringValue(cut);
    // The tooltip carries the whole text only when it was cut; otherwise null takes the place of
    // one set for an earlier, longer text.
    field->setToolTip(shown == full ? nullptr : whole);
}
