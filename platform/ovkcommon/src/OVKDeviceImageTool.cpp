// Pictures of devices, fetched from the devices.

#include <ovkcommon/OVKDeviceImageTool.h>

#include "OVKSupport.h"

#include <foundation/NSThread.h>

#include <cups/cups.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <strings.h>

namespace {

// Fetches a device's picture over HTTP and hands it to those who asked for it. A request is
// queued, then served from the cache or by a download on its own thread, whose result returns to
// the main thread to be cached and delivered to each request waiting for that model. Requests may
// come before the model's addresses are known; they wait until setIconURLsForModel supplies them.
// The addresses, hosts and download flags are guarded by lock_, while the request queue has no
// lock and belongs to the main thread.
constexpr size_t kMaxIconBytes = 1024 * 1024;
constexpr int kMaxIconSide = 1024;

// One GET of the URL's resource from its host; empty on any failure.
std::string Get(const std::string& url, const std::string& deviceHost, bool plain) {
    char scheme[16], userpass[256], host[256], resource[1024];
    int port = 0;
    // Negative results are errors, such as a part too long for its buffer. Positive ones are only
    // warnings, such as a missing resource path, and are let through.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, url.c_str(), scheme, sizeof scheme, userpass, sizeof userpass,
                        host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
        return "";
    }
    bool https = strcasecmp(scheme, "https") == 0;
    // Only http and https are taken, and the host must be the device's own, compared without
    // regard to case; an address naming another machine yields nothing.
    if ((!https && strcasecmp(scheme, "http") != 0) || strcasecmp(host, deviceHost.c_str()) != 0) {
        return "";
    }
    http_t* http =
        httpConnect2(host, port, nullptr, AF_UNSPEC,
                     https && !plain ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) {
        return "";
    }
    httpSetTimeout(http, 5.0, nullptr, nullptr);
    std::string body;
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_ACCEPT_LANGUAGE, "en");
    if (httpGet(http, resource) == 0) {
        http_status_t status;
        // CONTINUE means that the final status has not been read yet, so the loop runs until there
        // is one.
        while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
        }
        if (status == HTTP_STATUS_OK) {
            char buffer[8192];
            ssize_t n;
            while ((n = httpRead2(http, buffer, sizeof buffer)) > 0) {
                body.append(buffer, static_cast<size_t>(n));
                // The limit is checked as the data arrives, so an endless body cannot fill the
                // memory. Exactly 1048576 bytes still pass; one more discards everything, since a
                // cut picture is of no use.
                if (body.size() > kMaxIconBytes) {
                    body.clear();
                    break;
                }
            }
        } else {
            httpFlush(http);
        }
    }
    httpClose(http);
    return body;
}

// Gives a null image for anything but a PNG or JPEG of at most 1024 pixels a side: 1024x1024
// passes, 1025x10 does not. The cast of the size to int is fine because Get returns no more than 1
// MiB.
QImage Decode(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    int size = static_cast<int>(bytes.size());
    QImage image;
    // The format is told from the leading bytes and named to Qt, so other kinds of data never
    // reach a decoder.
    bool png = bytes.size() > 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    // Plain char may be signed, in which case the byte 0xFF would read as -1 and never match
    // without the cast.
    bool jpeg = bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                static_cast<unsigned char>(bytes[1]) == 0xD8;
    if (png || jpeg) {
        image.loadFromData(data, size, png ? "PNG" : "JPEG");
    }
    if (image.isNull() || image.width() > kMaxIconSide || image.height() > kMaxIconSide) {
        return QImage();
    }
    return image;
}

QImage DrawGenericPrinter() {
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before drawing.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The sheet going in at the back, the body, the output slot and the sheet coming out.
    p.setPen(QPen(QColor(120, 120, 120), 2));
    p.setBrush(QColor(250, 250, 250));
    // Painted first so that the body, which starts at y 44, hides the sheet's lower end (it
    // reaches y 54) and the sheet seems to go into the printer.
    p.drawRect(QRectF(34, 14, 60, 40));
    QLinearGradient body(0, 44, 0, 100);
    body.setColorAt(0, QColor(215, 218, 222));
    body.setColorAt(1, QColor(150, 154, 160));
    p.setBrush(body);
    p.setPen(QPen(QColor(90, 92, 96), 2));
    p.drawRoundedRect(QRectF(12, 44, 104, 54), 8, 8);
    p.setBrush(QColor(60, 62, 66));
    p.drawRect(QRectF(28, 78, 72, 6));
    p.setBrush(QColor(250, 250, 250));
    p.setPen(QPen(QColor(120, 120, 120), 2));
    p.drawRect(QRectF(32, 84, 64, 30));
    p.setBrush(QColor(90, 200, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(100, 56), 4, 4);
    return image;
}

} // namespace

const NSClass& OVKDeviceImageTool::classObject() {
    static const NSClass c = NSClass::make<OVKDeviceImageTool, NSObject>("OVKDeviceImageTool");
    return c;
}
QV_REGISTER_CLASS(OVKDeviceImageTool);

OVKDeviceImageTool* OVKDeviceImageTool::sharedTool() {
    static OVKDeviceImageTool* tool = OVKDeviceImageTool::alloc();
    return tool;
}

// Looks in the cache only and starts no download. The cache owns the answer, so a caller that
// needs it beyond a reset must retain it.
NSImage* OVKDeviceImageTool::localIconForModel(CFStringRef model) {
    auto it = icons_.find(qv::cf::UTF8(model));
    return it != icons_.end() ? it->second.get() : nullptr;
}

NSImage* OVKDeviceImageTool::genericIcon() {
    if (!generic_) {
        generic_ = NSRef<NSImage*>::adopt(NSImage::alloc()->initWithQImage(DrawGenericPrinter()));
    }
    return generic_;
}

// An incomplete request is dropped without a call back. Asking twice queues two entries, and the
// target is then called twice.
void OVKDeviceImageTool::requestIconForModel(CFStringRef modelText, id target, SEL selector) {
    std::string model = qv::cf::UTF8(modelText);
    if (model.empty() || target == nullptr || selector == nullptr) {
        return;
    }
    requests_.push_back({model, target, selector});
    if (NSImage* known = localIconForModel(modelText)) {
        // The reference keeps the picture alive until the block has run, even if reset empties the
        // cache in between.
        NSRef<NSImage*> image(known);
        NSRef<OVKDeviceImageTool*> self(this);
        NSThread::performOnMainThread([self, model, image] { self->delivered(model, image.get()); }, false);
        return;
    }
    fetch(model);
}

// Removes the target's requests for every model. A download already running goes on, and its
// picture is still cached.
void OVKDeviceImageTool::cancelRequestForTarget(id target) {
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [target](const Request& r) { return r.target == target; }),
                    requests_.end());
}

void OVKDeviceImageTool::setIconURLsForModel(CFStringRef modelText, CFArrayRef urls, CFStringRef deviceHost) {
    std::string model = qv::cf::UTF8(modelText);
    std::vector<std::string> list;
    for (CFIndex i = 0; urls != nullptr && i < CFArrayGetCount(urls) && i < 8; ++i) {
        list.push_back(qv::cf::UTF8(CFArrayGetValueAtIndex(urls, i)));
    }
    bool changed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Looking up a new model creates an empty list, so its first non-empty list counts as a
        // change. Sending the same list again starts nothing.
        changed = urls_[model] != list;
        urls_[model] = list;
        hosts_[model] = qv::cf::UTF8(deviceHost);
    }
    if (changed) {
        // Requests that waited for the addresses are served now.
        NSRef<OVKDeviceImageTool*> self(this);
        NSThread::performOnMainThread(
            [self, model] {
                bool waiting = std::any_of(self->requests_.begin(), self->requests_.end(),
                                           [&](const Request& r) { return r.model == model; });
                if (waiting && self->icons_.find(model) == self->icons_.end()) {
                    self->fetch(model);
                }
            },
            false);
    }
}

void OVKDeviceImageTool::fetch(const std::string& model) {
    std::vector<std::string> urls;
    std::string host;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = urls_.find(model);
        // Without addresses the request stays queued until they come. With a download already
        // running there is no need for a second, as delivered serves every request for the model
        // when it ends.
        if (it == urls_.end() || fetching_[model]) {
            return;
        }
        // Copied under the lock because the thread works without it, while the maps may change.
        urls = it->second;
        host = hosts_[model];
        fetching_[model] = true;
    }
    NSRef<OVKDeviceImageTool*> self(this);
    NSThread::detachNewThread([self, model, urls, host] {
        QImage best;
        // The largest picture the device offers that decodes.
        for (auto it = urls.rbegin(); it != urls.rend(); ++it) {
            std::string bytes = Get(*it, host, false);
            if (bytes.empty() && it->compare(0, 6, "https:") == 0) {
                // A device's own certificate is seldom one this computer trusts: its picture is
                // taken over plain HTTP from the same address.
                bytes = Get(*it, host, true);
            }
            QImage image = Decode(bytes);
            // Every address is tried, from the last to the first, and only a wider picture
            // replaces the best one. With widths 48, 128 and 512 in that order, 512 is kept; of
            // two equal widths the later in the list stays.
            if (!image.isNull() && (best.isNull() || image.width() > best.width())) {
                best = image;
            }
        }
        NSRef<NSImage*> icon;
        if (!best.isNull()) {
            icon = NSRef<NSImage*>::adopt(NSImage::alloc()->initWithQImage(best));
        }
        NSThread::performOnMainThread(
            [self, model, icon] {
                {
                    std::lock_guard<std::mutex> guard(self->lock_);
                    // Cleared after a failure too, so that a later request for the model can try
                    // again.
                    self->fetching_[model] = false;
                }
                if (icon) {
                    // Stored before the delivery, so a target that calls localIconForModel from
                    // its selector finds the picture. A failure is not cached; the targets then
                    // receive null.
                    self->icons_[model] = icon;
                }
                self->delivered(model, icon.get());
            },
            false);
    });
}

// Matching requests are taken off the queue before any target is called, since a target may add or
// cancel requests from its selector, which would invalidate an iterator into requests_.
void OVKDeviceImageTool::delivered(const std::string& model, NSImage* image) {
    std::vector<Request> served;
    for (auto it = requests_.begin(); it != requests_.end();) {
        if (it->model == model) {
            served.push_back(*it);
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
    NSRef<CFStringRef> name = NSRef<CFStringRef>::adopt(ovk::CreateString(model));
    for (const Request& r : served) {
        // A target that does not respond to the selector is passed over, and its request is gone
        // all the same.
        if (auto* target = NSObjectCast<NSObject>(r.target);
            target && target->respondsToSelector(r.selector)) {
            target->performSelector(r.selector, name.get(), image ? NSId(image) : nullptr);
        }
    }
}

// Forgets addresses and fetched pictures but keeps the generic icon and the queued requests. Those
// are served once setIconURLsForModel gives addresses again.
void OVKDeviceImageTool::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    urls_.clear();
    hosts_.clear();
    icons_.clear();
    fetching_.clear();
}
