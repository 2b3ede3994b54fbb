// Text fields, boxes, progress indicators, images and image views over Qt widgets.

#include <appkit/NSApplication.h>
#include <appkit/NSControls.h>

#include "AppKitSupport.h"

#include <foundation/NSNotificationCenter.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>

#include <map>

#include <algorithm>
#include <cmath>

using namespace qv::appkit;

// ---- NSImage ----
const NSClass& NSImage::classObject() {
    static const NSClass c = NSClass::make<NSImage, NSObject>("NSImage");
    return c;
}
QV_REGISTER_CLASS(NSImage);

// On failure the reference that alloc gave is released here and null comes back, so callers must
// go on with the returned pointer and not the one they called this on.
NSImage* NSImage::initWithContentsOfFile(CFStringRef path) {
    if (path == nullptr || !image_.load(QVQString(path))) {
        release();
        return nullptr;
    }
    return this;
}

NSImage* NSImage::initWithQImage(const QImage& image) {
    image_ = image;
    return this;
}

namespace {
// The map holds a reference to each image, so a registered picture stays alive until it is
// replaced or removed. The map itself is never deleted, which keeps it usable even while statics
// are torn down at exit.
std::map<QString, NSRef<NSImage*>>& NamedImages() {
    static auto* images = new std::map<QString, NSRef<NSImage*>>(); // lives for the process
    return *images;
}
} // namespace

// A null image removes the entry, and a null name is ignored. A registered image wins over a
// bundle file or a style icon of the same name, because imageNamed looks here first.
void NSImage::setImageNamed(CFStringRef name, NSImage* image) {
    if (name == nullptr) {
        return;
    }
    if (image == nullptr) {
        NamedImages().erase(QVQString(name));
    } else {
        NamedImages()[QVQString(name)] = NSRef<NSImage*>(image);
    }
}

// Searches the registered images, then a png resource of the main bundle, then three names drawn
// from the Qt style; any other name gives null. A null name skips all of these and gives null too.
NSImage* NSImage::imageNamed(CFStringRef name) {
    NSApplication::sharedApplication(); // the pictures come from the application's style
    if (name != nullptr) {
        auto it = NamedImages().find(QVQString(name));
        if (it != NamedImages().end()) {
            // No reference is added here: the map's own keeps the image alive, so a caller that
            // holds on to it past a later setImageNamed must retain it.
            return it->second;
        }
        if (CFBundleRef bundle = CFBundleGetMainBundle()) {
            if (CFURLRef url = CFBundleCopyResourceURL(bundle, name, CFSTR("png"), nullptr)) {
                UInt8 path[4096] = {};
                // Passing true resolves the URL to an absolute path. The call reports failure when
                // the path does not fit the buffer. The URL can go right after, since the bytes
                // have been copied out.
                bool ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
                CFRelease(url);
                QImage image;
                // A file that is found but cannot be read is no error: the search goes on to the
                // style icons below.
                if (ok && image.load(QString::fromUtf8(reinterpret_cast<const char*>(path)))) {
                    // The loaded image is not put in the map, so each call for the same name reads
                    // the file again and returns a new object.
                    return NSAutorelease(NSImage::alloc()->initWithQImage(image));
                }
            }
        }
    }
    QStyle::StandardPixmap which;
    if (name != nullptr && CFEqual(name, CFSTR("NSCaution"))) {
        which = QStyle::SP_MessageBoxWarning;
    } else if (name != nullptr && CFEqual(name, CFSTR("NSInfo"))) {
        which = QStyle::SP_MessageBoxInformation;
    } else if (name != nullptr && CFEqual(name, CFSTR("NSApplicationIcon"))) {
        which = QStyle::SP_ComputerIcon;
    } else {
        return nullptr;
    }
    QImage image = QApplication::style()->standardIcon(which).pixmap(64, 64).toImage();
    return NSAutorelease(NSImage::alloc()->initWithQImage(image));
}

// ---- NSFormatter ----
const NSClass& NSFormatter::classObject() {
    static const NSClass c = NSClass::make<NSFormatter, NSObject>("NSFormatter");
    return c;
}
QV_REGISTER_CLASS(NSFormatter);

CFStringRef NSFormatter::stringForObjectValue(id) {
    return nullptr;
}
// Accepts every string and hands the same pointer back as the value, without adding a reference.
// The value pointer may be null when the caller only wants the check.
bool NSFormatter::getObjectValue(id* value, CFStringRef string, CFStringRef*) {
    if (value != nullptr) {
        *value = string;
    }
    return true;
}
// Accepts every partial text, so with this implementation textTyped keeps what was typed.
bool NSFormatter::isPartialStringValid(CFStringRef, CFStringRef*, CFStringRef*) {
    return true;
}

const CFStringRef NSControlTextDidBeginEditingNotification =
    CFSTR("NSControlTextDidBeginEditingNotification");
const CFStringRef NSControlTextDidEndEditingNotification = CFSTR("NSControlTextDidEndEditingNotification");
const CFStringRef NSControlTextDidChangeNotification = CFSTR("NSControlTextDidChangeNotification");

namespace {
// Tab in a field goes to its delegate first.
class FieldTabFilter : public QObject {
public:
    explicit FieldTabFilter(NSTextField* field, QObject* parent) : QObject(parent), field_(field) {}
    // Returning true swallows the key, so Qt does not move the focus; false lets it carry on as
    // usual. Shift+Tab arrives from Qt as Key_Backtab and is not caught here.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
            return field_->tabPressed();
        }
        return false;
    }

private:
    NSTextField* field_;
};
} // namespace

// ---- NSTextField ----
const NSClass& NSTextField::classObject() {
    static const NSClass c = NSClass::make<NSTextField, NSControl>("NSTextField");
    return c;
}
QV_REGISTER_CLASS(NSTextField);

NSTextField* NSTextField::initWithFrame(NSRect frame) {
    build();
    NSView::initWithFrame(frame);
    return this;
}

// The flag is kept as well as applied, because build() reads it again when it makes a new line
// edit. A label has no echo mode and is left alone.
void NSTextField::setSecure(bool secure) {
    secure_ = secure;
    if (auto* edit = qobject_cast<QLineEdit*>(widget())) {
        edit->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    }
}

void NSTextField::becomeFirstResponder() {
    if (QWidget* w = widget()) {
        w->setFocus(Qt::OtherFocusReason);
    }
}

// The flags are set before initWithFrame because build() chooses the widget from them: neither
// editable nor bezeled gives a QLabel. The result is autoreleased, so a caller that keeps it must
// retain it.
NSTextField* NSTextField::labelWithString(CFStringRef text) {
    NSTextField* field = NSTextField::alloc();
    field->editable_ = false;
    field->bezeled_ = false;
    field->drawsBackground_ = false;
    field->text_ = NSRef<CFStringRef>(text ? text : CFSTR(""));
    field->initWithFrame(NSMakeRect(0, 0, 100, 17));
    return NSAutorelease(field);
}

// Makes the Qt widget that fits the current flags: a QLabel for plain text, a QLineEdit as soon as
// the field is editable or bezeled. It runs again when setEditable or setBezeled changes a flag,
// so text, echo mode, boldness, enabled state and alignment are all taken from the object and not
// from the old widget.
void NSTextField::build() {
    QWidget* w;
    if (!editable_ && !bezeled_) {
        auto* label = new QLabel(QVQString(text_));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        w = label;
    } else {
        auto* edit = new QLineEdit(QVQString(text_));
        edit->setReadOnly(!editable_);
        edit->setFrame(bezeled_);
        if (!editable_) {
            // Read-only text on the window's own background, not in a white box that asks for typing.
            QPalette p = edit->palette();
            p.setColor(QPalette::Base, p.color(QPalette::Window));
            edit->setPalette(p);
            // A click can still focus the field to select and copy its text, but Tab passes it by.
            edit->setFocusPolicy(Qt::ClickFocus);
        }
        edit->setEchoMode(secure_ ? QLineEdit::Password : QLineEdit::Normal);
        // textEdited is emitted for the user's edits only, not for setText, so setStringValue and
        // the corrections made in textTyped do not come back in here. With edit as the context
        // object, the connection ends with the widget.
        QObject::connect(edit, &QLineEdit::textEdited, edit,
                         [this](const QString& text) { textTyped(text); });
        QObject::connect(edit, &QLineEdit::returnPressed, edit, [this] {
            // The delegate or the action may drop the last outside reference to the field, so it
            // is held until both have run. Editing ends first, so that the action runs after the
            // end has been announced.
            NSRef<NSTextField*> keep(this);
            editingEnded();
            fireAction();
        });
        // Qt emits this after returnPressed as well as on loss of focus. After Return the editing_
        // flag is already cleared, so the second call does nothing.
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [this] { editingEnded(); });
        // The edit is the filter's parent, so the filter is deleted together with the widget it
        // watches.
        edit->installEventFilter(new FieldTabFilter(this, edit));
        w = edit;
    }
    QFont f = w->font();
    f.setBold(bold_);
    w->setFont(f);
    w->setEnabled(isEnabled());
    // From here on setEditable and setBezeled rebuild the widget; before this they only store
    // their flag.
    built_ = true;
    // Adoption has to come before applyAlignment, which finds its target through widget(). That
    // call also replaces the label alignment set above.
    adoptWidget(w);
    applyAlignment();
}

namespace {
// Every value other than right and center falls back to left.
Qt::Alignment HorizontalAlignment(NSTextAlignment alignment) {
    return alignment == NSRightTextAlignment    ? Qt::AlignRight
           : alignment == NSCenterTextAlignment ? Qt::AlignHCenter
                                                : Qt::AlignLeft;
}
} // namespace

// Labels hang their text from the top, while line edits center it vertically. Without a widget
// nothing happens, and build() applies the stored alignment later.
void NSTextField::applyAlignment() {
    if (auto* label = qobject_cast<QLabel*>(widget())) {
        label->setAlignment(HorizontalAlignment(alignment_) | Qt::AlignTop);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget())) {
        edit->setAlignment(HorizontalAlignment(alignment_) | Qt::AlignVCenter);
    }
}

void NSTextField::setAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    applyAlignment();
}

// Fits the frame to the text while its top edge stays in place, y counting upwards. A one-line
// label at y 10 and height 20, with a font height of 15, becomes 15 + 0 + 2 = 17 high, and y
// becomes 10 + 20 - 17 = 13, so the top remains at 30. An edit field keeps its height and changes
// only its width.
void NSTextField::sizeToFit() {
    QWidget* w = widget();
    if (w == nullptr) {
        return;
    }
    NSRect f = frame();
    QFontMetrics metrics(w->font());
    QString text = QVQString(text_);
    // A label draws its text as it is, each of its lines (its widest line, all of them high); an edit
    // field shows one line and adds its frame and margins.
    bool label = qobject_cast<QLabel*>(w) != nullptr;
    QStringList lines = label ? text.split(QLatin1Char('\n')) : QStringList{text};
    // One closing newline adds no line: "a\n" splits into "a" and an empty string and counts as
    // one line, while "a\n\n" counts as two.
    if (lines.size() > 1 && lines.last().isEmpty()) {
        lines.removeLast();
    }
    int widest = 0;
    for (const QString& line : lines) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    int width = widest + (label ? 4 : 12);
    int height = label ? metrics.height() + metrics.lineSpacing() * static_cast<int>(lines.size() - 1) + 2
                       : static_cast<int>(f.size.height);
    setFrame(NSMakeRect(f.origin.x, f.origin.y + f.size.height - height, width, height));
}

// The string is returned without an added reference, and the next edit or setStringValue replaces
// it, so retain it to keep it longer.
CFStringRef NSTextField::stringValue() const {
    return text_;
}

void NSTextField::setStringValue(CFStringRef value) {
    NSWillChangeValueForKey(this, CFSTR("stringValue"));
    // A copy is taken so that a mutable string changed later by the caller cannot alter the field.
    // CFStringCreateCopy returns an owned reference, which adopt takes over without another
    // retain. Null becomes the empty string.
    text_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, value ? value : CFSTR("")));
    if (auto* edit = qobject_cast<QLineEdit*>(widget())) {
        edit->setText(QVQString(text_));
    } else if (auto* label = qobject_cast<QLabel*>(widget())) {
        label->setText(QVQString(text_));
    }
    NSDidChangeValueForKey(this, CFSTR("stringValue"));
}

// The change may need another widget class, not just another setting, so the widget is built anew.
// An unchanged value returns early and keeps the present widget along with its cursor and
// selection.
void NSTextField::setEditable(bool editable) {
    if (editable_ == editable) {
        return;
    }
    editable_ = editable;
    if (built_) {
        build();
    }
}

void NSTextField::setBezeled(bool bezeled) {
    if (bezeled_ == bezeled) {
        return;
    }
    bezeled_ = bezeled;
    if (built_) {
        build();
    }
}

void NSTextField::setBold(bool bold) {
    bold_ = bold;
    if (QWidget* w = widget()) {
        QFont f = w->font();
        f.setBold(bold);
        w->setFont(f);
    }
}

void NSTextField::setTextColor(double red, double green, double blue, double alpha) {
    if (QWidget* w = widget()) {
        QPalette p = w->palette();
        QColor c = QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                                    static_cast<float>(blue), static_cast<float>(alpha));
        // A label draws its text with WindowText and a line edit with Text, so both roles are set
        // to cover either widget.
        p.setColor(QPalette::WindowText, c);
        p.setColor(QPalette::Text, c);
        w->setPalette(p);
    }
}

id NSTextField::valueForKey(CFStringRef key) {
    return NSControl::valueForKey(key);
}

// Takes each edit by the user through the formatter, then announces the start of editing if this
// is the first change, stores the text and tells the delegate. The field holds a reference to
// itself throughout, since the delegate may release it.
void NSTextField::textTyped(const QString& typed) {
    NSRef<NSTextField*> keep(this);
    QString text = typed;
    if (formatter_) {
        NSRef<CFStringRef> partial = NSRef<CFStringRef>::adopt(QVCFStringCreate(text));
        CFStringRef replacement = nullptr;
        // A refusal with a replacement shows the replacement and carries on as if it had been
        // typed. Without one the old text returns: with "12" stored and "12x" typed, the field
        // shows "12" again and neither a begin nor a change message is sent.
        if (!formatter_->isPartialStringValid(partial, &replacement, nullptr)) {
            auto* edit = qobject_cast<QLineEdit*>(widget());
            QString shown = replacement != nullptr ? QVQString(replacement) : QVQString(text_);
            if (edit != nullptr) {
                edit->setText(shown);
            }
            if (replacement == nullptr) {
                return; // refused: the text stays as it was
            }
            text = shown;
        }
    }
    // The begin message goes out once per editing session, ahead of its first change message and
    // while text_ still holds the old text.
    if (!editing_) {
        editing_ = true;
        NSNotification* begin =
            NSNotification::notificationWithName(NSControlTextDidBeginEditingNotification, NSId(this));
        QVSendIfAnswered(delegate_, QV_SEL("controlTextDidBeginEditing:"), {NSId(begin)});
    }
    NSWillChangeValueForKey(this, CFSTR("stringValue"));
    text_ = NSRef<CFStringRef>::adopt(QVCFStringCreate(text));
    NSDidChangeValueForKey(this, CFSTR("stringValue"));
    // Sent after text_ is replaced, so a delegate that asks for stringValue gets the new text.
    NSNotification* note =
        NSNotification::notificationWithName(NSControlTextDidChangeNotification, NSId(this));
    QVSendIfAnswered(delegate_, QV_SEL("controlTextDidChange:"), {NSId(note)});
}

// Reached from Return, Tab and loss of focus, often more than once for the same session. The
// editing_ flag lets only the first through, and a session in which no change was accepted sends
// nothing. It is cleared before the callbacks, so a focus change made inside one does not end the
// session again.
void NSTextField::editingEnded() {
    if (!editing_) {
        return;
    }
    NSRef<NSTextField*> keep(this);
    editing_ = false;
    if (formatter_) {
        id value = nullptr;
        CFStringRef error = nullptr;
        // A text that the formatter cannot convert is reported to a delegate that implements the
        // editing interface, but it does not stop the end of editing, and text_ stays as typed.
        if (!formatter_->getObjectValue(&value, text_, &error)) {
            if (auto* d = dynamic_cast<NSTextFieldEditingDelegate*>(NSObjectCast<NSObject>(delegate_))) {
                d->controlDidFailToFormatString(this, text_, error);
            }
        }
    }
    NSNotification* note =
        NSNotification::notificationWithName(NSControlTextDidEndEditingNotification, NSId(this));
    // Observers at the notification center hear of the end before the delegate does.
    NSNotificationCenter::defaultCenter()->postNotification(note);
    QVSendIfAnswered(delegate_, QV_SEL("controlTextDidEndEditing:"), {NSId(note)});
}

// The result tells the event filter whether to swallow the key. If the delegate takes the Tab, the
// editing session stays open; otherwise it ends here, before Qt moves the focus, and the later
// editingFinished finds nothing left to do.
bool NSTextField::tabPressed() {
    if (auto* d = dynamic_cast<NSTextFieldEditingDelegate*>(NSObjectCast<NSObject>(delegate_))) {
        if (d->controlTextViewDoCommandBySelector(this, QV_SEL("insertTab:"))) {
            return true; // the delegate took it: the focus stays
        }
    }
    editingEnded();
    return false;
}

// Converts the current text on every call and gives null without a formatter, even when there is
// text. The value is kept in objectValue_ so that it outlives the return; the next call replaces
// it.
id NSTextField::objectValue() const {
    if (!formatter_) {
        return nullptr;
    }
    id value = nullptr;
    formatter_->getObjectValue(&value, text_, nullptr);
    objectValue_ = NSRef<CFTypeRef>(value);
    return value;
}

void NSTextField::setEnabled(bool enabled) {
    NSControl::setEnabled(enabled);
}

// ---- NSSlider ----
const NSClass& NSSlider::classObject() {
    static const NSClass c = NSClass::make<NSSlider, NSControl>("NSSlider");
    return c;
}
QV_REGISTER_CLASS(NSSlider);

namespace {
// QSlider holds whole numbers only, so the double range is mapped onto this many positions, and a
// drag moves the value in steps of one ten-thousandth of the range.
constexpr int kSliderSteps = 10000;
}

NSSlider* NSSlider::initWithFrame(NSRect frame) {
    // A slider of a kind of its own (drawn differently) brings its widget first.
    auto* slider = qobject_cast<QSlider*>(widget());
    if (slider == nullptr) {
        slider = new QSlider(Qt::Horizontal);
    }
    // The range is set before valueChanged is connected, so an adjustment that Qt makes to the
    // position here is not taken for a move by the user.
    slider->setRange(0, kSliderSteps);
    slider->setSingleStep(kSliderSteps / 100);
    slider->setPageStep(kSliderSteps / 10);
    QObject::connect(slider, &QSlider::valueChanged, slider, [this](int position) { widgetMoved(position); });
    if (slider != widget()) {
        adoptWidget(slider);
    }
    NSView::initWithFrame(frame);
    sync();
    return this;
}

// Raises a value that falls below the new minimum: a value of 2 becomes 5 when the minimum is set
// to 5. sync() is needed even if the value stays, because its relative position changes.
void NSSlider::setMinValue(double v) {
    min_ = v;
    value_ = std::max(value_, min_);
    sync();
}

void NSSlider::setMaxValue(double v) {
    max_ = v;
    value_ = std::min(value_, max_);
    sync();
}

void NSSlider::setDoubleValue(double value) {
    NSWillChangeValueForKey(this, CFSTR("doubleValue"));
    // The limits are put in order first because std::clamp requires low <= high, and a minimum
    // above the maximum is allowed here. With min 10 and max 0, a value of 4 stays 4 and lands at
    // position 6000.
    value_ = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
    NSDidChangeValueForKey(this, CFSTR("doubleValue"));
    sync();
}

// Moves the handle to match value_: with limits 0 and 50, a value of 12.5 gives position 2500.
// Equal limits would divide by zero, so the handle then stays where it is.
void NSSlider::sync() {
    auto* slider = qobject_cast<QSlider*>(widget());
    if (slider == nullptr || max_ == min_) {
        return;
    }
    // setValue emits valueChanged before it returns. Without this flag widgetMoved would overwrite
    // value_ with the rounded position and fire the action for a change made by the program.
    syncing_ = true;
    slider->setValue(static_cast<int>(std::lround((value_ - min_) / (max_ - min_) * kSliderSteps)));
    syncing_ = false;
}

void NSSlider::widgetMoved(int position) {
    if (syncing_) {
        return;
    }
    NSRef<NSSlider*> keep(this);
    NSWillChangeValueForKey(this, CFSTR("doubleValue"));
    // The inverse of sync(): position 2500 between 0 and 50 gives 12.5. The limits are doubles, so
    // the division loses no fraction. The value is stored before the action fires, so the target
    // reads the new one.
    value_ = min_ + (max_ - min_) * position / kSliderSteps;
    NSDidChangeValueForKey(this, CFSTR("doubleValue"));
    fireAction();
}

id NSSlider::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("doubleValue"))) {
        return NSAutorelease(CFNumberCreate(nullptr, kCFNumberDoubleType, &value_));
    }
    return NSControl::valueForKey(key);
}

// ---- NSBox ----
const NSClass& NSBox::classObject() {
    static const NSClass c = NSClass::make<NSBox, NSView>("NSBox");
    return c;
}
QV_REGISTER_CLASS(NSBox);

NSBox* NSBox::initWithFrame(NSRect frame) {
    auto* box = new QGroupBox(QVQString(title_));
    adoptWidget(box);
    NSView::initWithFrame(frame);
    // The box owns the content view through this adopted alloc reference. A frame of 200 by 100
    // gives it 192 by 76 at (4, 4), which leaves 20 above it for the title; in a tiny box the size
    // stops at zero instead of going negative.
    contentView_ = NSRef<NSView*>::adopt(NSView::alloc());
    // The content sits inside the border, below the title.
    contentView_->initWithFrame(
        NSMakeRect(4, 4, std::max(0.0, frame.size.width - 8), std::max(0.0, frame.size.height - 24)));
    addSubview(contentView_);
    return this;
}

void NSBox::setTitle(CFStringRef title) {
    title_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, title ? title : CFSTR("")));
    if (auto* box = qobject_cast<QGroupBox*>(widget())) {
        box->setTitle(QVQString(title_));
    }
}

// The content view exists only after initWithFrame; before that the call does nothing.
void NSBox::addBoxSubview(NSView* view) {
    if (contentView_) {
        contentView_->addSubview(view);
    }
}

// ---- NSProgressIndicator ----
const NSClass& NSProgressIndicator::classObject() {
    // The two methods are registered under their selector names so that they can also be reached
    // by a message sent by name.
    static const NSClass c = NSClass::make<NSProgressIndicator, NSView>("NSProgressIndicator")
                                 .method<&NSProgressIndicator::startAnimation>("startAnimation:")
                                 .method<&NSProgressIndicator::stopAnimation>("stopAnimation:");
    return c;
}
QV_REGISTER_CLASS(NSProgressIndicator);

NSProgressIndicator* NSProgressIndicator::initWithFrame(NSRect frame) {
    auto* bar = new QProgressBar();
    bar->setTextVisible(false);
    adoptWidget(bar);
    NSView::initWithFrame(frame);
    show();
    return this;
}

// Brings the bar in line with the fields, so every setter calls it after a change. In determinate
// mode the value becomes thousandths of the range: 50 between 0 and 200 is 0.25, shown as 250. A
// range that is empty or reversed shows an empty bar.
void NSProgressIndicator::show() {
    auto* bar = qobject_cast<QProgressBar*>(widget());
    if (bar == nullptr) {
        return;
    }
    if (indeterminate_) {
        // Qt's busy bar is its indeterminate look; a stopped one shows an empty bar.
        bar->setRange(0, animating_ ? 0 : 1);
        bar->setValue(0);
    } else {
        bar->setRange(0, 1000);
        double span = max_ - min_;
        double f = span > 0 ? (value_ - min_) / span : 0;
        // The fraction is clamped because changing a limit does not adjust value_: with a value of
        // 50 and the maximum lowered to 40 from a minimum of 0, it would be 1.25 and is shown as a
        // full bar.
        bar->setValue(static_cast<int>(std::lround(std::clamp(f, 0.0, 1.0) * 1000)));
    }
}

void NSProgressIndicator::setIndeterminate(bool indeterminate) {
    NSWillChangeValueForKey(this, CFSTR("indeterminate"));
    // value_ is left untouched, so switching back to determinate shows the earlier progress again.
    indeterminate_ = indeterminate;
    show();
    NSDidChangeValueForKey(this, CFSTR("indeterminate"));
}

void NSProgressIndicator::setDoubleValue(double value) {
    NSWillChangeValueForKey(this, CFSTR("doubleValue"));
    value_ = std::clamp(value, min_, max_);
    show();
    NSDidChangeValueForKey(this, CFSTR("doubleValue"));
}

void NSProgressIndicator::setMinValue(double v) {
    min_ = v;
    show();
}

void NSProgressIndicator::setMaxValue(double v) {
    max_ = v;
    show();
}

// The flag changes the look only in indeterminate mode, but it is remembered, so a bar that is
// made indeterminate later starts out busy.
void NSProgressIndicator::startAnimation(id) {
    animating_ = true;
    show();
}

void NSProgressIndicator::stopAnimation(id) {
    animating_ = false;
    show();
}

id NSProgressIndicator::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("indeterminate"))) {
        // The CFBoolean constants live for the whole process and need no autorelease, unlike the
        // number created below.
        return indeterminate_ ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (CFEqual(key, CFSTR("doubleValue"))) {
        return NSAutorelease(CFNumberCreate(nullptr, kCFNumberDoubleType, &value_));
    }
    return NSView::valueForKey(key);
}

// ---- NSImageView ----
const NSClass& NSImageView::classObject() {
    static const NSClass c = NSClass::make<NSImageView, NSView>("NSImageView");
    return c;
}
QV_REGISTER_CLASS(NSImageView);

NSImageView* NSImageView::initWithFrame(NSRect frame) {
    auto* label = new QLabel();
    label->setAlignment(Qt::AlignCenter);
    adoptWidget(label);
    NSView::initWithFrame(frame);
    return this;
}

void NSImageView::setImage(NSImage* image) {
    image_ = image;
    if (auto* label = qobject_cast<QLabel*>(widget())) {
        if (image == nullptr) {
            label->clear();
        } else {
            // A label that has no area yet would scale the picture to nothing, so the image's own
            // size is used then. Otherwise the picture is fitted inside the label with its
            // proportions kept: 200 by 100 in a 50 by 50 label becomes 50 by 25, centered. The
            // size is the label's at the time of this call.
            QSize size = label->size().isEmpty() ? image->qimage().size() : label->size();
            label->setPixmap(QPixmap::fromImage(
                image->qimage().scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
    }
}
