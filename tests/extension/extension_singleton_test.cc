/*
 * Checks that the first Initialize call settles the configuration, even when it passes null.
 */
#include "extension/extension_singleton.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvelex {
namespace {

TEST(ExtensionSingleton, KeepsOnlyTheFirstCallsConfiguration) {
  const ExtensionInitConfig first = {.host_config = {1}};
  const ExtensionInitConfig second = {.host_config = {2}};
  for (const ExtensionInitConfig* config : {&first, static_cast<decltype(&first)>(nullptr)}) {
    QuorvelExtensionSingleton singleton;
    singleton.Initialize(config);
    singleton.Initialize(&second);
    // A null first call leaves 0 here, not the 2 of the second configuration.
    EXPECT_EQ(singleton.host_config()[0], config ? 1 : 0);
  }
}

}  // namespace
}  // namespace quorvelex
