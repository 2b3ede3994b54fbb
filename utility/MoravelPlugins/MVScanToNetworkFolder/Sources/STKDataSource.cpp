// The browser sheet's data source.

#include "STKDataSource.h"
#include "ScanToNetworkFolderUIHandler.h"

#include <mvcommon/MVUtilities.h>

#include <appkit/NSAlert.h>
#include <foundation/NSException.h>

#include <string>

using Node = MV_NAME(FSNodeInfo);
using Utilities = MV_NAME(STKUtilities);

namespace {

// The result is autoreleased, so a caller that stores it must take its own reference. The bytes
// must be valid UTF-8, because CFStringCreateWithBytes gives null for others.
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}
// The outline's items are told apart by type alone: a string is a folder's path, an array is a
// group. Null is ruled out first, as CFGetTypeID needs an object.
bool IsString(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID();
}
bool IsArray(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFArrayGetTypeID();
}

// Splits a path and keeps the root as a component of its own: "/a//b/" gives "/", "a", "b". Empty
// pieces from doubled or trailing slashes are dropped.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> out;
    if (!path.empty() && path[0] == '/') {
        out.push_back("/");
    }
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        std::string c = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (!c.empty()) {
            out.push_back(c);
        }
        if (j == std::string::npos) {
            break;
        }
        i = j + 1;
    }
    return out;
}

// The reverse of Components from a given index: "/", "a", "b" gives "/a/b" from 0 and "a/b" from
// 1. An index at or past the end gives an empty string.
std::string Join(const std::vector<std::string>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        if (parts[i] == "/") {
            out += "/";
            continue;
        }
        // The root already ends in a slash, so a second one is added only between ordinary
        // components.
        if (!out.empty() && out.back() != '/') {
            out += "/";
        }
        out += parts[i];
    }
    return out;
}

} // namespace

// "/a/b" becomes "a/b" and "a/b" becomes "b"; a path of one component becomes empty. An empty path
// has no component to drop and is returned itself.
CFStringRef NSString_PATH_EXTENSTION_stringByDeletingFirstPathComponent(CFStringRef path) {
    if (path == nullptr) {
        return nullptr;
    }
    std::string p = qv::cf::UTF8(path);
    std::vector<std::string> parts = Components(p);
    if (parts.empty()) {
        return path;
    }
    return Str(Join(parts, 1));
}

// setBrowserProperties sets the two click selectors as the browser's actions by name, so they must
// stay listed here with the same spelling.
const NSClass& STKDataSource::classObject() {
    static const NSClass c = NSClass::make<STKDataSource, NSObject>("STKDataSource")
                                 .method<&STKDataSource::reloadData>("reloadData:")
                                 .method<&STKDataSource::browserSingleClick>("browserSingleClick:")
                                 .method<&STKDataSource::browserDoubleClick>("browserDoubleClick:");
    return c;
}
QV_REGISTER_CLASS(STKDataSource);

// The browser is fetched before setBrowserProperties, which does nothing without one. The content
// set here has no key order; the handler's initializeBrowser sets it again with the order of the
// groups.
STKDataSource* STKDataSource::initWithContoller(ScanToNetworkFolderUIHandler* controller) {
    if (controller == nullptr) {
        NSException::raise(NSInternalInconsistencyException, CFSTR("Invalid parameter not satisfying: %s"),
                           "inObject != nil");
    }
    mScanToNetworkController = controller;
    mSMBBrowser = controller->SMBBrowser();
    setBrowserProperties();
    setContent(controller->currentVolumesToBeListed());
    return this;
}

STKDataSource::~STKDataSource() {
    // The browser can outlive this object and holds plain pointers to it. They are cleared only
    // while the delegate is still this object, so a newer data source's settings are left alone.
    if (mSMBBrowser != nullptr && mSMBBrowser->delegate() == this) {
        mSMBBrowser->setDelegate(nullptr);
        mSMBBrowser->setTarget(nullptr);
    }
}

// Null content leaves the old content and keys in place. If the order names at least one key of
// the content, only the named keys are shown: with the order local, network and a content of
// network alone, keys_ holds just network.
void STKDataSource::setContent(CFDictionaryRef content, CFArrayRef keyOrder) {
    if (content == nullptr) {
        return;
    }
    // The group arrays in this dictionary serve as the outline's items, so they must live as long
    // as the outline shows them. After a change the outline has to be reloaded, as both callers in
    // the handler do.
    mRootContent = content;
    keys_.clear();
    if (keyOrder != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(keyOrder); ++i) {
            const void* k = CFArrayGetValueAtIndex(keyOrder, i);
            if (IsString(k) && CFDictionaryContainsKey(content, k)) {
                keys_.emplace_back(static_cast<CFStringRef>(k));
            }
        }
    }
    if (keys_.empty()) {
        CFIndex n = CFDictionaryGetCount(content);
        std::vector<const void*> keys(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(content, keys.data(), nullptr);
        for (const void* k : keys) {
            if (IsString(k)) {
                keys_.emplace_back(static_cast<CFStringRef>(k));
            }
        }
    }
}

// An array that is empty or does not start with a string clears the root path; an object that is
// neither array nor string leaves it as it was. The copy guards against a mutable string changing
// later.
void STKDataSource::setInitialPath(id path) {
    if (path == nullptr) {
        NSException::raise(NSInternalInconsistencyException, CFSTR("Invalid parameter not satisfying: %s"),
                           "inPath != nil");
    }
    if (IsArray(path)) {
        auto a = static_cast<CFArrayRef>(path);
        const void* first = CFArrayGetCount(a) > 0 ? CFArrayGetValueAtIndex(a, 0) : nullptr;
        mRootPath =
            IsString(first)
                ? NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, static_cast<CFStringRef>(first)))
                : NSRef<CFStringRef>();
    } else if (IsString(path)) {
        mRootPath = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, static_cast<CFStringRef>(path)));
    }
}

void STKDataSource::setBrowserProperties() {
    if (mSMBBrowser == nullptr) {
        return;
    }
    mSMBBrowser->setCellClass(&MV_NAME(FSBrowserCell)::classObject());
    mSMBBrowser->setTarget(NSId(this));
    mSMBBrowser->setAction(QV_SEL("browserSingleClick:"));
    mSMBBrowser->setDoubleAction(QV_SEL("browserDoubleClick:"));
    mSMBBrowser->setMaxVisibleColumns(2);
    // A column may shrink to a quarter of the browser's width, while at most two are visible at
    // once.
    mSMBBrowser->setMinColumnWidth(mSMBBrowser->frame().size.width / 4);
    mSMBBrowser->setSeparatesColumns(false);
    mSMBBrowser->setDelegate(this);
}

// Turns a row among the top-level groups into its array. An index out of range, missing content or
// a value that is not an array gives null.
CFArrayRef STKDataSource::groupAt(NSInteger index) const {
    if (index < 0 || index >= static_cast<NSInteger>(keys_.size()) || !mRootContent) {
        return nullptr;
    }
    const void* v = CFDictionaryGetValue(mRootContent, keys_[static_cast<size_t>(index)].get());
    return IsArray(v) ? static_cast<CFArrayRef>(v) : nullptr;
}

CFStringRef STKDataSource::keyOfGroup(id group) const {
    for (const NSRef<CFStringRef>& k : keys_) {
        // Compares by identity, not by content, because the outline hands back the very array it
        // got from groupAt. Two groups with equal folder lists therefore still get their own
        // titles.
        if (CFDictionaryGetValue(mRootContent, k.get()) == group) {
            return k;
        }
    }
    return nullptr;
}

// Counts the rows of the fully opened outline, one title per group plus its folders: groups of 3
// and 2 folders give 4 + 3 = 7. The handler uses it as the row limit when it expands everything.
NSInteger STKDataSource::totalItemsInTableView() {
    NSInteger total = 0;
    for (const NSRef<CFStringRef>& k : keys_) {
        const void* v = CFDictionaryGetValue(mRootContent, k.get());
        total += IsArray(v) ? CFArrayGetCount(static_cast<CFArrayRef>(v)) + 1 : 2;
    }
    return total;
}

void STKDataSource::reloadData(id) {
    if (mSMBBrowser != nullptr) {
        mSMBBrowser->loadColumnZero();
    }
}

// A null item stands for the invisible root, whose children are the groups; a folder string has no
// children here, since its subfolders appear in the column browser.
NSInteger STKDataSource::outlineViewNumberOfChildrenOfItem(NSOutlineView*, id item) {
    if (item == nullptr) {
        return static_cast<NSInteger>(keys_.size());
    }
    return IsArray(item) ? CFArrayGetCount(static_cast<CFArrayRef>(item)) : 0;
}

bool STKDataSource::outlineViewIsItemExpandable(NSOutlineView*, id item) {
    return !IsString(item);
}

id STKDataSource::outlineViewChildOfItem(NSOutlineView*, NSInteger index, id item) {
    if (item == nullptr) {
        return groupAt(index);
    }
    if (IsArray(item) && index >= 0 && index < CFArrayGetCount(static_cast<CFArrayRef>(item))) {
        return CFArrayGetValueAtIndex(static_cast<CFArrayRef>(item), index);
    }
    return nullptr;
}

// A folder's value is its full path; outlineViewWillDisplayCell then replaces the shown text with
// the last component.
id STKDataSource::outlineViewObjectValueForTableColumn(NSOutlineView*, NSTableColumn*, id item) {
    return IsArray(item) ? keyOfGroup(item) : item;
}

void STKDataSource::outlineViewWillDisplayCell(NSOutlineView*, NSCell* cell, NSTableColumn*, id item) {
    auto* text = NSObjectCast<NSTextFieldCell>(NSId(cell));
    if (IsArray(item)) {
        if (text != nullptr) {
            text->setStringValue(keyOfGroup(item));
        }
        // The outline reuses a cell for many rows, so image and enabled state are set in both
        // branches; otherwise a group title could keep the icon of a folder drawn before it.
        cell->setImage(nullptr);
        cell->setEnabled(false);
    } else if (IsString(item)) {
        Node* node = Node::nodeWithParent(nullptr, static_cast<CFStringRef>(item));
        if (text != nullptr) {
            text->setStringValue(node->lastPathComponent());
        }
        cell->setImage(node->iconImageOfSize(NSMakeSize(16, 16)));
        cell->setEnabled(true);
    }
}

// A known share wins: share "Docs" with "a/b" below it gives "Docs/a/b". Otherwise the path
// decides: a chosen "/srv/docs" gives "docs", a chosen "/Users/x/Public" gives "x/Public", and
// "/srv/docs/a" reached in the browser gives "docs/a".
CFStringRef STKDataSource::smbPathForFolder(CFStringRef path, bool sharedFolder) {
    std::string share, below;
    if (Utilities::shareForPath(path, &share, &below)) {
        return Str(below.empty() ? share : share + "/" + below);
    }
    std::string p = qv::cf::UTF8(path);
    std::vector<std::string> parts = Components(p);
    if (sharedFolder && p.compare(0, 7, "/Users/") != 0) {
        return Str(parts.empty() ? std::string() : parts.back());
    }
    // Less its first two components ("/" and the first folder).
    return Str(Join(parts, 2));
}

// Selecting a folder makes it the browser's root and fills the handler's values: setSmbPath gives
// the path, setInformationFromSelectedPath the server, domain and user. With no selection the root
// is cleared, so the browser shows no rows. A group item does not change the root.
void STKDataSource::outlineViewSelectionDidChange(NSNotification* notification) {
    auto* outline = NSObjectCast<NSOutlineView>(notification ? notification->object() : nullptr);
    id item = outline ? outline->itemAtRow(outline->selectedRow()) : nullptr;
    NSRef<STKDataSource*> keep(this);
    if (item == nullptr) {
        mRootPath = nullptr;
    } else {
        if (IsString(item)) {
            setInitialPath(item);
        }
        if (mRootPath && mScanToNetworkController != nullptr) {
            mScanToNetworkController->setSmbPath(smbPathForFolder(mRootPath, true));
            mScanToNetworkController->setInformationFromSelectedPath(mRootPath);
        }
    }
    if (mSMBBrowser != nullptr) {
        mSMBBrowser->loadColumnZero();
    }
}

// Column 0 lists the root itself. Deeper columns append the browser's own path, which starts with
// a slash: root "/srv/docs" and "/a" give "/srv/docs/a".
CFStringRef STKDataSource::pathToColumn(NSInteger column) {
    if (!mRootContent) {
        return nullptr;
    }
    if (column == 0) {
        return mRootPath;
    }
    if (!mRootPath || mSMBBrowser == nullptr) {
        return nullptr;
    }
    std::string root = qv::cf::UTF8(mRootPath.get());
    std::string below = qv::cf::UTF8(mSMBBrowser->pathToColumn(column));
    // A root ending in a slash loses it, so "/" and "/a" join to "/a" and not "//a".
    if (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    return Str(root + below);
}

// Both browser callbacks get their nodes here, so the row count and the cells are drawn from the
// same path. Null means that the column has no path yet.
CFArrayRef STKDataSource::visibleNodesAtColumn(NSInteger column) {
    CFStringRef path = pathToColumn(column);
    if (path == nullptr) {
        return nullptr;
    }
    return Node::nodeWithParent(nullptr, path)->visibleSubNodes();
}

NSInteger STKDataSource::browserNumberOfRowsInColumn(NSBrowser*, NSInteger column) {
    CFArrayRef nodes = visibleNodesAtColumn(column);
    return nodes ? CFArrayGetCount(nodes) : 0;
}

void STKDataSource::browserWillDisplayCell(NSBrowser*, NSBrowserCell* cell, NSInteger row, NSInteger column) {
    CFArrayRef nodes = visibleNodesAtColumn(column);
    auto* fsCell = NSObjectCast<MV_NAME(FSBrowserCell)>(NSId(cell));
    // The folder can change on disk between the count and the drawing, so the row is checked
    // against the list as it is now.
    if (nodes == nullptr || fsCell == nullptr || row < 0 || row >= CFArrayGetCount(nodes)) {
        return;
    }
    auto* node = NSObjectCast<Node>(CFArrayGetValueAtIndex(nodes, row));
    fsCell->setNodeInfo(node);
    fsCell->setAttributedStringValueFromFSNodeInfo(node);
}

void STKDataSource::browserSingleClick(id) {
    if (mSMBBrowser == nullptr || mScanToNetworkController == nullptr) {
        return;
    }
    // The path to column n ends with the item selected in column n - 1, hence the + 1: a selection
    // in column 0 gives the root plus that folder. With nothing selected the browser answers -1,
    // and the root itself is taken.
    CFStringRef path = pathToColumn(mSMBBrowser->selectedColumn() + 1);
    if (path == nullptr) {
        return;
    }
    // Only the path changes; server, domain and user still come from the shared folder chosen in
    // the outline.
    mScanToNetworkController->setSmbPath(smbPathForFolder(path, false));
}

void STKDataSource::browserDoubleClick(id sender) {
    browserSingleClick(sender);
}

namespace {
CFDictionaryRef FontAttributes(double size, bool bold) {
    CFMutableDictionaryRef a = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &size);
    CFDictionarySetValue(a, kQVFontSizeAttribute, n);
    // The dictionary holds its own reference to the number, so the one from CFNumberCreate ends
    // here.
    CFRelease(n);
    if (bold) {
        CFDictionarySetValue(a, kQVBoldFontAttribute, kCFBooleanTrue);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(a));
}
} // namespace

CFDictionaryRef STKDataSource::normalFontAttributes() {
    return FontAttributes(QVSystemFontSize(), false);
}
CFDictionaryRef STKDataSource::boldFontAttributes() {
    return FontAttributes(QVSystemFontSize(), true);
}
CFDictionaryRef STKDataSource::smallFontAttributes() {
    return FontAttributes(QVSystemFontSize(), false);
}

// The runs are added in display order, label then value, for the name and then the type. A null
// node gives an empty array, not null.
CFArrayRef STKDataSource::attributedInspectorStringForFSNode(MV_NAME(FSNodeInfo) * node) {
    CFMutableArrayRef runs = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    auto add = [runs](CFStringRef text, CFDictionaryRef attributes) {
        const void* keys[] = {CFSTR("Text"), CFSTR("Attributes")};
        const void* values[] = {text, attributes};
        CFDictionaryRef run = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
        CFArrayAppendValue(runs, run);
        CFRelease(run);
    };
    if (node != nullptr) {
        add(CFSTR("Name: "), boldFontAttributes());
        add(Str(qv::cf::UTF8(node->lastPathComponent()) + "\n"), normalFontAttributes());
        add(CFSTR("Type: "), boldFontAttributes());
        add(Str(qv::cf::UTF8(node->fsType()) + "\n"), normalFontAttributes());
    }
    return static_cast<CFArrayRef>(CFAutorelease(runs));
}

NSInteger STKDataSource::handleFolderSelectionErr(NSInteger code) {
    const char* title = code == -50 ? "SERVER_PARAM_ERR_TITLE" : code == -54 ? "NO_PERM_ERR_TITLE" : nullptr;
    // Every code but -50 gets the second text here, but those other than -54 have no title and
    // leave at the next test.
    const char* text = code == -50 ? "SERVER_PARAM_ERR_DESC" : "NO_PERM_ERR_DESC";
    if (title == nullptr) {
        return 1;
    }
    NSAlert* alert = NSAlert::alertWithMessageText(
        MV_NAME(STKScanCommonUtility)::localizedStringForString(Str(title)), nullptr, nullptr, nullptr,
        MV_NAME(STKScanCommonUtility)::localizedStringForString(Str(text)));
    return alert->runModal();
}
