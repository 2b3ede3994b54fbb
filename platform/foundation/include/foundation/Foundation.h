#pragma once
// Everything of the Foundation layer.

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSGeometry.h>
#include <foundation/NSTask.h>
#include <foundation/NSValue.h>
