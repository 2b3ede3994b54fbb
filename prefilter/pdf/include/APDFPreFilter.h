#pragma once
// The job driver's side of the document model: how the pre-filter gets its document. The driver's
// run of the job joins this class with the job frame.

#include "APDFDocument.h"

#include <corefoundation/CFData.h>

class APDFPreFilter {
public:
    // A document over the job's input (retained). AQVNotReadyException when it has no usable
    // catalog; the exceptions of loading the cross-reference sections pass through.
    static APDFAutoType<APDFDocument> CreateDocument(CFDataRef input);
};
