// Browser nodes and cells.

#include <mvcommon/FSNodeInfo.h>

#include "MVText.h"

#include <foundation/NSBundle.h>

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <cmath>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mvtext;
using Node = MV_NAME(FSNodeInfo);
using Cell = MV_NAME(FSBrowserCell);
using TextCell = MV_NAME(STKCustomTextCell);

namespace {

// Looks for NAME.png in the bundle the node class was loaded from and, when the bundle, the file
// or a usable image is missing, asks NSImage for a named image. That can fail too, so a caller
// must allow for null.
NSImage* BundleImage(const char* name) {
    CFBundleRef bundle = NSBundleForClass(&Node::classObject());
    NSRef<CFStringRef> n = Str(name);
    CFURLRef url = bundle ? CFBundleCopyResourceURL(bundle, n, CFSTR("png"), nullptr) : nullptr;
    NSImage* image = nullptr;
    if (url != nullptr) {
        CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
        image = NSImage::alloc()->initWithContentsOfFile(path);
        CFRelease(path);
        CFRelease(url);
    }
    return image != nullptr ? NSAutorelease(image) : NSImage::imageNamed(n);
}

QImage Scaled(const QImage& image, NSSize size) {
    return image.scaled(static_cast<int>(size.width), static_cast<int>(size.height), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

} // namespace

// ---- FSNodeInfo ----
const NSClass& Node::classObject() {
    // Made on the first call and kept for the whole run, so its address can stand for the class,
    // as in BundleImage.
    static const NSClass c = NSClass::make<Node, NSObject>(MV_CLASS_STRING(FSNodeInfo));
    return c;
}
MV_REGISTER_CLASS(FSNodeInfo);

Node* Node::nodeWithParent(Node* parent, CFStringRef relativePath) {
    return NSAutorelease(Node::alloc()->initWithParent(parent, relativePath));
}

// Joins the parent's absolute path and the relative one with a single slash. A parent "/" counts
// as empty, so "/" and "home" give "/home", not "//home"; "/home" and "docs" give "/home/docs".
// Without a parent the relative path is taken as the whole path, and a null one becomes empty.
Node* Node::initWithParent(Node* parent, CFStringRef relativePath) {
    // The parent's child array retains this node, so a retained pointer back would form a cycle
    // that keeps both alive.
    parentNode_ = parent;
    relativePath_ = relativePath ? relativePath : CFSTR("");
    if (parent != nullptr) {
        std::string base = U8(parent->absolutePath());
        absolutePath_ = Str((base == "/" ? std::string() : base) + "/" + U8(relativePath_));
    } else {
        absolutePath_ = relativePath_;
    }
    std::string path = U8(absolutePath_);
    struct stat st {};
    // lstat looks at the entry itself, while stat and access follow a link. A link to a folder is
    // therefore both link and directory, and a dangling link is a link that is neither directory
    // nor readable.
    isLink_ = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    isDirectory_ = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    isReadable_ = access(path.c_str(), R_OK) == 0;
    return this;
}

Node::~MV_NAME(FSNodeInfo)() = default;

CFArrayRef Node::subNodes() {
    if (!subNodes_) {
        // The array is stored before the folder is opened, so a folder that cannot be opened
        // yields an empty array, not null, and is not tried again until invalidateChildren.
        subNodes_ = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        std::string path = U8(absolutePath_);
        if (DIR* dir = opendir(path.c_str())) {
            while (struct dirent* e = readdir(dir)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                // The node is autoreleased and only the array keeps it, so a hidden entry's node
                // goes away with the pool.
                Node* child = Node::nodeWithParent(this, Str(name));
                if (child->isVisible()) {
                    CFArrayAppendValue(subNodes_, NSId(child));
                }
            }
            closedir(dir);
        }
    }
    return subNodes_;
}

// subNodes has already left out the hidden entries, so this gives the same nodes in the same
// order. What differs is the ownership: a new array that keeps its nodes even after
// invalidateChildren drops the stored one.
CFArrayRef Node::visibleSubNodes() {
    CFArrayRef all = subNodes();
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(all); ++i) {
        auto* n = NSObjectCast<Node>(CFArrayGetValueAtIndex(all, i));
        if (n != nullptr && n->isVisible()) {
            CFArrayAppendValue(out, NSId(n));
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

void Node::invalidateChildren() {
    // Releases the stored array, so a pointer got earlier from subNodes must not be used after
    // this unless the caller retained it. The node's own link, directory and readable flags stay
    // as they were.
    subNodes_ = nullptr;
}

bool Node::isWritable() const {
    // Follows a link, so the answer is that of its target, judged by the process's real user.
    return access(U8(absolutePath_).c_str(), W_OK) == 0;
}

bool Node::isFolderPackage(CFStringRef path) {
    if (path == nullptr) {
        return false;
    }
    std::string p = U8(path);
    // Trailing slashes would leave an empty name below: "/Apps/Tool.app/" has to give "Tool.app".
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    std::string name = p.substr(p.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    struct stat st {};
    // The name needs text on both sides of its last dot, so ".app" and "Tool." are no packages.
    // These tests come first, so the disk is asked only about names with an extension.
    return dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
           stat((p + "/Contents/Info.plist").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Node::isDirectory(CFStringRef path) {
    if (path == nullptr) {
        return false;
    }
    struct stat st {};
    // stat follows links, so a link to a folder counts as a directory.
    if (stat(U8(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    return !isFolderPackage(path);
}

bool Node::isVisible() const {
    std::string last = U8(lastPathComponent());
    // The root stays visible because its last component is "/" and not an empty string.
    return !last.empty() && last[0] != '.';
}

CFStringRef Node::fsType() const {
    // Asks the file system again and does not use the stored flag, so a package answers
    // "Non-Directory" although it is a folder on disk.
    return isDirectory(absolutePath_) ? CFSTR("Directory") : CFSTR("Non-Directory");
}

CFStringRef Node::lastPathComponent() const {
    std::string p = U8(relativePath_);
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    size_t slash = p.find_last_of('/');
    // "a/b/" gives "b" and a name without a slash is returned whole. The root needs its own case:
    // cutting after its slash would leave nothing, and isVisible would then hide it.
    return Str(slash == std::string::npos || p == "/" ? p : p.substr(slash + 1));
}

NSImage* Node::iconImageOfSize(NSSize size) const {
    QFileIconProvider provider;
    QFileInfo info(QString::fromStdString(U8(absolutePath_)));
    // exists() follows links, so a dangling link gets the plain file icon, and still the arrow
    // below.
    QIcon icon = info.exists() ? provider.icon(info) : provider.icon(QFileIconProvider::File);
    QImage image = icon.pixmap(static_cast<int>(size.width), static_cast<int>(size.height)).toImage();
    if (!image.isNull()) {
        // QIcon may hand back a smaller pixmap than asked for, so the image is brought to the
        // exact size, which the arrow is scaled to as well.
        image = Scaled(image, size);
        if (isLink_) {
            // The link arrow over a copy of the icon, both at the origin.
            QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
            // A new QImage has undefined pixels; without this they would show through the
            // transparent parts of the icon.
            out.fill(Qt::transparent);
            QPainter p(&out);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.drawImage(0, 0, image);
            // Without the arrow picture the link simply shows its bare icon.
            if (NSImage* arrow = BundleImage("FSIconImage-LinkArrow")) {
                p.drawImage(0, 0, Scaled(arrow->qimage(), size));
            }
            p.end();
            image = out;
        }
        return NSAutorelease(NSImage::alloc()->initWithQImage(image));
    }
    // Reached only when the provider gave no picture at all.
    return BundleImage("FSIconImage-Default");
}

// ---- FSBrowserCell ----
const NSClass& Cell::classObject() {
    static const NSClass c = NSClass::make<Cell, NSBrowserCell>(MV_CLASS_STRING(FSBrowserCell));
    return c;
}
MV_REGISTER_CLASS(FSBrowserCell);

Cell* Cell::init() {
    drawsBackground_ = true;
    return this;
}

NSBrowserCell* Cell::copyCell() const {
    // Not autoreleased, so the caller owns the copy. The node and the icon are shared with the
    // original, not duplicated.
    Cell* copy = Cell::alloc()->init();
    copy->setAttributedStringValue(stringValue(), stringAttributes());
    copy->setLeaf(isLeaf());
    copy->setEnabled(isEnabled());
    copy->nodeInfo_ = nodeInfo_;
    copy->iconImage_ = iconImage_;
    copy->drawsBackground_ = drawsBackground_;
    return copy;
}

// Builds a new dictionary on each call with the current system font size. Unlike
// fsStringAttributes it does not ask for truncation in the middle.
CFDictionaryRef Cell::stringAttributesForNode(MV_NAME(FSNodeInfo) * node) {
    CFMutableDictionaryRef a = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    double size = QVSystemFontSize();
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &size);
    CFDictionarySetValue(a, kQVFontSizeAttribute, n);
    CFRelease(n);
    if (node != nullptr && node->isLink()) {
        CFDictionarySetValue(a, kQVUnderlineStyleAttribute, kCFBooleanTrue);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(a));
}

CFDictionaryRef Cell::fsStringAttributes() const {
    // Both sets are built on the first call, without a lock, and kept for good, so the font size
    // is the one read then. Callers must not release them.
    static CFDictionaryRef plain = nullptr, links = nullptr;
    if (plain == nullptr) {
        double size = QVSystemFontSize();
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &size);
        CFMutableDictionaryRef p = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(p, kQVFontSizeAttribute, n);
        CFDictionarySetValue(p, kQVLineBreakByTruncatingMiddleAttribute, kCFBooleanTrue);
        // Copied once the plain set is complete, so the two differ only in the underline.
        CFMutableDictionaryRef l = CFDictionaryCreateMutableCopy(nullptr, 0, p);
        CFDictionarySetValue(l, kQVUnderlineStyleAttribute, kCFBooleanTrue);
        CFRelease(n);
        plain = p;
        links = l;
    }
    return nodeInfo_ && nodeInfo_->isLink() ? links : plain;
}

// Fills the cell from a node without storing it: nodeInfo() stays as it was. Only a writable
// folder is enabled, so files and packages appear as disabled leaves. A null node leaves the cell
// unchanged.
void Cell::setAttributedStringValueFromFSNodeInfo(MV_NAME(FSNodeInfo) * node) {
    if (node == nullptr) {
        return;
    }
    setAttributedStringValue(node->lastPathComponent(), stringAttributesForNode(node));
    setIconImage(node->iconImageOfSize(NSMakeSize(16, 16)));
    bool directory = MV_NAME(FSNodeInfo)::isDirectory(node->absolutePath());
    setEnabled(directory && node->isWritable());
    setLeaf(!directory);
}

// Fills the cell from its stored node, so setNodeInfo has to come first. Here readability decides
// whether the cell is enabled, and files can be enabled too.
void Cell::loadCellContents() {
    if (!nodeInfo_) {
        return;
    }
    setAttributedStringValue(nodeInfo_->lastPathComponent(), fsStringAttributes());
    setIconImage(nodeInfo_->iconImageOfSize(NSMakeSize(16, 16)));
    setEnabled(nodeInfo_->isReadable());
    setLeaf(!MV_NAME(FSNodeInfo)::isDirectory(nodeInfo_->absolutePath()));
}

NSSize Cell::cellSizeForBounds(NSRect bounds) {
    NSSize plain = NSBrowserCell::cellSizeForBounds(bounds);
    double icon = iconImage_ ? iconImage_->size().width : 0;
    // The 4 and 2 are the margins before and after the icon, the same 6 that iconLayoutForFrame
    // adds to its slice. Text of width 80 with a 16 point icon needs 102; the height is fixed.
    return NSMakeSize(plain.width + icon + 4 + 2, 20);
}

Cell::IconLayout Cell::iconLayoutForFrame(NSRect frame, bool flipped) const {
    IconLayout out{};
    NSSize icon = iconImage_ ? iconImage_->size() : NSMakeSize(0, 0);
    double sliceWidth = icon.width + 6;
    out.slice = NSMakeRect(frame.origin.x, frame.origin.y, sliceWidth, frame.size.height);
    out.textFrame = NSMakeRect(frame.origin.x + sliceWidth, frame.origin.y, frame.size.width - sliceWidth,
                               frame.size.height);
    double remaining = out.textFrame.size.height;
    // Centres the icon, rounding up. In a frame 20 high a 16 point icon gets 18 when flipped, its
    // lower edge, and 2 otherwise, again its lower edge but measured from the bottom.
    double dy = flipped ? std::ceil((remaining + icon.height) / 2) : std::ceil((remaining - icon.height) / 2);
    out.iconPoint = NSMakePoint(out.slice.origin.x + 4, out.slice.origin.y + dy);
    return out;
}

void Cell::drawInteriorWithFrame(NSRect frame, NSView* controlView, QPainter& painter) {
    if (!iconImage_) {
        NSBrowserCell::drawInteriorWithFrame(frame, controlView, painter);
        return;
    }
    // The widget's coordinates grow downward: a flipped view.
    IconLayout l = iconLayoutForFrame(frame, true);
    // The base class is given only the text frame, so the highlight behind the icon has to be
    // painted here when this is called without drawWithFrame.
    if (drawsBackground_ && isHighlighted()) {
        painter.fillRect(QRectF(l.slice.origin.x, l.slice.origin.y, l.slice.size.width, l.slice.size.height),
                         highlightColorInView(controlView));
    }
    NSSize icon = iconImage_->size();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The layout's point is the icon's lower edge, whereas QPainter wants the top left corner: 18
    // - 16 puts the top at 2.
    painter.drawImage(QPointF(l.iconPoint.x, l.iconPoint.y - icon.height), iconImage_->qimage());
    NSBrowserCell::drawInteriorWithFrame(l.textFrame, controlView, painter);
}

void Cell::drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) {
    // Fills the whole frame whatever drawsBackground_ says; that flag governs only the icon's
    // slice in drawInteriorWithFrame.
    if (isHighlighted()) {
        painter.fillRect(QRectF(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height),
                         highlightColorInView(controlView));
    }
    drawInteriorWithFrame(frame, controlView, painter);
}

NSRect Cell::expansionFrameWithFrame(NSRect cellFrame, NSView* view) {
    NSRect r = NSBrowserCell::expansionFrameWithFrame(cellFrame, view);
    // An empty rectangle means there is nothing to expand and must stay empty. Otherwise the frame
    // moves to where the text starts: with a 16 point icon, x 0 and width 120 become 22 and 100.
    if (r.size.width > 0 && r.size.height > 0) {
        double icon = iconImage_ ? iconImage_->size().width : 0;
        r.origin.x += icon + 6;
        r.size.width -= icon + 4;
    }
    return r;
}

void Cell::drawWithExpansionFrame(NSRect cellFrame, NSView* view, QPainter& painter) {
    // Calls the base class directly, because the frame already begins after the icon; this class's
    // own version would cut off the slice a second time and draw the icon again.
    NSBrowserCell::drawInteriorWithFrame(cellFrame, view, painter);
}

// ---- STKCustomTextCell ----
const NSClass& TextCell::classObject() {
    static const NSClass c = NSClass::make<TextCell, NSTextFieldCell>(MV_CLASS_STRING(STKCustomTextCell));
    return c;
}
MV_REGISTER_CLASS(STKCustomTextCell);

TextCell* TextCell::init() {
    NSTextFieldCell::init();
    mImage = nullptr;
    return this;
}

TextCell* TextCell::copyCell() const {
    // The image is shared with the original, and it is set after init, which clears it.
    TextCell* copy = TextCell::alloc()->init();
    copy->setStringValue(stringValue());
    copy->setFontSize(fontSize());
    copy->mImage = mImage;
    copy->drawsBackground_ = drawsBackground_;
    return copy;
}

NSSize TextCell::cellSize() const {
    QFont font = QApplication::font();
    font.setPointSizeF(fontSize());
    QFontMetricsF m(font);
    NSSize plain =
        NSMakeSize(std::ceil(m.horizontalAdvance(QVQString(stringValue()))) + 4, std::ceil(m.height()) + 1);
    // The margin of 3 is added even without an image, and the image's height does not count. Text
    // 50.2 wide with a 16 point image gives 51 + 4 + 3 + 16 = 74.
    plain.width += 3 + (mImage ? mImage->size().width : 0);
    return plain;
}

NSRect TextCell::imageFrameForCellFrame(NSRect frame) const {
    if (!mImage) {
        return NSMakeRect(0, 0, 0, 0);
    }
    NSSize s = mImage->size();
    // The same place drawWithFrame paints the image at, so the two must change together. A 16
    // point image in a frame 20 high starts 2 below the frame's origin.
    return NSMakeRect(frame.origin.x + 3, frame.origin.y + std::ceil((frame.size.height - s.height) / 2),
                      s.width, s.height);
}

void TextCell::drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) {
    if (!mImage) {
        NSTextFieldCell::drawWithFrame(frame, controlView, painter);
        return;
    }
    NSSize s = mImage->size();
    // The slice ends at the image's right edge, so the text frame follows with no gap of its own.
    NSRect slice = NSMakeRect(frame.origin.x, frame.origin.y, 3 + s.width, frame.size.height);
    NSRect rest = NSMakeRect(frame.origin.x + slice.size.width, frame.origin.y,
                             frame.size.width - slice.size.width, frame.size.height);
    // Covers only the strip under the image; the rest is left to the base class. The colour comes
    // from the view's widget, or from the application's palette when there is no widget.
    if (drawsBackground_) {
        QWidget* w = controlView ? controlView->widget() : nullptr;
        painter.fillRect(QRectF(slice.origin.x, slice.origin.y, slice.size.width, slice.size.height),
                         (w ? w->palette() : QApplication::palette()).color(QPalette::Base));
    }
    // Flipped (Qt's coordinates): the top edge of the centred image.
    double top = slice.origin.y + std::ceil((rest.size.height + s.height) / 2) - s.height;
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPointF(slice.origin.x + 3, top), mImage->qimage());
    NSTextFieldCell::drawWithFrame(rest, controlView, painter);
}
