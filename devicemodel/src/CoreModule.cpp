// The Core library's start-up: the loader runs it once when the library is loaded.

#include <devicemodel/ADMLogger.h>

namespace {

__attribute__((constructor)) void CoreModuleInitializer() {
    DMCoreInit();
}

} // namespace
