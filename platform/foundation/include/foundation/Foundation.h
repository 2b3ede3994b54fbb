#pragma once
// Everything of the Foundation layer.

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>
#include <foundation/NSCharacterSet.h>
#include <foundation/NSDate.h>
#include <foundation/NSDistributedLock.h>
#include <foundation/NSException.h>
#include <foundation/NSFileHandle.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSGeometry.h>
#include <foundation/NSInvocation.h>
#include <foundation/NSLocale.h>
#include <foundation/NSLock.h>
#include <foundation/NSLog.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSObject.h>
#include <foundation/NSPort.h>
#include <foundation/NSProcessInfo.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSTask.h>
#include <foundation/NSThread.h>
#include <foundation/NSValue.h>
#include <foundation/NSXMLDocument.h>
#include <foundation/QVClock.h>
