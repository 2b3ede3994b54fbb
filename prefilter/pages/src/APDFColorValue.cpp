/*
 * Stores a colour as a component count and one array, with alpha placed right behind the last
 * component. The index of alpha therefore moves with the count, and both assign methods clear
 * first so that no older value remains.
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
    // With a count of zero, slot 0 is the alpha, so a cleared colour is opaque.
    fComponents[0] = 1.0;
}

void APDFColorValue::AssignFloats(uint64_t count, const float* components, double alpha) {
    Clear();
    // Unusable input leaves the cleared colour instead of raising.
    if (count > kMaxComponents || (count != 0 && !components))
        return;
    fCount = count;
    for (uint64_t i = 0; i < count; ++i)
        fComponents[i] = components[i];
    fComponents[count] = alpha;
}

void APDFColorValue::AssignDoubles(uint64_t count, const double* components, double alpha) {
    Clear();
    if (count > kMaxComponents || (count != 0 && !components))
        return;
    fCount = count;
    for (uint64_t i = 0; i < count; ++i)
        fComponents[i] = components[i];
    fComponents[count] = alpha;
}

APDFColorValue APDFColorValue::FromVector(const std::vector<double>& components, double alpha) {
    if (components.empty())
        throw AQVNotReadyException();
    return APDFColorValue(components.size(), components.data(), alpha);
}

std::vector<double> APDFColorValue::ToVector() const {
    return std::vector<double>(fComponents, fComponents + fCount);
}
