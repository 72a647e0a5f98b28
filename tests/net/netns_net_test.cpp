// The socket tests start through tests/netns-run, each in a network namespace of its own, so
// they pass while the demo, another test run or any program holds the fixed ports.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/net/net_fixture.h"

namespace {

constexpr bool kNamespacesHere = VAXO_NETNS_PARALLEL;

// A scan (UDP both ways) and one exchange each by IP (TCP) and by MAC (UDP): every fixed port.
constexpr const char* kInnerTests =
    "DiscoveryTest.FindsEveryDeviceOnceAndSortsTheLists"
    ":ExchangeTest.ByIpTakesTheAnswerWithTheNextCode"
    ":ExchangeTest.ByMacReachesTheDeviceWithThatMac";
constexpr const char* kInnerPassed = "[  PASSED  ] 3 tests.";

using NetNamespaceTest = NetTest;

TEST_F(NetNamespaceTest, SocketTestsPassWhileAnotherProgramHoldsTheFixedPorts) {
    if (!kNamespacesHere) GTEST_SKIP() << "no network namespace here: socket tests run in turn";
    ASSERT_STREQ(std::getenv("VAXO_TEST_NETNS"), "1")
        << "this test did not start in a network namespace of its own";

    // The fixture holds all four ports here, as a running simulator and window would.
    vaxosim::Simulator second;
    ASSERT_NE(second.start(), 0) << "the fixed ports should be taken";

    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = std::string("'") + VAXO_NETNS_RUN + "' '" + self +
                                "' --gtest_filter=" + kInnerTests + " 2>&1";
    FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string printed;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, run)) > 0) printed.append(buffer, n);
    EXPECT_EQ(pclose(run), 0) << printed;
    EXPECT_NE(printed.find(kInnerPassed), std::string::npos) << printed;
}

}  // namespace
