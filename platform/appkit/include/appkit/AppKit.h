#pragma once
// Everything of the window layer.

#include <appkit/NSAlert.h>
#include <appkit/NSApplication.h>
#include <appkit/NSArrayController.h>
#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSDelayedPerform.h>
#include <appkit/NSKeyValueObserving.h>
#include <appkit/NSMatrix.h>
#include <appkit/NSMenu.h>
#include <appkit/NSOutlineView.h>
#include <appkit/NSSavePanel.h>
#include <appkit/NSSplitView.h>
#include <appkit/NSTextView.h>
#include <appkit/NSUndoManager.h>
#include <appkit/NSView.h>
#include <appkit/NSWindow.h>
#include <appkit/NSWorkspace.h>
#include <appkit/QVScreenshot.h>
