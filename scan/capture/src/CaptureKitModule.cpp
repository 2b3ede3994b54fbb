// The shared library's own unit: everything else comes in whole from the framework's archives.

namespace {
[[maybe_unused]] const char kCaptureKitLibrary[] = "capturekit";
} // namespace
