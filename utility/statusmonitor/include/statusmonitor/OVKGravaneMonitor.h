/*
 * Keeps a name and a model field filled from device ID strings, each with a parser of its own,
 * while a timer runs. The timer reference doubles as the running state, so isStarted() holds
 * exactly while timer_ is set, and it has to be cleared for the monitor to count as stopped. The
 * picture arrives separately through retrieveIconDidFinish().
 */
#pragma once
// The monitor of the large-format printers: the printer's name and model, read from its device ID on
// a timer, beside its picture.

#include <ovkcommon/OVKMonitor.h>
#include <ovkcommon/OVKRegularExpression.h>
#include <ovkcommon/OVKViews.h>

#include <foundation/NSRunLoop.h>

class OVKGravaneMonitor : public OVKMonitor {
    QV_OBJECT_CLASS(OVKGravaneMonitor)
public:
    OVKGravaneMonitor();
    OVKMonitor* initWithPrinterConnection(NSObject* connection) override;
    NSView* view() override;
    void createView();
    void start() override;
    void stop() override;
    bool isStarted() override { return timer_ != nullptr; }
    void timer(NSTimer* timer);
    void setNameWithDeviceIdString(CFStringRef deviceID);
    void setModelWithDeviceIdString(CFStringRef deviceID);
    void retrieveIconDidFinish(CFStringRef model, NSImage* icon);

    NSTextField* nameField() const { return name_; }
    NSTextField* modelField() const { return model_; }
    NSImageView* deviceImageView() const { return deviceImageView_; }
    double timerInterval() const;

    static constexpr double kDefaultTimeInterval = 60;

protected:
    ~OVKGravaneMonitor() override;

private:
    NSRef<OVKGradientView*> view_;
    // Plain pointers that hold no reference of their own, unlike view_; they start null.
    NSImageView* deviceImageView_ = nullptr;
    NSTextField* nameCaption_ = nullptr;
    NSTextField* name_ = nullptr;
    NSTextField* modelCaption_ = nullptr;
    NSTextField* model_ = nullptr;
    NSRef<NSTimer*> timer_;
    NSRef<OVKRegularExpression*> nameParser_;
    NSRef<OVKRegularExpression*> modelParser_;
};
