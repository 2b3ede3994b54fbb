// A contrast change (slider 50: factor 2.5) re-rendered on a 2,550 x 3,300 display image (Letter at
// 300 dpi): the whole renderer (request, colour chain, copy of the result) against OpenCV's own
// per-channel multiply-add and clamps making the same samples, c' = 2.5 c - 0.75 within 0..1. The
// peer's result is compared with the renderer's before anything is timed; the ratio of the two times
// is the renderer's overhead.

#include <scandesk/SCGraphicsPipeline.h>

#include <foundation/NSAutoreleasePool.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWidth = 2550, kHeight = 3300;

struct Fixture {
    Fixture() {
        cv::Mat pixels(kHeight, kWidth, CV_32FC4);
        cv::RNG rng(300);
        rng.fill(pixels, cv::RNG::UNIFORM, 0.0, 1.0);
        pixels.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) { p[3] = 1; }); // an opaque scan
        image = NSRef<SCImage*>::adopt(SCImage::createWithPixels(pixels, NSMakeRect(0, 0, kWidth, kHeight)));
        editing = NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
        processing = NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
        properties = NSRef<SCImageProperties*>::adopt(SCImageProperties::alloc());
        float contrast = 50;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat32Type, &contrast);
        processing->setContrastValue(n);
        CFRelease(n);
    }
    SCRenderRequest request() const {
        SCRenderRequest r;
        r.inputImage = image;
        r.editing = editing;
        r.processing = processing;
        r.properties = properties;
        return r;
    }
    NSRef<SCImage*> image;
    NSRef<SCImageEditingAttributes*> editing;
    NSRef<SCImageProcessingAttributes*> processing;
    NSRef<SCImageProperties*> properties;
};

Fixture& TheFixture() {
    static Fixture* fixture = new Fixture();
    return *fixture;
}

void Peer(const cv::Mat& in, cv::Mat& out) {
    cv::multiply(in, cv::Scalar(2.5, 2.5, 2.5, 1), out);
    cv::add(out, cv::Scalar(-0.75, -0.75, -0.75, 0), out);
    cv::min(out, cv::Scalar::all(1.0), out);
    cv::max(out, cv::Scalar::all(0.0), out);
}

// The peer must make the renderer's samples before either is timed (checked once, at the first run:
// not while static objects of other files may still be unmade).
void CheckPeer() {
    static bool checked = false;
    if (checked) {
        return;
    }
    checked = true;
    NSAutoreleasePool pool;
    Fixture& f = TheFixture();
    NSRef<SCImage*> ours = SCGraphicsPipeline::defaultGraphicsPipeline().process(f.request());
    cv::Mat theirs;
    Peer(f.image->pixels(), theirs);
    double difference = cv::norm(ours->pixels(), theirs, cv::NORM_INF);
    if (!(difference < 1e-5)) {
        std::fprintf(stderr, "the peer's samples differ from the renderer's by %g\n", difference);
        std::exit(1);
    }
}

void BM_RendererContrastChange(benchmark::State& state) {
    CheckPeer();
    Fixture& f = TheFixture();
    for (auto _ : state) {
        NSAutoreleasePool pool;
        NSRef<SCImage*> out = SCGraphicsPipeline::defaultGraphicsPipeline().process(f.request());
        benchmark::DoNotOptimize(out.get());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_RendererContrastChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVSameArithmetic(benchmark::State& state) {
    CheckPeer();
    Fixture& f = TheFixture();
    for (auto _ : state) {
        cv::Mat out;
        Peer(f.image->pixels(), out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCVSameArithmetic)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
