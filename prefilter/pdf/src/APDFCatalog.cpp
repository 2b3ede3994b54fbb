#include "APDFCatalog.h"

bool APDFCatalog::Init(const APDFAutoType<APDFData>& value) {
    return APDFObject::Init(value) && GetType() == "Catalog";
}
