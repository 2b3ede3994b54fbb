#pragma once
// Pictures of devices. A model's picture is fetched from the device itself (the printer-icons of its
// IPP answers, which the printer connection hands over) and kept for the life of the process; a
// drawn generic printer stands in until then. Pictures are fetched over HTTP or HTTPS only from the
// host the device was reached at, at most 1 MiB, and only PNG or JPEG files of at most 1024 pixels a
// side are taken.

#include <appkit/NSControls.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

class OVKDeviceImageTool : public NSObject {
    QV_OBJECT_CLASS(OVKDeviceImageTool)
public:
    static OVKDeviceImageTool* sharedTool(); // not owned

    // The model's picture fetched earlier (not owned), null when there is none yet.
    NSImage* localIconForModel(CFStringRef model);
    // A generic printer (not owned).
    NSImage* genericIcon();
    // Fetches the model's picture in the background (at once when its addresses are known, else once
    // they are) and sends selector (the model, the picture or null) to target on the main thread.
    // The target is not retained: it cancels its requests before it goes away.
    void requestIconForModel(CFStringRef model, id target, SEL selector);
    void cancelRequestForTarget(id target);
    // Where the model's pictures can be fetched (any thread): the device's picture addresses and the
    // host that the device was reached at.
    void setIconURLsForModel(CFStringRef model, CFArrayRef urls, CFStringRef deviceHost);

    // Forgets every picture and address (tests).
    void reset();

private:
    struct Request {
        std::string model;
        id target;
        SEL selector;
    };
    void fetch(const std::string& model);
    void delivered(const std::string& model, NSImage* image);

    std::mutex lock_;
    std::map<std::string, std::vector<std::string>> urls_;
    std::map<std::string, std::string> hosts_;
    std::map<std::string, NSRef<NSImage*>> icons_; // main thread
    std::vector<Request> requests_;                // main thread
    std::map<std::string, bool> fetching_;
    NSRef<NSImage*> generic_;
};
