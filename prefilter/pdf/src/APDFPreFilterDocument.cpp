/*
 * Builds a document over the input data and returns it only if its catalog can be obtained,
 * throwing AQVNotReadyException otherwise.
 */
#include "APDFCatalog.h"
#include "APDFPreFilter.h"
#include "AQVException.h"

APDFAutoType<APDFDocument> APDFPreFilter::CreateDocument(CFDataRef input) {
    APDFAutoType<APDFCFDocument> document = APDFAutoType<APDFCFDocument>::Create();
    if (!document)
        throw AQVNotReadyException();
    document->SetData(input);
    if (!document->GetCatalog())
        throw AQVNotReadyException();
    return document;
}
