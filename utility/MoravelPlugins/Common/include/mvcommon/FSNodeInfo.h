#pragma once
// The folder browser's file-system entries, its browser cell, a text cell with an image, and the
// text formatter that limits what can be typed into a field.

#include <mvcommon/MVNames.h>

#include <appkit/NSBrowser.h>
#include <appkit/NSControls.h>

// One file-system entry with its children, listed on first use. The link, directory and readable
// flags are taken once, when the node is made.
class MV_NAME(FSNodeInfo) : public NSObject {
    QV_OBJECT_CLASS(MV_NAME(FSNodeInfo))
public:
    using Node = MV_NAME(FSNodeInfo);
    // Autoreleased.
    static Node* nodeWithParent(Node* parent, CFStringRef relativePath);
    Node* initWithParent(Node* parent, CFStringRef relativePath);

    // The visible children in the order the file system lists them (not owned), read once until
    // invalidateChildren.
    CFArrayRef subNodes();
    CFArrayRef visibleSubNodes(); // autoreleased
    void invalidateChildren();

    bool isLink() const { return isLink_; }
    bool isReadable() const { return isReadable_; }
    bool isWritable() const; // asked of the file system each time
    // The path exists, is a directory and is not a package.
    static bool isDirectory(CFStringRef path);
    // A folder that is one item for the user: a bundle ("NAME.EXT/Contents/Info.plist").
    static bool isFolderPackage(CFStringRef path);
    bool isVisible() const;
    CFStringRef fsType() const;            // "Directory" or "Non-Directory"
    CFStringRef lastPathComponent() const; // autoreleased
    CFStringRef absolutePath() const { return absolutePath_; }
    CFStringRef relativePath() const { return relativePath_; }
    Node* parentNode() const { return parentNode_; }
    // The entry's icon at that size; a link's has the link arrow over it (autoreleased).
    NSImage* iconImageOfSize(NSSize size) const;

protected:
    ~MV_NAME(FSNodeInfo)() override;

private:
    NSRef<CFStringRef> relativePath_;
    Node* parentNode_ = nullptr; // not retained
    NSRef<CFStringRef> absolutePath_;
    bool isLink_ = false;
    bool isDirectory_ = false;
    bool isReadable_ = false;
    NSRef<CFMutableArrayRef> subNodes_;
};

// A browser cell that shows a node with its icon.
class MV_NAME(FSBrowserCell) : public NSBrowserCell {
    QV_OBJECT_CLASS(MV_NAME(FSBrowserCell))
public:
    using Cell = MV_NAME(FSBrowserCell);
    Cell* init();
    static NSImage* branchImage() { return nullptr; }
    static NSImage* highlightedBranchImage() { return nullptr; }

    MV_NAME(FSNodeInfo) * nodeInfo() const { return nodeInfo_; }
    void setNodeInfo(MV_NAME(FSNodeInfo) * node) { nodeInfo_ = node; }
    NSImage* iconImage() const { return iconImage_; }
    void setIconImage(NSImage* image) { iconImage_ = image; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool flag) { drawsBackground_ = flag; }

    void setAttributedStringValueFromFSNodeInfo(MV_NAME(FSNodeInfo) * node);
    void loadCellContents();
    // Shared by every cell: the plain set, or the set of links (underlined).
    CFDictionaryRef fsStringAttributes() const;
    static CFDictionaryRef stringAttributesForNode(MV_NAME(FSNodeInfo) * node); // autoreleased

    NSSize cellSizeForBounds(NSRect bounds) override;
    void drawInteriorWithFrame(NSRect frame, NSView* controlView, QPainter& painter) override;
    void drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) override;
    NSRect expansionFrameWithFrame(NSRect cellFrame, NSView* view) override;
    void drawWithExpansionFrame(NSRect cellFrame, NSView* view, QPainter& painter) override;
    NSBrowserCell* copyCell() const override;

    // The geometry of drawing with an icon: the slice cut off for it, the point the icon is drawn at
    // (its bottom-left corner in a view that is not flipped, its top edge plus its height in a
    // flipped one) and the rectangle left for the text.
    struct IconLayout {
        NSRect slice;
        NSPoint iconPoint;
        NSRect textFrame;
    };
    IconLayout iconLayoutForFrame(NSRect frame, bool flipped) const;

private:
    NSRef<NSImage*> iconImage_;
    NSRef<MV_NAME(FSNodeInfo)*> nodeInfo_;
    bool drawsBackground_ = true;
};

// A text cell with an image at its left.
class MV_NAME(STKCustomTextCell) : public NSTextFieldCell {
    QV_OBJECT_CLASS(MV_NAME(STKCustomTextCell))
public:
    using Cell = MV_NAME(STKCustomTextCell);
    Cell* init();
    NSImage* image() const override { return mImage; }
    void setImage(NSImage* image) override { mImage = image; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool flag) { drawsBackground_ = flag; }
    Cell* copyCell() const; // owned by the caller
    NSSize cellSize() const;
    NSRect imageFrameForCellFrame(NSRect frame) const;
    void drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) override;

private:
    NSRef<NSImage*> mImage;
    bool drawsBackground_ = false;
};

// Limits what can be typed: a number of characters and, for numbers only, a range and whether 0 is
// allowed.
class MV_NAME(STKCustomTextFormatter) : public NSFormatter {
    QV_OBJECT_CLASS(MV_NAME(STKCustomTextFormatter))
public:
    using Formatter = MV_NAME(STKCustomTextFormatter);
    Formatter* init() { return this; }
    bool allowNumberOnly() const { return mAllowNumberOnly; }
    void setAllowNumberOnly(bool flag) { mAllowNumberOnly = flag; }
    bool zeroAllowed() const { return mIsZeroAllowed; }
    void setZeroAllowed(bool flag) { mIsZeroAllowed = flag; }
    // Number objects; a null one is ignored (the getters answer autoreleased numbers).
    void setMinimum(CFNumberRef n);
    CFNumberRef minimum() const;
    void setMaximum(CFNumberRef n);
    CFNumberRef maximum() const;
    void setMaximumWidth(CFNumberRef n);
    CFNumberRef maximumWidth() const;

    bool isPartialStringValid(CFStringRef partialString, CFStringRef* newString, CFStringRef* error) override;
    static bool isStringNumber(CFStringRef string);
    CFStringRef stringForObjectValue(id value) override;
    bool getObjectValue(id* value, CFStringRef string, CFStringRef* error) override;

private:
    int32_t mMaximumInput = 99999;
    int32_t mMinimumInput = 0;
    int32_t mMaxCharacters = 50;
    bool mIsZeroAllowed = true;
    bool mAllowNumberOnly = false;
    NSRef<CFStringRef> lastValue_;
};
