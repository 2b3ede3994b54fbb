// Text views over Qt's text browser.

#include <appkit/NSTextView.h>
#include <appkit/QVRichText.h>

#include <QTextBrowser>

#include <fstream>
#include <optional>
#include <sstream>

// Shows plain or rich text in a QTextBrowser that the view adopts as its widget. RTF is turned
// into HTML and handed to the browser, which holds the contents; text_ merely keeps the string
// last read out alive. The editable and selectable flags live in the view and are pushed to the
// browser together, so they may be set before initWithFrame, while text set that early is dropped.
const NSClass& NSTextView::classObject() {
    static const NSClass c = NSClass::make<NSTextView, NSView>("NSTextView");
    return c;
}
QV_REGISTER_CLASS(NSTextView);

namespace {

QTextBrowser* Browser(const NSView* view) {
    return qobject_cast<QTextBrowser*>(view->widget());
}

} // namespace

NSTextView* NSTextView::initWithFrame(NSRect frame) {
    auto* browser = new QTextBrowser();
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    // Adopted before the base initializer runs, which would otherwise make a plain QWidget for a
    // view that has none.
    adoptWidget(browser);
    NSView::initWithFrame(frame);
    applyInteraction();
    return this;
}

// The view owns the result and replaces it on the next call, so a caller that needs it longer must
// retain it.
CFStringRef NSTextView::string() const {
    QTextBrowser* browser = Browser(this);
    text_ = NSRef<CFStringRef>::adopt(QVCFStringCreate(browser ? browser->toPlainText() : QString()));
    return text_;
}

void NSTextView::setString(CFStringRef text) {
    if (QTextBrowser* browser = Browser(this)) {
        browser->setPlainText(QVQString(text));
    }
}

// When the path has no UTF-8 form or the file does not open, the text on show stays as it was.
bool NSTextView::readRTFDFromFile(CFStringRef path) {
    std::optional<std::string> file = qv::cf::UTF8CString(path);
    if (!file) {
        return false;
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        return false;
    }
    setRTF(s.str());
    return true;
}

void NSTextView::setRTF(const std::string& rtf) {
    if (QTextBrowser* browser = Browser(this)) {
        std::string html = QVHTMLFromRTF(rtf);
        browser->setHtml(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
    }
}

void NSTextView::setEditable(bool editable) {
    editable_ = editable;
    applyInteraction();
}

void NSTextView::setSelectable(bool selectable) {
    selectable_ = selectable;
    applyInteraction();
}

void NSTextView::setDrawsBackground(bool draws) {
    if (QTextBrowser* browser = Browser(this)) {
        browser->viewport()->setAutoFillBackground(draws);
        browser->setFrameShape(draws ? QFrame::StyledPanel : QFrame::NoFrame);
        QPalette p = browser->palette();
        if (!draws) {
            p.setColor(QPalette::Base, Qt::transparent);
        }
        browser->setPalette(p);
    }
}

void NSTextView::applyInteraction() {
    QTextBrowser* browser = Browser(this);
    if (browser == nullptr) {
        return;
    }
    // setReadOnly puts interaction flags of its own in place, so the exact set has to be installed
    // after it.
    browser->setReadOnly(!editable_);
    Qt::TextInteractionFlags flags = Qt::NoTextInteraction;
    // Editable wins over selectable: with editable_ true and selectable_ false the text can still
    // be selected, as editing includes it.
    if (editable_) {
        flags = Qt::TextEditorInteraction;
    } else if (selectable_) {
        flags = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse;
    }
    browser->setTextInteractionFlags(flags);
}
