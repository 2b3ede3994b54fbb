// The nib "STKEnvironmentImpact": the page's view, a read-only text view filling it, and the picture
// the page puts over the host's title area.

#include <ecoinfo/STKEnvironmentImpact_Controller.h>

#include <appkit/NSControls.h>
#include <appkit/NSTextView.h>
#include <appkit/NSView.h>

namespace {

constexpr double kWidth = 720, kHeight = 340;
constexpr double kPictureSize = 56;

} // namespace

bool STKEnvironmentImpactLoadNib(CFStringRef name, STKEnvironmentImpact_Controller* owner) {
    if (name == nullptr || !CFEqual(name, CFSTR("STKEnvironmentImpact")) || owner == nullptr) {
        return false;
    }
    NSView* page = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight));
    NSTextView* text = NSTextView::alloc()->initWithFrame(NSMakeRect(0, 0, kWidth, kHeight));
    text->setEditable(false);
    text->setDrawsBackground(false);
    page->addSubview(text);

    NSImageView* picture = NSImageView::alloc()->initWithFrame(NSMakeRect(0, 0, kPictureSize, kPictureSize));
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.qv.setup.ecoinfo"));
    CFURLRef url =
        bundle ? CFBundleCopyResourceURL(bundle, CFSTR("EnvironmentImpact"), CFSTR("png"), nullptr) : nullptr;
    if (url != nullptr) {
        CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
        if (NSImage* image = NSImage::alloc()->initWithContentsOfFile(path)) {
            picture->setImage(image);
            image->release();
        }
        CFRelease(path);
        CFRelease(url);
    }

    NSRelease(owner->mPluginView);
    NSRelease(owner->mTextView);
    NSRelease(owner->mImageView);
    owner->mPluginView = page;
    owner->mTextView = text; // retained by the outlet and by the page
    owner->mImageView = picture;
    return true;
}
