#pragma once
// One content-stream command: the operator name and the operand values that stood before it.
// The command holds its operands but is not their owner, and it has no owner itself.

#include "APDFNumberData.h"
#include "APDFString.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class APDFScanner;

class APDFCommandData : public APDFString {
public:
    using OperandList = std::vector<APDFAutoType<APDFData>>;

    // Operators whose operands are all numbers (most of a page's) keep up to this many of them as
    // values; their objects are made only when asked for.
    static constexpr size_t kInlineNumbers = 6;

    uint64_t GetOperandCount() const { return fInline ? fNumberCount : fOperands.size(); }
    const OperandList& GetOperands() const;
    // A copy of the operand holder; empty when index is not below the count.
    APDFAutoType<APDFData> GetOperand(uint64_t index) const;
    // Typed operands, copied out; AQVNotFoundException for a missing, empty or mistyped operand.
    // A string operand gives its bytes, hexadecimal ones too (zero bytes included).
    std::string GetStringOperand(uint64_t index) const;
    std::string GetNameOperand(uint64_t index) const;
    APDFNumberValue GetNumberOperand(uint64_t index) const {
        if (fInline && index < fNumberCount && index < kInlineNumbers)
            return fNumbers[index];
        return GetNumberOperandObject(index);
    }
    // The operand's number, or null when it is missing or no number; alive as long as the command
    // and its operands are unchanged.
    const APDFNumberValue* FindNumberOperand(uint64_t index) const {
        if (fInline)
            return index < fNumberCount && index < kInlineNumbers ? &fNumbers[index] : nullptr;
        return FindNumberOperandObject(index);
    }
    // The bytes of a literal or hexadecimal string value; AQVNotFoundException for anything else.
    static std::string GetStringBytes(const APDFAutoType<APDFData>& value);

    // Makes the operands a copy of the list, replacing the old ones; sets no owner, reports nothing.
    void AddOperand(const OperandList& operands);
    // The same replacement, by its other name.
    void SetOperands(const OperandList& operands);
    // The same, taking the list over.
    void SetOperands(OperandList&& operands) {
        fInline = false;
        fOperands = std::move(operands);
    }
    // Appends one operand.
    void AddOperand(const APDFAutoType<APDFData>& operand);
    // The operands are these numbers, at most kInlineNumbers of them (AQVBadParameterException
    // beyond), replacing the old ones.
    void SetNumberOperands(const APDFNumberValue* numbers, size_t count) {
        if (count > kInlineNumbers || (count > 0 && !numbers))
            ThrowBadParameter();
        if (!fOperands.empty())
            fOperands.clear();
        for (size_t i = 0; i < count; ++i)
            fNumbers[i] = numbers[i];
        fNumberCount = uint8_t(count);
        fInline = true;
    }

    APDFAutoType<APDFCommandData> AsCommand() override;
    // The operator name up to its first zero byte, nothing else.
    void Write(APDFContentComposer& composer) override;

    // An operator token after white space: ' or " or letters with one optional "*". Empty, scanner
    // unmoved, when none follows; the byte after the token is not looked at.
    static APDFAutoType<APDFCommandData> Parse(APDFScanner& scanner);

private:
    [[noreturn]] static void ThrowBadParameter();
    // GetNumberOperand and FindNumberOperand past the inline numbers.
    APDFNumberValue GetNumberOperandObject(uint64_t index) const;
    const APDFNumberValue* FindNumberOperandObject(uint64_t index) const;
    // The objects of inline numbers, made on the first request for objects.
    void MakeOperandObjects() const;

    mutable OperandList fOperands;
    APDFNumberValue fNumbers[kInlineNumbers];
    uint8_t fNumberCount = 0;
    // The operands are fNumbers (fOperands, when made, their objects).
    bool fInline = false;
};
