#pragma once
// python3-dbusmock's NetworkManager and polkit on the tests' private system bus, and the networks the
// tests put there (nm_network.py). The bus replaces the system bus of the whole test program.

#include <qv_private_bus.h>

#include <gtest/gtest.h>

#include <string>

namespace nmtest {

class Bus {
public:
    // Starts the bus and the two mocks once for the program; false when the tools are missing.
    static bool start() {
        static qvtest::PrivateSystemBus bus; // stopped as the program ends
        static const bool ready = bus.start({{"networkmanager", "org.freedesktop.NetworkManager"},
                                             {"polkitd", "org.freedesktop.PolicyKit1"}});
        return ready;
    }
    // Puts the network (JSON for nm_network.py) on the bus.
    static bool put(const std::string& json) {
        return qvtest::PrivateSystemBus::run({qvtest::PrivateSystemBus::kPython, QV_TEST_NM_NETWORK, json}) ==
               0;
    }
};

} // namespace nmtest
