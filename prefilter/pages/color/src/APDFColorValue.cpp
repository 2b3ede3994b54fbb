/*
 * Holds a colour as its components with the alpha stored right behind the last one, at
 * fComponents[fCount]. Both assign methods clear the value first and set the count only after a
 * copy that fits, so rejected input leaves an opaque colour with no components.
 */
#include "APDFColorValue.h"

#include "AQVException.h"

APDFColorValue::APDFColorValue(uint64_t count, const double* components, double alpha) {
    AssignDoubles(count, components, alpha);
}

void APDFColorValue::Clear() {
    fCount = 0;
    for (double& value : fComponents)
        value = 0.0;
    // With a count of 0 the alpha sits in slot 0, so this makes the cleared value opaque.
    fComponents[0] = 1.0;
}

namespace {

// Copies the components and the alpha after them; false, with nothing written, when they do not fit.
template <typename T> bool CopyComponents(double* out, uint64_t count, const T* components, double alpha) {
    // A null pointer is accepted with a count of 0, and then just the alpha is written.
    if (count > APDFColorValue::kMaxComponents || (count != 0 && !components))
        return false;
    for (uint64_t i = 0; i < count; ++i)
        out[i] = components[i];
    out[count] = alpha;
    return true;
}

} // namespace

void APDFColorValue::AssignFloats(uint64_t count, const float* components, double alpha) {
    Clear();
    if (CopyComponents(fComponents, count, components, alpha))
        fCount = count;
}

void APDFColorValue::AssignDoubles(uint64_t count, const double* components, double alpha) {
    Clear();
    if (CopyComponents(fComponents, count, components, alpha))
        fCount = count;
}

APDFColorValue APDFColorValue::FromVector(const std::vector<double>& components, double alpha) {
    if (components.empty())
        throw AQVNotReadyException();
    return APDFColorValue(components.size(), components.data(), alpha);
}

std::vector<double> APDFColorValue::ToVector() const {
    return std::vector<double>(fComponents, fComponents + fCount);
}
