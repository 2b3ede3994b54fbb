#pragma once
// Text fields, boxes, progress indicators, images and image views.

#include <appkit/NSView.h>

#include <QImage>

// An image (not drawn to a scale: its size is its pixel size).
class NSImage : public NSObject {
    QV_OBJECT_CLASS(NSImage)
public:
    NSImage* initWithContentsOfFile(CFStringRef path); // null (released) when the file does not load
    NSImage* initWithQImage(const QImage& image);
    // An image by name: one the program named (setImageNamed), else the main bundle's resource
    // "<name>.png", else the platform's standard images "NSCaution", "NSInfo", "NSApplicationIcon";
    // autoreleased or not owned; null when there is none.
    static NSImage* imageNamed(CFStringRef name);
    // Names the image for imageNamed (retained for the process; null forgets the name).
    static void setImageNamed(CFStringRef name, NSImage* image);
    NSSize size() const { return NSMakeSize(image_.width(), image_.height()); }
    const QImage& qimage() const { return image_; }
    bool isValid() const { return !image_.isNull(); }

private:
    QImage image_;
};

// Turns a field's text into a value and back, and judges text while it is typed.
class NSFormatter : public NSObject {
    QV_OBJECT_CLASS(NSFormatter)
public:
    // The text for a value; null when there is none (autoreleased or not owned).
    virtual CFStringRef stringForObjectValue(id value);
    // The value of the whole text (*value: not owned by the caller); NO when the text has none.
    virtual bool getObjectValue(id* value, CFStringRef string, CFStringRef* error);
    // NO refuses the text being typed; *newString may then offer the text to show instead.
    virtual bool isPartialStringValid(CFStringRef partialString, CFStringRef* newString, CFStringRef* error);
};

extern const CFStringRef NSControlTextDidBeginEditingNotification;
extern const CFStringRef NSControlTextDidEndEditingNotification;
extern const CFStringRef NSControlTextDidChangeNotification;

class NSTextField;
// What a field's delegate may answer beyond the editing notices (asked when the delegate is one).
class NSTextFieldEditingDelegate {
public:
    // YES when the delegate performed the editing command itself (e.g. "insertTab:").
    virtual bool controlTextViewDoCommandBySelector(NSTextField* control, SEL command) = 0;
    // YES accepts text the formatter refused.
    virtual bool controlDidFailToFormatString(NSTextField* control, CFStringRef string,
                                              CFStringRef error) = 0;

protected:
    ~NSTextFieldEditingDelegate() = default;
};

typedef NSUInteger NSTextAlignment;
enum : NSUInteger { NSLeftTextAlignment = 0, NSRightTextAlignment = 1, NSCenterTextAlignment = 2 };

// A field of text: editable (a line edit), read-only (a bezeled field that is not editable, drawn on the
// window's background) or a label (not editable and without bezel; it wraps). The
// action is sent when the person presses Return in it. The delegate, when it answers it, is sent
// controlTextDidChange: (a notification whose object is the field) after each change a person makes.
class NSTextField : public NSControl {
    QV_OBJECT_CLASS(NSTextField)
public:
    NSTextField* initWithFrame(NSRect frame);
    // A label: not editable, no bezel, no background; autoreleased.
    static NSTextField* labelWithString(CFStringRef text);

    CFStringRef stringValue() const override;
    void setStringValue(CFStringRef value) override;
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool bezeled);
    void setSelectable(bool) {}
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    void setBold(bool bold);
    void setTextColor(double red, double green, double blue, double alpha);
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment alignment);
    // The width (and, for a label, the height) that shows the whole text on one line; the origin stays.
    void sizeToFit();
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }
    NSFormatter* formatter() const { return formatter_; }
    void setFormatter(NSFormatter* formatter) { formatter_ = formatter; }
    // The formatter's value of the text (not owned; null without a formatter or a value).
    id objectValue() const;
    bool isEditing() const { return editing_; }
    void setEnabled(bool enabled) override;
    // A secure field shows dots for its text (editable fields only).
    bool isSecure() const { return secure_; }
    void setSecure(bool secure);
    // Makes the field the window's first responder.
    void becomeFirstResponder();

    id valueForKey(CFStringRef key) override;

    // The machinery below is the window layer's own.
    void textTyped(const QString& text);
    void editingEnded();
    bool tabPressed();

private:
    void build();
    void applyAlignment();
    NSRef<NSFormatter*> formatter_;
    mutable NSRef<CFTypeRef> objectValue_;
    bool editing_ = false;
    bool secure_ = false;
    NSRef<CFStringRef> text_ = NSRef<CFStringRef>(CFSTR(""));
    bool editable_ = true;
    bool bezeled_ = true;
    bool drawsBackground_ = true;
    bool bold_ = false;
    bool built_ = false;
    NSTextAlignment alignment_ = NSLeftTextAlignment;
    id delegate_ = nullptr; // not retained
};

// A titled box whose content view holds its subviews.
class NSBox : public NSView {
    QV_OBJECT_CLASS(NSBox)
public:
    NSBox* initWithFrame(NSRect frame);
    CFStringRef title() const { return title_; }
    void setTitle(CFStringRef title);
    NSView* contentView() const { return contentView_; }
    // Subviews of a box go into its content view.
    void addBoxSubview(NSView* view);

private:
    NSRef<CFStringRef> title_ = NSRef<CFStringRef>(CFSTR(""));
    NSRef<NSView*> contentView_;
};

// A bar that shows a fraction (determinate) or that something runs (indeterminate and animating).
// "indeterminate" and "doubleValue" can be observed.
class NSProgressIndicator : public NSView {
    QV_OBJECT_CLASS(NSProgressIndicator)
public:
    NSProgressIndicator* initWithFrame(NSRect frame);
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate);
    double doubleValue() const { return value_; }
    void setDoubleValue(double value);
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    void setMinValue(double v);
    void setMaxValue(double v);
    void incrementBy(double delta) { setDoubleValue(value_ + delta); }
    void startAnimation(id sender);
    void stopAnimation(id sender);
    bool isAnimating() const { return animating_; }
    void setUsesThreadedAnimation(bool uses) { threaded_ = uses; }
    bool usesThreadedAnimation() const { return threaded_; }

    id valueForKey(CFStringRef key) override;

private:
    void show();
    bool indeterminate_ = true;
    bool animating_ = false;
    bool threaded_ = false;
    double value_ = 0;
    double min_ = 0;
    double max_ = 100;
};

class NSImageView : public NSView {
    QV_OBJECT_CLASS(NSImageView)
public:
    NSImageView* initWithFrame(NSRect frame);
    NSImage* image() const { return image_; }
    void setImage(NSImage* image);

private:
    NSRef<NSImage*> image_;
};

// A slider between a minimum and a maximum; the action is sent as a person drags it or uses the
// arrow keys. "doubleValue" can be observed. The widget works in steps of (max - min) / 10000.
class NSSlider : public NSControl {
    QV_OBJECT_CLASS(NSSlider)
public:
    NSSlider* initWithFrame(NSRect frame);
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    void setMinValue(double v);
    void setMaxValue(double v);
    double doubleValue() const override { return value_; }
    void setDoubleValue(double value) override;
    float floatValue() const { return static_cast<float>(value_); }
    id valueForKey(CFStringRef key) override;

    // The machinery below is the window layer's own.
    void widgetMoved(int position);

private:
    void sync();
    double min_ = 0;
    double max_ = 1;
    double value_ = 0;
    bool syncing_ = false;
};
