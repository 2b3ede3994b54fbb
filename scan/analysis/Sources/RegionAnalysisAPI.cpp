// The engine's object classes, class-wide configuration and plug-in manager.

#include "CVSSLAnalysis.h"

namespace QVCREGIONANALYSIS {

// Holds the tag masks all engines share and hands out engines, which the caller owns and gives
// back through DestroyObject. Until ConfigureUsage has run, FindRegions throws for a skew request,
// since 4 & 2 is 0. Engines read the masks at each call, so widening them also reaches engines
// made earlier.
std::atomic<bool> CRegionAnalysisAPI::m_configured{false};
const std::wstring CRegionAnalysisAPI::m_analysisEngineName = L"CVSSLAnalysis";
std::atomic<QVCRA_Tags> CRegionAnalysisAPI::m_Tags{
    QVCRA_Tags{kQVCRAOutputRotatedRect, kQVCRAAlgorithmPhotos}};

void CRegionAnalysisObject::ObjectDestructor(CRegionAnalysisObject* object) {
    // The virtual destructor lets lists and engines alike be deleted through this base pointer.
    delete object;
}

CRegionAnalysisRegionList* CRegionAnalysisRegionList::RegionListFactory(unsigned long value) {
    return new CRegionAnalysisRegionList(value);
}

void CRegionAnalysisAPI::ConfigureUsage() {
    if (m_configured.load()) {
        return;
    }
    // The algorithm bits add up to 30, which leaves out bit 1, so kQVCRAAlgorithmNone still fails
    // PropertyValid.
    m_Tags.store(QVCRA_Tags{kQVCRAOutputRotatedRect | kQVCRAOutputPolygon,
                            kQVCRAAlgorithmPhotos | kQVCRAAlgorithmSkew | kQVCRAAlgorithmBusinessCards |
                                kQVCRAAlgorithmObjects});
    // Set after the masks, so a thread that sees true also sees the wide masks.
    m_configured.store(true);
}

void QVCRegionAnalysisPluginManager::FindAndLoadAllPlugins(const std::wstring&) {}

CRegionAnalysisAPI* QVCRegionAnalysisPluginManager::GetAnalysisEngine(const std::wstring&) {
    return CVSSLAnalysis::CVSSLAnalysisFactory(1);
}

CRegionAnalysisAPI* QVCRegionAnalysisPluginManager::GetAnalysisEngine(QVCRA_Tags&) {
    return CVSSLAnalysis::CVSSLAnalysisFactory(1);
}

void QVCRegionAnalysisPluginManager::DestroyObject(CRegionAnalysisObject* object) {
    CRegionAnalysisObject::ObjectDestructor(object);
}

} // namespace QVCREGIONANALYSIS
