/*
 * Builds functions from short dictionary texts or one-object files through the factory, evaluates
 * them at chosen inputs and compares the outputs or the exception codes with hand-worked values.
 * Failure is checked in two stages: creation gives a null handle when the type is not supported or
 * a needed key is absent, while bad contents come to light only as an exception at evaluation. A
 * test therefore checks the handle first where a refusal is possible and then evaluates. Sampled
 * functions need a stream, so their tests wrap the bytes in an object file that lives as long as
 * the function. The last test goes below the functions, to the bit reader and the sample table it
 * fills.
 */
#include "APDFFunction.h"
#include "APDFSampledFunction.h"
#include "AQVException.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using enginetest::Objects;
using enginetest::Parse;
using enginetest::Stream;

namespace {

// The output vector starts empty, and Evaluate gives it its size. A vector that already has the
// wrong size is refused, as the end of FailuresTable shows. The handle is dereferenced without a
// check, so a caller whose text may be refused has to test it first. Exceptions pass through to
// the caller.
std::vector<double> Eval(const APDFAutoType<APDFFunction>& f, std::vector<double> in) {
    std::vector<double> out;
    f->Evaluate(in, out);
    return out;
}

// Gives a null handle, not an exception, when the factory refuses the parsed object.
APDFAutoType<APDFFunction> FromText(const std::string& text) {
    return APDFFunction::Create(Parse(text));
}

// A sampled function in object 1 of a file of its own.
struct Sampled {
    // The entries leave out FunctionType, which is put in front here. The bytes become the
    // stream's data.
    Sampled(const std::string& entries, const std::string& bytes)
        : objects({{1, Stream("/FunctionType 0 " + entries, bytes)}}),
          function(APDFFunction::Create(objects.Value(1))) {}
    // Must stay declared before function: members are initialised in declaration order, and
    // function is made from objects.Value(1). In the other order it would read an object that is
    // not constructed yet. Destruction runs in reverse, so the function goes first.
    Objects objects;
    APDFAutoType<APDFFunction> function;
};

// Values are 0 to 255. Zero bytes are kept, because each is pushed as a char and the string
// carries its own length; a string built from a C literal would end at the first of them.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Only creation is tested here, not evaluation. The factory looks for keys without judging their
// contents: the stitching function with empty Functions, Bounds and Encode arrays is made, and
// FailuresTable shows the same text failing once it is evaluated.
TEST(EngineFunction, FactoryTable) {
    struct Case {
        const char* text;
        bool made;
    } cases[] = {
        {"<< /FunctionType 2 /Domain [0 1] /N 1 >>", true},
        {"<< /FunctionType 2 /Domain [0 1] >>", false}, // no N
        {"<< /FunctionType 2 /N 1 >>", false},          // no Domain
        {"<< /Domain [0 1] /N 1 >>", false},
        {"<< /FunctionType /Two /Domain [0 1] /N 1 >>", false},
        {"<< /FunctionType 1 /Domain [0 1] /N 1 >>", false},
        {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", false},
        {"<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] >>", false}, // no Encode
        {"<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] /Encode [] >>", true},
        {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", false}, // no Length
        {"<< /FunctionType -2 /Domain [0 1] /N 1 >>", false}, // counts as 0: a sampled function without Size
        {"[0 1]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<bool>(FromText(c.text)), c.made) << c.text;
    // A null data handle gives a null function and does not throw.
    EXPECT_FALSE(APDFFunction::Create(APDFAutoType<APDFData>()));
}

// Each output is C0 + x^N * (C1 - C0), with C0 = 0 and C1 = 1 when they are absent. For N = -1 at
// 0.5 the power is 2, so 1 + 2 * (3 - 1) = 5. In the last row 0.75 * 4 = 3, which Range cuts to 2.
TEST(EngineFunction, Exponential) {
    struct Case {
        const char* text;
        double input;
        double output;
    } cases[] = {
        {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>", 0.25, 0.25},
        {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>", 0.25, 0.0625},
        {"<< /FunctionType 2 /Domain [0 1] /N 2 >>", 0.25, 0.0625},
        {"<< /FunctionType 2 /Domain [0.001 1] /N 2.2 >>", 0.5, 0.217637640824031},
        {"<< /FunctionType 2 /Domain [0.5 1] /C0 [1] /C1 [3] /N -1 >>", 0.5, 1 + 2 * (3 - 1)},
        // Inputs are clipped to the domain, outputs to the range.
        {"<< /FunctionType 2 /Domain [0 1] /N 1 >>", 7.0, 1.0},
        {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [4] /Range [0 2] /N 1 >>", 0.75, 2.0},
    };
    for (const Case& c : cases) {
        const std::vector<double> out = Eval(FromText(c.text), {c.input});
        // Stops the test before out[0] could be read from an empty vector.
        ASSERT_EQ(out.size(), 1u) << c.text;
        EXPECT_NEAR(out[0], c.output, 1e-12) << c.text;
    }
    // Without Range, the lengths of C0 and C1 give the number of outputs. The first is 1 + 0.25 *
    // (0 - 1) = 0.75. These values are exact in binary, so the vectors can be compared without a
    // tolerance.
    const std::vector<double> three =
        Eval(FromText("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0.5] /C1 [0 1 0.5] /N 1 >>"), {0.25});
    EXPECT_EQ(three, (std::vector<double>{0.75, 0.25, 0.5}));
}

// Each of these texts is made into a function and fails only when evaluated. Values that do not
// fit together give the bad-parameter code; a name where a number is needed gives the not-found
// code. The exponent rows depend on the domain and not on the input: 0.5 is a fine base for N =
// 2.2 or N = -1, but a domain that contains 0 is refused. Exponential has the same exponents
// working over [0.001 1] and [0.5 1].
TEST(EngineFunction, FailuresTable) {
    struct Case {
        const char* text;
        std::vector<double> input;
        int code;
    } cases[] = {
        {"<< /FunctionType 2 /Domain [0 1] /N 2.2 >>", {0.5}, AQVBadParameterException::kCode},
        {"<< /FunctionType 2 /Domain [0 1] /N -1 >>", {0.5}, AQVBadParameterException::kCode},
        {"<< /FunctionType 2 /Domain [0 1 0 1] /N 1 >>", {0.5, 0.5}, AQVBadParameterException::kCode},
        {"<< /FunctionType 2 /Domain [0 1] /N 1 >>", {0.5, 0.5}, AQVBadParameterException::kCode},
        {"<< /FunctionType 2 /Domain [1 0] /N 1 >>", {0.5}, AQVBadParameterException::kCode},
        {"<< /FunctionType 2 /Domain [0 1 2] /N 1 >>", {0.5}, AQVBadParameterException::kCode},
        {"<< /FunctionType 2 /Domain [0 1] /Range [0 1 0] /N 1 >>", {0.5}, AQVBadParameterException::kCode},
        {"<< /FunctionType 2 /Domain [0 1] /Range [0 1] /C0 [0 0] /N 1 >>",
         {0.5},
         AQVBadParameterException::kCode},
        {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] /N 1 >>",
         {0.5},
         AQVBadParameterException::kCode},
        {"<< /FunctionType 2 /Domain [0 1] /N /One >>", {0.5}, AQVNotFoundException::kCode},
        {"<< /FunctionType 2 /Domain [0 /x] /N 1 >>", {0.5}, AQVNotFoundException::kCode},
        {"<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] /Encode [] >>",
         {0.5},
         AQVBadParameterException::kCode},
        {"<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >> << "
         "/FunctionType 2 /Domain [0 1] /N 1 >>] /Bounds [0] /Encode [0 1 0 1] >>",
         {0.5},
         AQVBadParameterException::kCode},
        {"<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >> << "
         "/FunctionType 2 /Domain [0 1] /N 1 >>] /Bounds [0.5 0.7] /Encode [0 1 0 1] >>",
         {0.5},
         AQVBadParameterException::kCode},
        {"<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 1 >>] /Bounds [] /Encode [0 1] >>",
         {0.5},
         AQVBadParameterException::kCode},
    };
    for (const Case& c : cases) {
        APDFAutoType<APDFFunction> f = FromText(c.text);
        // A null handle here would mean that creation had refused the text, which is a different
        // failure from the one under test, and Eval would dereference it.
        ASSERT_TRUE(f) << c.text;
        // The base class is caught and the code compared, so one loop serves both kinds of
        // failure. An exception from outside that hierarchy is not caught and fails the test.
        try {
            Eval(f, c.input);
            ADD_FAILURE() << "no exception: " << c.text;
        } catch (const AQVException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.text;
        }
    }
    // Sub-functions whose output counts disagree: found once both have run.
    APDFAutoType<APDFFunction> mixed =
        FromText("<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >> << "
                 "/FunctionType 2 /Domain [0 1] /C0 [0 0] /N 1 >>] /Bounds [0.5] /Encode [0 1 0 1] >>");
    // The order of these two calls matters, since they share one function object. 0.25 lies below
    // the bound 0.5, so only the first sub-function runs and one output is accepted. 0.75 then
    // runs the second, and the mismatch shows.
    EXPECT_EQ(Eval(mixed, {0.25}).size(), 1u);
    EXPECT_THROW(Eval(mixed, {0.75}), AQVBadParameterException);
    // An output vector of the wrong size.
    std::vector<double> two(2);
    // This function has one output. A vector of two is refused and not resized.
    EXPECT_THROW(FromText("<< /FunctionType 2 /Domain [0 1] /Range [0 1] /N 1 >>")->Evaluate({0.5}, two),
                 AQVBadParameterException);
}

TEST(EngineFunction, Stitching) {
    // The first sub-function doubles its input's weight, the second adds 10: which one ran shows.
    const char* text = "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
                       "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"
                       "<< /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [11] /N 1 >>] >>";
    APDFAutoType<APDFFunction> f = FromText(text);
    // An input equal to a bound belongs to the subdomain above it: 0.5 starts [0.5, 1], which
    // Encode maps to 0.
    EXPECT_NEAR(Eval(f, {0.5})[0], 10.0, 1e-12); // the second at 0.0
    // The upper end of the domain still belongs to the last subdomain.
    EXPECT_NEAR(Eval(f, {1.0})[0], 11.0, 1e-12); // the second at 1.0
    // The first subdomain is [0, 0.5], so 0.25 is halfway along it and is encoded as 0.5.
    EXPECT_NEAR(Eval(f, {0.25})[0], 0.5, 1e-12); // the first at 0.5
    EXPECT_NEAR(Eval(f, {-3.0})[0], 0.0, 1e-12); // clipped to the domain
    // There is no Range to count here, and the question comes after the evaluations above have run
    // both sub-functions.
    EXPECT_EQ(f->GetOutputCount(), 1u);
    // Encode reverses a subdomain.
    APDFAutoType<APDFFunction> reversed =
        FromText("<< /FunctionType 3 /Domain [0 2] /Bounds [1] /Encode [1 0 0 1] /Functions ["
                 "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 2 >>] >>");
    // Encode [1 0] turns 0.25 in [0, 1] into 0.75, which N = 1 passes on unchanged.
    EXPECT_NEAR(Eval(reversed, {0.25})[0], 0.75, 1e-12);
    // 1.5 is halfway through [1, 2] and is encoded as 0.5; N = 2 squares that to 0.25.
    EXPECT_NEAR(Eval(reversed, {1.5})[0], 0.25, 1e-12);
}

// Object 1 names itself as its only sub-function. Creation still succeeds, and evaluation has to
// end in an exception where plain recursion would run until the stack was gone.
TEST(EngineFunction, StitchingThatRefersToItselfStops) {
    Objects objects({{1, "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [1 0 R] >>"}});
    APDFAutoType<APDFFunction> f = APDFFunction::Create(objects.Value(1));
    ASSERT_TRUE(f);
    EXPECT_THROW(Eval(f, {0.5}), AQVBadParameterException);
}

TEST(EngineFunction, PostScriptIsNeverMade) {
    Objects objects({{1, Stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 exch sub }")}});
    EXPECT_FALSE(APDFFunction::Create(objects.Value(1)));
    // Goes round the factory to get an instance, because Create gives null for type 4 even with a
    // complete stream. Computing with that instance throws too.
    APDFAutoType<APDFPostScriptFunction> direct = APDFAutoType<APDFPostScriptFunction>::Create();
    std::vector<double> in{0.5}, out;
    EXPECT_THROW(direct->Compute(in, out), AQVInternalException);
}

// By default an input in [0, 1] is spread over sample positions 0 to Size - 1, and neighbouring
// samples are interpolated. With Size 3, 0.25 falls at position 0.5, between bytes 0 and 255, and
// gives 0.5. A raw sample is divided by the largest value its bits can hold and then mapped to
// Decode, or to Range when Decode is absent. With two inputs at 0.5 each corner weighs a quarter,
// so a single 255 gives 0.25.
TEST(EngineSampledFunction, EdgeTable) {
    struct Case {
        std::string entries;
        // Samples are packed from the high bit down: 0x40 at one bit each is 0, 1, 0 and so on, so
        // sample 1 is the set one.
        std::string bytes;
        std::vector<double> input;
        // One value for each pair in Range.
        std::vector<double> output;
    } cases[] = {
        {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", Bytes({0, 255}), {0}, {0.0}},
        {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", Bytes({0, 255}), {1}, {1.0}},
        {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", Bytes({0, 255}), {0.5}, {0.5}},
        {"/Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8", Bytes({0, 255, 0}), {0.5}, {1.0}},
        {"/Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8", Bytes({0, 255, 0}), {0.25}, {0.5}},
        {"/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8",
         Bytes({0, 0, 0, 255}),
         {0.5, 0.5},
         {0.25}},
        {"/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", Bytes({0, 0, 0, 255}), {1, 0}, {0.0}},
        {"/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", Bytes({0, 0, 0, 255}), {1, 1}, {1.0}},
        // The first input varies fastest: (1, 0) is the second sample.
        {"/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", Bytes({0, 255, 0, 0}), {1, 0}, {1.0}},
        // 12 bits: AB CD EF are 0xABC and 0xDEF.
        {"/Domain [0 1] /Range [0 4095] /Decode [0 4095] /Size [2] /BitsPerSample 12",
         Bytes({0xAB, 0xCD, 0xEF}),
         {0},
         {0xABC}},
        {"/Domain [0 1] /Range [0 4095] /Decode [0 4095] /Size [2] /BitsPerSample 12",
         Bytes({0xAB, 0xCD, 0xEF}),
         {1},
         {0xDEF}},
        // 4 bits: 5A is 5, then 10.
        {"/Domain [0 1] /Range [0 15] /Decode [0 15] /Size [2] /BitsPerSample 4", Bytes({0x5A}), {0}, {5}},
        {"/Domain [0 1] /Range [0 15] /Decode [0 15] /Size [2] /BitsPerSample 4", Bytes({0x5A}), {1}, {10}},
        {"/Domain [0 1] /Range [0 1] /Size [8] /BitsPerSample 1", Bytes({0x40}), {1.0 / 7}, {1.0}},
        {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 16",
         Bytes({0, 0, 0x80, 0}),
         {1},
         {32768.0 / 65535}},
        {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 32",
         Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         {1},
         {1.0}},
        // Encode picks the samples, Decode maps them, Range clips.
        {"/Domain [0 1] /Range [0 1] /Size [3] /Encode [2 0] /BitsPerSample 8",
         Bytes({0, 51, 255}),
         {0},
         {1.0}},
        {"/Domain [0 1] /Range [0 10] /Size [2] /Decode [2 4] /BitsPerSample 8",
         Bytes({0, 255}),
         {0.5},
         {3.0}},
        {"/Domain [0 1] /Range [0 0.5] /Size [2] /BitsPerSample 8", Bytes({0, 255}), {1}, {0.5}},
        // Two outputs per point.
        {"/Domain [0 1] /Range [0 1 0 1] /Size [2] /BitsPerSample 8",
         Bytes({0, 255, 255, 0}),
         {0.25},
         {0.25, 0.75}},
        // A whole input within 1e-6 uses the sample itself.
        {"/Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8", Bytes({0, 255, 0}), {0.5000001}, {1.0}},
    };
    for (const Case& c : cases) {
        Sampled s(c.entries, c.bytes);
        ASSERT_TRUE(s.function) << c.entries;
        const std::vector<double> out = Eval(s.function, c.input);
        ASSERT_EQ(out.size(), c.output.size()) << c.entries;
        // The tolerance is tighter than the 1e-6 rule it checks. 0.5000001 falls at position
        // 1.0000002, where interpolation would give 0.9999998 and miss 1.0 by far more than 1e-9.
        for (size_t j = 0; j < out.size(); ++j)
            EXPECT_NEAR(out[j], c.output[j], 1e-9) << c.entries << " at " << c.input[0];
    }
}

// The stream is made into a function in each row, and evaluation refuses it. A Size with fewer
// entries than there are inputs counts as not found, while a table that needs more data than the
// stream has is a bad parameter. In the last row 16777216 points of four outputs need 67108864
// samples, and two bytes at one bit hold 16.
TEST(EngineSampledFunction, FailuresTable) {
    struct Case {
        std::string entries;
        std::string bytes;
        int code;
    } cases[] = {
        {"/Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8", Bytes({0, 255}),
         AQVBadParameterException::kCode},
        {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 3", Bytes({0, 255}),
         AQVBadParameterException::kCode},
        {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Encode [0 1 0 1]", Bytes({0, 255}),
         AQVBadParameterException::kCode},
        {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Decode [0]", Bytes({0, 255}),
         AQVBadParameterException::kCode},
        {"/Domain [0 1 0 1] /Range [0 1] /Size [2] /BitsPerSample 8", Bytes({0, 255, 0, 0}),
         AQVNotFoundException::kCode},
        {"/Domain [0 1] /Range [0 1] /Size /Two /BitsPerSample 8", Bytes({0, 255}),
         AQVNotFoundException::kCode},
        {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample /Eight", Bytes({0, 255}),
         AQVNotFoundException::kCode},
        {"/Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8", Bytes({0, 255}),
         AQVBadParameterException::kCode},
        // Sizes whose product wraps a 32-bit count (65536 x 65536 = 2^32 would read as 0 points),
        // and one whose table would take gigabytes: refused before anything is allocated.
        {"/Domain [0 1 0 1] /Range [0 1] /Size [65536 65536] /BitsPerSample 8", Bytes({0, 255}),
         AQVBadParameterException::kCode},
        {"/Domain [0 1 0 1 0 1] /Range [0 1] /Size [4294967295 4294967295 4294967295] /BitsPerSample 1",
         Bytes({0, 255}), AQVBadParameterException::kCode},
        {"/Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [16777216] /BitsPerSample 1", Bytes({0, 255}),
         AQVBadParameterException::kCode},
    };
    for (const Case& c : cases) {
        Sampled s(c.entries, c.bytes);
        ASSERT_TRUE(s.function) << c.entries;
        try {
            // Passes one 0.5 for each input of the domain, so that the failure comes from the
            // entries under test and not from a wrong number of inputs.
            Eval(s.function, std::vector<double>(s.function->GetDomain().size(), 0.5));
            ADD_FAILURE() << "no exception: " << c.entries;
        } catch (const AQVException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.entries;
        }
    }
    // A dictionary is no stream: its data cannot be had.
    APDFAutoType<APDFFunction> noStream =
        FromText("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Length 2 >>");
    // The Length key is enough for creation, which does not ask whether the object is a stream.
    ASSERT_TRUE(noStream);
    EXPECT_THROW(Eval(noStream, {0.5}), AQVNotReadyException);
}

TEST(EngineSampledFunction, ReaderAndTable) {
    const uint8_t bytes[] = {0xAB, 0xCD, 0xEF};
    APDFSampleReader reader;
    // Three bytes are 24 bits, which is two samples of 12. The second starts in the middle of a
    // byte.
    reader.Init(bytes, 3, 12);
    EXPECT_EQ(reader.GetAvailableSamples(), 2u);
    EXPECT_EQ(reader.ReadSample(), 0xABCu);
    EXPECT_EQ(reader.GetAvailableSamples(), 1u);
    EXPECT_EQ(reader.ReadSample(), 0xDEFu);
    EXPECT_EQ(reader.GetAvailableSamples(), 0u);
    // Reading past the end throws; it does not hand out zeros that could pass for data.
    EXPECT_THROW(reader.ReadSample(), AQVNotReadyException);
    EXPECT_THROW(reader.Init(nullptr, 0, 8), AQVBadParameterException);

    APDFSampleReader four;
    const uint8_t twelve[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    four.Init(twelve, 12, 8);
    APDFSampleTable table;
    // Takes 2 * 3 points of two outputs each from the reader, which is exactly the twelve samples
    // it holds.
    table.Load(four, {2, 3}, 2);
    EXPECT_EQ(table.GetSampleIndex({1, 2}), 1u + 2 * 2);
    // Point 5 starts at sample 10, so its second output is sample 11. The table keeps the raw
    // number, not 11 / 255.
    EXPECT_EQ(table.GetPoint(table.GetSampleIndex({1, 2}))[1], 11.0);
    // The first dimension has size 2, so its last valid index is 1.
    EXPECT_THROW(table.GetSampleIndex({2, 0}), AQVBadParameterException);
    // A wrong number of indices is a different kind of error from an index out of range.
    EXPECT_THROW(table.GetSampleIndex({1}), AQVInternalException);
}

} // namespace
