/* A library whose data the bundle-of-code tests ask about. */
static int marker;

const void* qv_bundle_test_marker(void) {
    return &marker;
}
