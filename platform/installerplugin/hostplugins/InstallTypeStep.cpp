// The installer's own "Installation Type" page (installtype.plugin, named by a flow before the install
// plug-in): the software offered for the device model, as the standard (easy) list or, after
// Customize, as the custom outline of check boxes with the action word and size of each option, the
// selected option's description and the space the choice needs. Locked options show a disabled check
// box. Continue hands the choice to the flow's model: the package-group nodes to install
// (kSTKInstallItems, those installed whatever the user chooses included), the chosen options
// (kSTKCustomInstallItems), whether a restart is needed, the model name and the install option bits
// (8: the recommended software).
//
// The options themselves are the install plug-in's (installpanel.plugin in the host's "Plugins"): its
// bundle is loaded, its classes found by name and its nodes asked through STKInstallOptionNode.

#include <installerplugin/STKBasePlugin.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKInstallOptionNode.h>
#include <installerplugin/STKLog.h>

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSOutlineView.h>
#include <appkit/NSView.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSClassMethods.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// Text finds the bundle by this identifier, so it has to equal the one in the plug-in's
// Info.plist.
const CFStringRef kBundleIdentifier = CFSTR("com.qv.host.installtype");

// The key is itself the English text: with no default value given, a key missing from the string
// table comes back as it is. The result is autoreleased, so callers do not release it and must not
// hold it beyond the surrounding pool.
CFStringRef Text(CFStringRef key) {
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(kBundleIdentifier);
    return NSAutorelease(CFBundleCopyLocalizedString(bundle, key, nullptr, nullptr));
}

// The translated format has to keep a single %@ for the value; the value is passed as an object,
// so numbers need to be turned into text first, as update() does with SizeText.
CFStringRef Format(CFStringRef key, CFTypeRef value) {
    return NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, Text(key), value));
}

// "0 KB", "640 KB", "4.5 MB", "1.2 GB" (1024 bytes a kilobyte).
CFStringRef SizeText(uint64_t bytes) {
    char text[64];
    // The unit is chosen before rounding. 4718592 bytes are 4608 KB, which is not below 1024, so
    // they are divided once more and read "4.5 MB"; 1048575 bytes are just below the limit and
    // read "1024 KB".
    double kb = static_cast<double>(bytes) / 1024.0;
    if (kb < 1024.0) {
        std::snprintf(text, sizeof text, "%.0f KB", kb);
    } else if (kb < 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MB", kb / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", kb / (1024.0 * 1024.0));
    }
    return NSAutorelease(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

CFNumberRef Number(long value) {
    return NSAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &value));
}

bool IsString(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID();
}

// Outline items and array elements are plain object ids, while the option interface is a separate
// C++ type. The dynamic cast crosses from one to the other and gives null for a null item or an
// object that is no option node, so callers test the result.
STKInstallOptionNode* NodeOf(id item) {
    NSObject* object = NSObjectCast<NSObject>(item);
    return object != nullptr ? dynamic_cast<STKInstallOptionNode*>(object) : nullptr;
}

// The way back from NodeOf. The interface pointer and the object pointer may be different
// addresses within one object, so a node has to pass through this cast before it is used as an id.
id ItemOf(STKInstallOptionNode* node) {
    NSObject* object = node != nullptr ? dynamic_cast<NSObject*>(node) : nullptr;
    return object != nullptr ? NSId(object) : nullptr;
}

// The install plug-in's classes, its bundle loaded from the host's plug-ins when they are not there yet.
const NSClass* OptionsClass(const char* name) {
    CFStringRef className = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    // Looking the class up first means that the bundle is loaded at most once when it succeeds:
    // the second class build() asks for is normally found here. A null result after the load
    // attempt means the class is not available, and build() then shows a message in place of the
    // options.
    const NSClass* cls = NSClassFromString(className);
    if (cls == nullptr) {
        CFURLRef main = CFBundleCopyBundleURL(CFBundleGetMainBundle());
        CFURLRef bundleURL = main != nullptr
                                 ? CFURLCreateCopyAppendingPathComponent(
                                       nullptr, main, CFSTR("Contents/Plugins/installpanel.plugin"), true)
                                 : nullptr;
        CFBundleRef bundle = bundleURL != nullptr ? CFBundleCreate(nullptr, bundleURL) : nullptr;
        CFErrorRef error = nullptr;
        // When the bundle could not even be created, the load is not tried and error is still
        // null, which is why its release below is conditional.
        if (bundle == nullptr || !CFBundleLoadExecutableAndReturnError(bundle, &error)) {
            Log("Installation Type: the install plug-in cannot be loaded: %@", error);
        }
        // The bundle stays for the process: its classes are in use from now on.
        if (error != nullptr) {
            CFRelease(error);
        }
        if (bundleURL != nullptr) {
            CFRelease(bundleURL);
        }
        if (main != nullptr) {
            CFRelease(main);
        }
        cls = NSClassFromString(className);
    }
    CFRelease(className);
    return cls;
}

} // namespace

// initWithModel lays out the views once, and hasPluginView calls build() to read the option trees
// when the device model is new. build() and switchMode end in showMode, which ends in update, so
// heading, lists and space follow the current choice. Check box clicks change the nodes themselves
// and go straight to update. performButton1Action reads the same nodes through chosenGroups, so
// what is handed on matches the space shown.
class STKHostInstallTypeStep : public STKBasePlugin, public NSOutlineViewDataSource {
    QV_OBJECT_CLASS(STKHostInstallTypeStep)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override;
    bool hasPluginView() override;
    SInt32 performButton1Action() override;

    // ---- the outline's data source ----
    NSInteger outlineViewNumberOfChildrenOfItem(NSOutlineView*, id item) override {
        // A null item stands for the invisible root, here the custom tree's. A null root, as after
        // a failed load, gives no children and an empty outline.
        STKInstallOptionNode* node = item != nullptr ? NodeOf(item) : custom_;
        return node != nullptr ? node->numberOfCustomInstallItems() : 0;
    }
    id outlineViewChildOfItem(NSOutlineView*, NSInteger index, id item) override {
        STKInstallOptionNode* node = item != nullptr ? NodeOf(item) : custom_;
        return node != nullptr ? ItemOf(node->customInstallItemAtIndex(index)) : nullptr;
    }
    bool outlineViewIsItemExpandable(NSOutlineView*, id item) override {
        STKInstallOptionNode* node = NodeOf(item);
        return node != nullptr && node->numberOfCustomInstallItems() > 0;
    }
    id outlineViewObjectValueForTableColumn(NSOutlineView*, NSTableColumn* column, id item) override;
    void outlineViewSetObjectValue(NSOutlineView*, id value, NSTableColumn*, id item) override;
    void outlineViewWillDisplayCell(NSOutlineView*, NSCell* cell, NSTableColumn* column, id item) override;

    // ---- actions ----
    void switchMode(id sender);
    void rowChosen(id sender);

    // The page's outline may be shown a moment longer than the page lives. (Public, so that the class
    // can be made by name.)
    ~STKHostInstallTypeStep() override {
        // The members are released after this body has run, so page_ still holds the outline here
        // and the pointer is valid.
        if (outline_ != nullptr) {
            outline_->setDataSource(nullptr);
        }
    }

private:
    CFStringRef modelName() const;
    void build();
    void showMode();
    void update();
    // The group nodes the current choice installs, those installed whatever the choice included.
    std::vector<STKInstallOptionNode*> chosenGroups(bool alwaysToo);

    // The model the two roots were read for; null until the first build. hasPluginView compares
    // against it to decide whether the trees are still right.
    NSRef<CFStringRef> builtFor_;
    STKInstallOptionNode* custom_ = nullptr; // the plug-in's roots (it keeps them)
    STKInstallOptionNode* easy_ = nullptr;
    // Chooses which root chosenGroups reads. It is not reset by build(), so the mode stays when
    // the device changes.
    bool customMode_ = false;
    // Owns the page. The view pointers below are borrowed: the views are its subviews and stay
    // alive through it.
    NSRef<NSView*> page_;
    NSTextField* heading_ = nullptr;
    NSTextField* easyList_ = nullptr;
    NSOutlineView* outline_ = nullptr;
    NSTextField* description_ = nullptr;
    NSTextField* space_ = nullptr;
    NSButton* mode_ = nullptr;
};

// The button and the outline send their actions by name, so these selector strings have to match
// those given to setAction in initWithModel. The data source methods are reached as C++ virtuals
// and need no entry.
const NSClass& STKHostInstallTypeStep::classObject() {
    static const NSClass c = NSClass::make<STKHostInstallTypeStep, STKBasePlugin>("STKHostInstallTypeStep")
                                 .method<&STKHostInstallTypeStep::switchMode>("switchMode:")
                                 .method<&STKHostInstallTypeStep::rowChosen>("rowChosen:");
    return c;
}
QV_REGISTER_CLASS(STKHostInstallTypeStep);

// Makes the views only. Texts that depend on the device stay blank until build(), because the
// model name is looked up when the page is about to be shown.
STKBasePlugin* STKHostInstallTypeStep::initWithModel(CFMutableDictionaryRef model) {
    STKBasePlugin::initWithModel(model);
    NSAutoreleasePool pool;
    setInnerPaneTitle(Text(CFSTR("Installation Type")));
    setIsButton3Hidden(true);
    setIsButton4Hidden(true);
    // adopt takes over the reference that alloc returned without a further retain. The other views
    // are autoreleased and survive this method's pool because addSubview makes the page hold them.
    page_ = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 600, 320)));
    heading_ = NSTextField::labelWithString(CFSTR(""));
    heading_->setFrame(NSMakeRect(0, 296, 600, 22));
    heading_->setBold(true);
    page_->addSubview(heading_);
    easyList_ = NSTextField::labelWithString(CFSTR(""));
    // The same frame as the outline's below: showMode hides one and shows the other, so the two
    // must be moved or resized together.
    easyList_->setFrame(NSMakeRect(0, 96, 600, 196));
    page_->addSubview(easyList_);

    outline_ = NSAutorelease(NSOutlineView::alloc()->initWithFrame(NSMakeRect(0, 96, 600, 196)));
    // The identifiers are what the data source compares to choose a cell's value, so a renamed one
    // has to change there as well; the titles are keys for Text.
    struct {
        CFStringRef identifier, title;
        double width;
    } columns[] = {{CFSTR("name"), CFSTR("Package Name"), 350},
                   {CFSTR("action"), CFSTR("Action"), 110},
                   {CFSTR("size"), CFSTR("Size"), 110}};
    for (const auto& c : columns) {
        NSTableColumn* column = NSAutorelease(NSTableColumn::alloc()->initWithIdentifier(c.identifier));
        column->setTitle(Text(c.title));
        column->setWidth(c.width);
        if (CFEqual(c.identifier, CFSTR("name"))) {
            NSButtonCell* box = NSAutorelease(NSButtonCell::alloc()->init());
            // An option can be partly chosen, with a status that is neither on nor off; a cell
            // that does not allow the mixed state could not show it.
            box->setAllowsMixedState(true);
            column->setDataCell(box);
        } else if (CFEqual(c.identifier, CFSTR("size"))) {
            // Relies on a new column's data cell being a text cell, which holds because the size
            // column is not given another one.
            static_cast<NSTextFieldCell*>(column->dataCell())->setAlignment(NSRightTextAlignment);
        }
        outline_->addTableColumn(column);
    }
    // Index 0 is the name column, first in the table above, so the columns must already have been
    // added. It carries the indentation and the disclosure triangles.
    outline_->setOutlineTableColumn(outline_->tableColumns()[0]);
    outline_->setHeaderVisible(true);
    outline_->setTarget(NSId(this));
    outline_->setAction(QV_SEL("rowChosen:"));
    page_->addSubview(outline_);

    description_ = NSTextField::labelWithString(CFSTR(""));
    description_->setFrame(NSMakeRect(0, 40, 600, 50));
    page_->addSubview(description_);
    space_ = NSTextField::labelWithString(CFSTR(""));
    space_->setFrame(NSMakeRect(0, 8, 440, 22));
    page_->addSubview(space_);
    mode_ = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(460, 4, 140, 30)));
    mode_->setTarget(NSId(this));
    mode_->setAction(QV_SEL("switchMode:"));
    page_->addSubview(mode_);
    setContentView(NSId(page_.get()));
    return this;
}

// A string under kSTKInstalledDeviceModel wins; the device dictionary's model name is used when
// there is none. The type checks guard the casts, since model values are untyped. The result is
// borrowed from the model, and null means that neither place names a device.
CFStringRef STKHostInstallTypeStep::modelName() const {
    id installed = modelObjectForKey(kSTKInstalledDeviceModel);
    if (IsString(installed)) {
        return static_cast<CFStringRef>(installed);
    }
    id device = modelObjectForKey(kSTKDeviceDictionary);
    if (device != nullptr && CFGetTypeID(device) == CFDictionaryGetTypeID()) {
        CFTypeRef name = CFDictionaryGetValue(static_cast<CFDictionaryRef>(device), kSTKModelName);
        if (IsString(name)) {
            return static_cast<CFStringRef>(name);
        }
    }
    return nullptr;
}

bool STKHostInstallTypeStep::hasPluginView() {
    // Built again when the flow comes back with another device.
    CFStringRef model = modelName();
    // A first visit with model "A" builds, a return with "A" keeps the trees and the user's check
    // boxes, and a return with "B" builds anew. With no model name nothing is built, but the page
    // is still shown.
    if (model != nullptr && (!builtFor_ || !CFEqual(builtFor_, model))) {
        build();
    }
    return true;
}

void STKHostInstallTypeStep::build() {
    NSAutoreleasePool pool;
    CFStringRef model = modelName();
    // Set before the classes are looked up, so a failed load is not repeated on each visit with
    // the same model.
    builtFor_ = model;
    const NSClass* tree = OptionsClass("STKCustomInstallDataSource");
    const NSClass* info = OptionsClass("STKInstallationInfo");
    // Cleared first, so that an early return leaves no roots of the previous device for the
    // outline or chosenGroups to use.
    custom_ = easy_ = nullptr;
    if (tree == nullptr || info == nullptr) {
        heading_->setStringValue(Text(CFSTR("The software of this installer cannot be read.")));
        outline_->setDataSource(this);
        return;
    }
    // The device's facts, for the options' enabler scripts.
    if (NSObject* facts = info->alloc()) {
        // These facts have to be set before the root nodes are asked for below. The object serves
        // just to call the setters and is released again before that.
        id device = modelObjectForKey(kSTKDeviceDictionary);
        auto fact = [&](CFStringRef key) -> id {
            return device != nullptr && CFGetTypeID(device) == CFDictionaryGetTypeID()
                       ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(device), key)
                       : nullptr;
        };
        facts->performSelector(QV_SEL("setDeviceModal:"), model);
        for (auto [selector, key] : {std::pair{QV_SEL("setConnectionType:"), kSTKConnectionType},
                                     std::pair{QV_SEL("setDeviceSerialNumber:"), kSTKSerialNumber},
                                     std::pair{QV_SEL("setDeviceIP:"), kSTKDeviceIP}}) {
            // A fact the device dictionary lacks is skipped, so its setter is not called with
            // null.
            if (id value = fact(key)) {
                facts->performSelector(selector, value);
            }
        }
        facts->release();
    }
    // Each group's size whole, shared packages included; the total counts each package once.
    QVPerformClassSelector(tree, QV_SEL("allowDuplicatePackageSize"));
    // NodeOf turns a missing or foreign result into null. The code below treats a null root as an
    // empty list, so a model the plug-in does not know leads to an empty page instead of a crash.
    easy_ = NodeOf(QVPerformClassSelector(tree, QV_SEL("easyInstallRootNodeForProduct:"), model));
    custom_ = NodeOf(QVPerformClassSelector(tree, QV_SEL("customInstallRootNodeForProduct:"), model));
    outline_->setDataSource(this);
    // Must follow setDataSource, because the outline gets its items from there. Each top-level
    // option is opened with all levels below it, so the user sees the whole tree at once.
    for (CFIndex i = 0, n = custom_ != nullptr ? custom_->numberOfCustomInstallItems() : 0; i < n; ++i) {
        outline_->expandItem(ItemOf(custom_->customInstallItemAtIndex(i)), true);
    }
    showMode();
}

// Brings the views in line with customMode_; the flag has no effect on the page until this runs.
void STKHostInstallTypeStep::showMode() {
    CFStringRef model = builtFor_ ? builtFor_.get() : CFSTR("");
    heading_->setStringValue(
        Format(customMode_ ? CFSTR("Custom Install on %@") : CFSTR("Standard Install on %@"), model));
    outline_->setHidden(!customMode_);
    easyList_->setHidden(customMode_);
    mode_->setTitle(Text(customMode_ ? CFSTR("Standard Install") : CFSTR("Customize")));
    if (!customMode_) {
        // The standard list: what it installs, by title.
        CFMutableStringRef list = CFStringCreateMutable(nullptr, 0);
        for (CFIndex i = 0, n = easy_ != nullptr ? easy_->numberOfCustomInstallItems() : 0; i < n; ++i) {
            STKInstallOptionNode* node = easy_->customInstallItemAtIndex(i);
            if (node != nullptr && node->title() != nullptr) {
                // A group follows the option it belongs to.
                CFStringRef name = node->customInstallerDataSourceName();
                // The easy list is flat and the ".pg" ending of a node's name tells a package
                // group from an option, so the hierarchy is drawn with prefixes. An option
                // "Driver" followed by a group "Core" gives the lines "- Driver" and "      -
                // Core".
                bool group = name != nullptr && CFStringHasSuffix(name, CFSTR(".pg"));
                CFStringAppend(list, group ? CFSTR("      - ") : CFSTR("- "));
                CFStringAppend(list, node->title());
                CFStringAppend(list, CFSTR("\n"));
            }
        }
        easyList_->setStringValue(list);
        CFRelease(list);
        description_->setStringValue(Text(CFSTR("The standard software for this printer.")));
    } else {
        description_->setStringValue(CFSTR(""));
    }
    update();
}

// The pointers are borrowed from the plug-in's trees and valid as long as these are. A group
// reached in two ways appears twice, so a caller that adds something up has to count for itself
// what it has seen, as update() does.
std::vector<STKInstallOptionNode*> STKHostInstallTypeStep::chosenGroups(bool alwaysToo) {
    std::vector<STKInstallOptionNode*> groups;
    auto add = [&](CFArrayRef list) {
        for (CFIndex i = 0, n = list != nullptr ? CFArrayGetCount(list) : 0; i < n; ++i) {
            if (STKInstallOptionNode* g = NodeOf(CFArrayGetValueAtIndex(list, i))) {
                groups.push_back(g);
            }
        }
    };
    // Custom mode without a custom root falls through to the standard list rather than giving
    // nothing.
    if (customMode_ && custom_ != nullptr) {
        add(custom_->selectedPackagesList());
    } else if (easy_ != nullptr) {
        for (CFIndex i = 0, n = easy_->numberOfCustomInstallItems(); i < n; ++i) {
            STKInstallOptionNode* node = easy_->customInstallItemAtIndex(i);
            if (node != nullptr) {
                // The root looks the groups up by the name of each item, so the list depends on
                // the standard tree and not on the check boxes of the custom one.
                add(easy_->selectedPackagesListForName(node->customInstallerDataSourceName()));
            }
        }
    }
    // These come from the custom root in the standard mode too, and are found by device model,
    // hence the two further conditions.
    if (alwaysToo && custom_ != nullptr && builtFor_) {
        add(custom_->alwaysInstallNodeTreeForDevice(builtFor_));
    }
    return groups;
}

// Adds up the disk space of the current choice. With group A holding packages x and y, and B
// holding y and z, y is sized through A, which comes first, and skipped in B, so the sum is x + y
// + z.
void STKHostInstallTypeStep::update() {
    NSAutoreleasePool pool;
    // Every package of the chosen groups once, each by its own group (and that group's manifest).
    std::set<std::string> seen;
    uint64_t bytes = 0;
    for (STKInstallOptionNode* group : chosenGroups(true)) {
        CFArrayRef packages = group->packagesToInstall();
        for (CFIndex i = 0, n = packages != nullptr ? CFArrayGetCount(packages) : 0; i < n; ++i) {
            CFStringRef name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(packages, i));
            // The set compares the names as UTF-8 text, so equal names in different string objects
            // count as one package. second is true just for the first occurrence.
            if (seen.insert(qv::cf::UTF8(name)).second) {
                // The size method takes a list, so a list of one is made to size each package
                // separately; passing the group's whole list would count shared packages again.
                const void* one[] = {name};
                CFArrayRef list = CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks);
                bytes += group->getPackagesAndMetaPackagesSize(list);
                CFRelease(list);
            }
        }
    }
    space_->setStringValue(Format(CFSTR("Space Required: %@"), SizeText(bytes)));
}

id STKHostInstallTypeStep::outlineViewObjectValueForTableColumn(NSOutlineView*, NSTableColumn* column,
                                                                id item) {
    STKInstallOptionNode* node = NodeOf(item);
    if (node == nullptr) {
        return nullptr;
    }
    CFStringRef identifier = column->identifier();
    if (CFEqual(identifier, CFSTR("name"))) {
        // The name column holds a check box, so its value is the state. The title is set in
        // outlineViewWillDisplayCell.
        return Number(node->currentStatus());
    }
    if (CFEqual(identifier, CFSTR("action"))) {
        // The word depends on the current status, so it can change when the check box does.
        CFStringRef word =
            node->packageAction(node->currentStatus(), node->customInstallerDataSourceName(), builtFor_);
        return word != nullptr ? word : CFSTR("");
    }
    // The row's size does not depend on whether it is checked, and rows may add up to more than
    // the space label. Two groups of 10 MB that share a package of 4 MB show "10.0 MB" each, while
    // the label counts 16.0 MB.
    return SizeText(node->getPackageGroupSize(node->customInstallerDataSourceName(), nullptr));
}

void STKHostInstallTypeStep::outlineViewSetObjectValue(NSOutlineView*, id value, NSTableColumn*, id item) {
    STKInstallOptionNode* node = NodeOf(item);
    long state = 0;
    // Conditions run from left to right: the type is checked before the number is read, and the
    // node before its disableCount. A locked option is refused here as well as drawn disabled, so
    // its status cannot be changed through the outline.
    if (node == nullptr || value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, &state) ||
        node->disableCount() > 0) {
        return;
    }
    // Just 1 checks the option. The cell allows the mixed state, so a click may also deliver that,
    // and it counts as unchecking.
    node->updateItemWithStatus(state == 1);
    update();
}

void STKHostInstallTypeStep::outlineViewWillDisplayCell(NSOutlineView*, NSCell* cell, NSTableColumn*,
                                                        id item) {
    STKInstallOptionNode* node = NodeOf(item);
    // One cell draws all rows of its column, so title and enabled state are set for each row
    // before it is drawn; otherwise a row would show those of the row before. Cells of the other
    // two columns are no button cells and fail the cast.
    if (auto* box = NSObjectCast<NSButtonCell>(NSId(cell)); box != nullptr && node != nullptr) {
        box->setTitle(node->title());
        box->setEnabled(node->disableCount() == 0);
    }
}

void STKHostInstallTypeStep::switchMode(id) {
    // Nothing in the trees changes, so a custom choice is still there when the user returns to it
    // from the standard list.
    customMode_ = !customMode_;
    showMode();
}

void STKHostInstallTypeStep::rowChosen(id) {
    // With no row selected the index is -1 and there is no item, so the description is cleared.
    STKInstallOptionNode* node = NodeOf(outline_->itemAtRow(outline_->selectedRow()));
    description_->setStringValue(
        node != nullptr && node->packageDescription() != nullptr ? node->packageDescription() : CFSTR(""));
}

// Writes the choice into the flow's model for the steps that follow. It reads the groups afresh
// from the trees, with the same call as update(), so no separate record of the choice has to be
// kept in step.
SInt32 STKHostInstallTypeStep::performButton1Action() {
    NSAutoreleasePool pool;
    CFMutableArrayRef items = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    bool restart = false;
    for (STKInstallOptionNode* group : chosenGroups(true)) {
        // ItemOf cannot give null here, since chosenGroups takes its nodes from objects through
        // NodeOf; the array's callbacks could not retain a null.
        CFArrayAppendValue(items, ItemOf(group));
        // Once one group needs a restart the rest are not asked. The custom root answers for the
        // standard install too, and without it no restart is requested.
        restart = restart || (custom_ != nullptr &&
                              custom_->doeCustomNodeRequireRestart(group->customInstallerDataSourceName()));
    }
    // The chosen options: the checked (or mixed) top-level ones; none for the standard install, which
    // stands for every option the product offers.
    CFMutableArrayRef options = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // The count is 0 in the standard mode, so the list is stored empty rather than left out, which
    // also replaces one from an earlier custom choice.
    for (CFIndex i = 0, n = customMode_ && custom_ != nullptr ? custom_->numberOfCustomInstallItems() : 0;
         i < n; ++i) {
        STKInstallOptionNode* node = custom_->customInstallItemAtIndex(i);
        if (node != nullptr && node->customInstallerDataSourceName() != nullptr &&
            node->currentStatus() != 0) {
            CFArrayAppendValue(options, node->customInstallerDataSourceName());
        }
    }
    setModelObject(items, kSTKInstallItems);
    setModelObject(options, kSTKCustomInstallItems);
    setModelObject(restart ? kCFBooleanTrue : kCFBooleanFalse, kSTKIsRestartRequired);
    setModelObject(Number(customMode_ ? 0 : 8), kSTKCustomInstallOption);
    if (builtFor_) {
        // Stores the model the trees were built for, so the name handed on belongs to the groups
        // stored above.
        setModelObject(builtFor_, kSTKInstalledDeviceModel);
    }
    // Logged before the releases, because the count is still read from the array.
    Log("Installation Type: %s install of %@, %ld groups", customMode_ ? "custom" : "standard",
        builtFor_.get(), static_cast<long>(CFArrayGetCount(items)));
    CFRelease(items);
    CFRelease(options);
    return kPluginResultContinue;
}
