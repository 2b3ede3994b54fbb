// The output intent's colour space. The document only keeps it: making it takes the page engine's
// colour spaces, so it is defined here, above the model.

#include "APDFArrayData.h"
#include "APDFCatalog.h"
#include "APDFColorSpace.h"
#include "APDFDictionaryData.h"
#include "APDFDocument.h"
#include "APDFString.h"

// Finds the document's output profile and keeps the colour space made from it, so later calls
// return the same object. An empty result is not remembered: the search runs again on the next
// call.
APDFAutoType<APDFColorSpace> APDFDocument::GetOutputIntentColorSpace() {
    if (fOutputIntentColorSpace)
        return fOutputIntentColorSpace;
    APDFAutoType<APDFCatalog> catalog = GetCatalog();
    if (!catalog || !catalog->GetDictionary()->FindValue("OutputIntents"))
        return {};
    APDFAutoType<APDFArrayData> intents = catalog->GetDictionary()->FindValue("OutputIntents")->AsArray();
    if (!intents || intents->GetCount() == 0)
        return {};
    // Element 0 unless a later one is a "GTS_PDFX" intent.
    APDFAutoType<APDFData> chosen = intents->At(0);
    // Starts at 1 because element 0 is already the fallback. The first match ends the search, so
    // if elements 1 and 2 both match, element 1 is chosen.
    for (uint64_t i = 1; i < intents->GetCount(); ++i) {
        APDFAutoType<APDFData> intent = intents->At(i);
        APDFAutoType<APDFDictionaryData> dictionary =
            intent ? intent->AsDictionary() : APDFAutoType<APDFDictionaryData>();
        APDFAutoType<APDFData> subtype = dictionary ? dictionary->FindValue("S") : APDFAutoType<APDFData>();
        APDFAutoType<APDFNameData> name = subtype ? subtype->AsName() : APDFAutoType<APDFNameData>();
        if (name && name->GetString() == "GTS_PDFX") {
            chosen = intent;
            break;
        }
    }
    APDFAutoType<APDFObject> object = APDFAutoType<APDFObject>::Create();
    if (!object || !object->Init(chosen) || !object->HasValue("DestOutputProfile"))
        return {};
    APDFAutoType<APDFData> profile = object->GetValue("DestOutputProfile");
    // A profile that reads as a dictionary goes straight to an ICC space; one in another form,
    // such as an array or a name, is left to the general factory.
    if (!profile->AsDictionary()) {
        fOutputIntentColorSpace = APDFColorSpace::Create(profile);
    } else {
        APDFAutoType<APDFColorSpace> icc = APDFAutoType<APDFICCColorSpace>::Create();
        fOutputIntentColorSpace = icc;
        // A failed Init takes back the assignment above, so a half-made space does not stay
        // cached.
        if (icc && !icc->Init(profile))
            fOutputIntentColorSpace = nullptr;
    }
    return fOutputIntentColorSpace;
}
