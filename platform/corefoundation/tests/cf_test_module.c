/* A loadable module for the bundle loading tests. */
int qv_test_module_answer(void) {
    return 42;
}
