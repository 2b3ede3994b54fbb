/*
 * Holds one content operator with its operands. Plain numbers stay inline while fInline is set and
 * become number objects in fOperands only when a caller asks for objects. Setting or adding
 * operand objects clears fInline, and from then on fOperands alone counts. The string and name
 * getters fetch through RequireOperand, so a missing operand raises an exception. Parse reads just
 * the operator; operands are attached separately.
 */
#include "APDFCommandData.h"

#include "APDFBinaryStringData.h"
#include "APDFCommandScanner.h"
#include "APDFContentComposer.h"
#include "APDFStringData.h"
#include "AQVException.h"

// Fills fOperands from fNumbers without clearing fInline, so both forms stay usable. Equal sizes
// mean that the objects exist already or that there are no numbers; with three numbers and an
// empty list, three objects are made.
void APDFCommandData::MakeOperandObjects() const {
    if (!fInline || fOperands.size() == fNumberCount)
        return;
    OperandList objects;
    objects.reserve(fNumberCount);
    for (size_t i = 0; i < fNumberCount; ++i) {
        // As the scanner makes them.
        auto number = APDFAutoType<APDFNumberData>::Create();
        if (!number)
            throw AQVInternalException();
        number->ChangeContent(fNumbers[i]);
        objects.push_back(number);
    }
    // Moved in after the loop, so an exception midway leaves the old list in place.
    fOperands = std::move(objects);
}

const APDFCommandData::OperandList& APDFCommandData::GetOperands() const {
    MakeOperandObjects();
    return fOperands;
}

APDFAutoType<APDFData> APDFCommandData::GetOperand(uint64_t index) const {
    if (index >= GetOperandCount())
        return {};
    MakeOperandObjects();
    return fOperands[index];
}

const APDFNumberValue* APDFCommandData::FindNumberOperandObject(uint64_t index) const {
    // While the numbers are inline, null does not mean that the operand is missing: its value is
    // in fNumbers.
    if (fInline)
        return nullptr;
    if (index >= fOperands.size() || !fOperands[index])
        return nullptr;
    // The list holds the number; the holder made here does not need to outlive the call.
    const APDFAutoType<APDFNumberData> number = fOperands[index]->AsNumber();
    return number ? &number->GetNumberValue() : nullptr;
}

void APDFCommandData::ThrowBadParameter() {
    throw AQVBadParameterException();
}

namespace {

APDFAutoType<APDFData> RequireOperand(const APDFCommandData& command, uint64_t index) {
    APDFAutoType<APDFData> operand = command.GetOperand(index);
    // An index past the end and an empty holder inside the list both arrive here as empty.
    if (!operand)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return operand;
}

} // namespace

std::string APDFCommandData::GetStringOperand(uint64_t index) const {
    return GetStringBytes(RequireOperand(*this, index));
}

std::string APDFCommandData::GetStringBytes(const APDFAutoType<APDFData>& value) {
    // A hexadecimal string's literal form is empty when it holds a zero byte, which two-byte codes
    // of composite fonts often do: the bytes are taken as they are.
    if (const auto* hex = dynamic_cast<const APDFBinaryStringData*>(value.Get())) {
        const std::vector<uint8_t>& bytes = hex->GetBytes();
        return std::string(bytes.begin(), bytes.end());
    }
    return APDFData::RequireString(value)->GetString();
}

std::string APDFCommandData::GetNameOperand(uint64_t index) const {
    return APDFData::RequireName(RequireOperand(*this, index))->GetString();
}

APDFNumberValue APDFCommandData::GetNumberOperandObject(uint64_t index) const {
    if (fInline)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return APDFData::RequireNumber(RequireOperand(*this, index))->GetNumberValue();
}

void APDFCommandData::AddOperand(const OperandList& operands) {
    SetOperands(operands);
}

void APDFCommandData::SetOperands(const OperandList& operands) {
    if (&operands != &fOperands)
        fOperands = operands;
    fInline = false;
}

void APDFCommandData::AddOperand(const APDFAutoType<APDFData>& operand) {
    // Must run while fInline is still set, or it returns at once and the inline numbers are lost.
    // The flag has to be cleared as well: otherwise the longer list would no longer match
    // fNumberCount and would be rebuilt without the new operand.
    MakeOperandObjects();
    fInline = false;
    fOperands.push_back(operand);
}

APDFAutoType<APDFCommandData> APDFCommandData::AsCommand() {
    return APDFAutoType<APDFCommandData>(this);
}

void APDFCommandData::Write(APDFContentComposer& composer) {
    composer.WriteString(GetContent());
}

APDFAutoType<APDFCommandData> APDFCommandData::Parse(APDFScanner& scanner) {
    APDFCommandScanner copy(scanner);
    copy.SkipWhitespace();
    const uint8_t* start = copy.GetBytes();
    const uint64_t length = copy.SkipOperator();
    if (length == 0)
        return {};
    auto command = APDFAutoType<APDFCommandData>::Create();
    if (!command)
        return {};
    command->APDFString::SetValue(start, length);
    scanner = copy;
    return command;
}
