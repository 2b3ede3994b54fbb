// USB location ids from the bus number and the kernel's port path.

#include <imagecapture/ICDevice.h>

#include <gtest/gtest.h>

namespace {

// Each row pairs a bus and port path with the id expected. Bus 3 with "1.4.2" gives 03, then
// nibbles 1, 4, 2 and zeros. A seventh port, port 16, bus 0 or 256, and malformed paths give 0.
TEST(USBLocationID, BusInTheTopByteAndOneNibblePerPort) {
    struct Case {
        unsigned bus;
        const char* devpath;
        UInt32 id;
    } cases[] = {
        {1, "4", 0x01400000},
        {3, "1.4.2", 0x03142000},
        {2, "0", 0x02000000},
        {2, "", 0x02000000},
        {1, "15", 0x01f00000},
        {1, "1.2.3.4.5.6", 0x01123456},
        {1, "1.2.3.4.5.6.7", 0},
        {1, "16", 0},
        {0, "1", 0},
        {256, "1", 0},
        {1, "1..2", 0},
        {1, "a", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVUSBLocationID(c.bus, c.devpath), c.id) << c.bus << " " << c.devpath;
    }
}

} // namespace
