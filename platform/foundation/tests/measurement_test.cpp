// The measurement system from the environment's measurement category.

#include <foundation/NSLocale.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// Checks that IsMetric() follows LC_ALL first, then LC_MEASUREMENT, then LANG, and answers metric
// for the C locale and for an unknown one; the test is skipped unless both real locales can be
// loaded.
bool Installed(const char* name) {
    locale_t l = newlocale(LC_MEASUREMENT_MASK, name, static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) {
        return false;
    }
    freelocale(l);
    return true;
}

TEST(Measurement, FollowsTheMeasurementCategory) {
    if (!Installed("de_DE.UTF-8") || !Installed("en_US.UTF-8")) {
        GTEST_SKIP() << "de_DE.UTF-8 and en_US.UTF-8 are not installed (scripts/setup.sh makes them)";
    }
    // A value left over from the caller's environment would override both variables that the table
    // sets.
    unsetenv("LC_ALL");
    struct Case {
        const char* lang;
        const char* measurement; // null: unset
        bool metric;
    } cases[] = {
        {"en_US.UTF-8", "de_DE.UTF-8", true},      {"de_DE.UTF-8", "en_US.UTF-8", false},
        {"en_US.UTF-8", nullptr, false},           {"C", nullptr, true},
        {"en_US.UTF-8", "xx_NOWHERE.UTF-8", true}, // no such locale
    };
    for (const Case& c : cases) {
        setenv("LANG", c.lang, 1);
        if (c.measurement) {
            setenv("LC_MEASUREMENT", c.measurement, 1);
        } else {
            // Clears the value of the previous case, so that LANG alone decides.
            unsetenv("LC_MEASUREMENT");
        }
        EXPECT_EQ(IsMetric(), c.metric) << c.lang << " / " << (c.measurement ? c.measurement : "-");
    }
    setenv("LC_ALL", "en_US.UTF-8", 1); // overrides the category
    setenv("LC_MEASUREMENT", "de_DE.UTF-8", 1);
    // The category now names a metric locale, so false can only come from LC_ALL.
    EXPECT_FALSE(IsMetric());
    unsetenv("LC_ALL");
    unsetenv("LC_MEASUREMENT");
    unsetenv("LANG");
}

} // namespace
