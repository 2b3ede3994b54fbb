/*
 * Hands out a counted holder on the proxy object itself.
 */
#include "APDFContentProxy.h"

APDFAutoType<APDFContentProxy> APDFContentProxy::GetContentProxy() {
    return APDFAutoType<APDFContentProxy>(this);
}
