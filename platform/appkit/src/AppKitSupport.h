#pragma once
// What the window layer's files share: widget guards, the object a widget belongs to, numbers.

#include <appkit/NSView.h>

#include <QPointer>
#include <QWidget>

class NSArrayController;
class NSKeyValueObserver;

namespace qv::appkit {

// The view or window behind a widget (set by the layer on every widget it makes).
void SetOwner(QObject* widget, NSObject* owner);
NSObject* OwnerOf(const QObject* widget);

CFNumberRef NumberCreate(NSInteger value); // owned
NSInteger NumberValue(id number, NSInteger fallback);

// Top-left Qt rectangle of a bottom-left frame inside a parent of the given height.
QRect FlippedRect(NSRect frame, double parentHeight);
double PrimaryScreenHeight();

// A table's binding to a list controller: stops observing the one bound before, observes the new
// one's rows and selection, and keeps it in `bound`.
void BindTableContent(NSKeyValueObserver* table, NSRef<NSArrayController*>& bound,
                      NSArrayController* controller);

} // namespace qv::appkit
