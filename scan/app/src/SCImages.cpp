// The window's pictures, drawn as simple dark glyphs; the disabled forms are faint.

#include <scandesk/SCImages.h>

#include <QPainter>
#include <QPainterPath>

#include <string>

namespace {

// The name only picks the strokes, and the disabled form differs only in its fainter ink. A name
// outside the chain draws nothing and yields a fully transparent picture, so a new button needs a
// branch here as well as an entry in SCRegisterWindowImages.
QImage Glyph(const std::string& name, bool disabled) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Dark glyphs for the light bottom bar; the disabled ones faint.
    QColor ink = disabled ? QColor(60, 60, 60, 80) : QColor(45, 45, 45, 240);
    QPen pen(ink, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    if (name == "BB_Add") {
        p.drawLine(16, 7, 16, 25);
        p.drawLine(7, 16, 25, 16);
    } else if (name == "BB_Delete") {
        p.drawLine(9, 9, 23, 23);
        p.drawLine(23, 9, 9, 23);
    } else if (name == "BB_Batch") {
        for (int i = 0; i < 3; ++i) {
            // Each square is 14 wide and starts 3 further right and down: at 6, 9 and 12, so the
            // last one ends at 26, as far from the right edge as the first is from the left.
            p.drawRect(QRectF(6 + i * 3, 6 + i * 3, 14, 14));
        }
    } else if (name == "BB_Rotate_L" || name == "BB_Rotate_R") {
        bool right = name == "BB_Rotate_R";
        // Qt counts arc angles in sixteenths of a degree, and a positive span runs
        // counter-clockwise. The left form covers 60 to 330 degrees; the right one starts at 120
        // and covers the same 270 degrees clockwise.
        p.drawArc(QRectF(7, 7, 18, 18), right ? 120 * 16 : 60 * 16, right ? -270 * 16 : 270 * 16);
        QPointF tip = right ? QPointF(10, 9) : QPointF(22, 9);
        QPainterPath head;
        head.moveTo(tip + QPointF(right ? -1 : 1, -5));
        head.lineTo(tip + QPointF(right ? 5 : -5, 1));
        head.lineTo(tip + QPointF(right ? -2 : 2, 4));
        // The path is left open: filling closes it by itself, while the pen strokes only the two
        // drawn sides.
        p.setBrush(ink);
        p.drawPath(head);
    } else if (name == "BB_Edit") {
        p.drawLine(8, 24, 22, 10);
        p.drawLine(20, 8, 24, 12);
        p.drawLine(8, 24, 8, 20);
    } else if (name == "BB_Info") {
        p.drawEllipse(QRectF(6, 6, 20, 20));
        p.drawLine(16, 14, 16, 21);
        // The pen's round cap turns this point into a dot as wide as the pen.
        p.drawPoint(QPointF(16, 10.5));
    } else if (name == "BB_Send") {
        QPainterPath plane;
        plane.moveTo(6, 16);
        plane.lineTo(26, 7);
        plane.lineTo(19, 25);
        plane.lineTo(15, 18);
        plane.closeSubpath();
        p.drawPath(plane);
    }
    return image;
}

QImage Logo() {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 110, 190));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 9, 9);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(11, 13, 26, 20));
    p.drawLine(8, 24, 40, 24);
    return image;
}

NSRef<CFStringRef> Str(const std::string& s) {
    return NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8));
}

// The drawn picture is only a fallback: when the main bundle has a PNG of this name, nothing is
// registered here.
void Register(const std::string& name, const QImage& image) {
    NSRef<CFStringRef> n = Str(name);
    if (CFBundleRef bundle = CFBundleGetMainBundle()) {
        if (CFURLRef url = CFBundleCopyResourceURL(bundle, n, CFSTR("png"), nullptr)) {
            CFRelease(url); // the bundle's own picture wins
            return;
        }
    }
    NSRef<NSImage*> i = NSRef<NSImage*>::adopt(NSImage::alloc()->initWithQImage(image));
    NSImage::setImageNamed(n, i);
}

} // namespace

void SCRegisterWindowImages() {
    // The initializer of a local static runs once, even when several threads arrive together, so
    // repeated calls do no more work.
    static const bool done = [] {
        for (const char* name : {"BB_Add", "BB_Delete", "BB_Batch", "BB_Rotate_L", "BB_Rotate_R", "BB_Edit",
                                 "BB_Info", "BB_Send"}) {
            Register(name, Glyph(name, false));
            Register(std::string(name) + "_D", Glyph(name, true));
        }
        Register("QVLogo", Logo());
        return true;
    }();
    (void)done;
}

NSImage* SCBundleImage(CFStringRef name) {
    // Registers first, so that a lookup finds the glyphs even if it is the first use of this code.
    SCRegisterWindowImages();
    return NSImage::imageNamed(name);
}
