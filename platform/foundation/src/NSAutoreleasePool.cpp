#include <foundation/NSAutoreleasePool.h>
