#include <gtest/gtest.h>
TEST(DCXMLManager, Placeholder) {}
