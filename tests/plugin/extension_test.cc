/*
 * Checks the shared library's two exported functions and the extension object behind them. The
 * fixture loads the library and gets the object from quorvelex_init; Create and Destroy then call
 * it by slot number, and the tests go through the module kinds it makes and those it refuses.
 */
#include "quorvelex/extension.h"

#include <dlfcn.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/allocations.h"
#include "support/loaded_plugin.h"

namespace quorvelex {
namespace {

using test::CallSlot;

// Together with the refused kinds 2, 3, 13, 14, 15 and 17 tested below, these cover 0 to 19
// without a gap, so a kind added or dropped needs both lists changed.
const std::vector<uint32_t> kBuiltKinds = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 18, 19};

static_assert(offsetof(ExtensionInitConfig, host_config) == 288);

class ExtensionTest : public testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(QUORVELEX_PLUGIN_PATH, RTLD_NOW);
    ASSERT_NE(library_, nullptr) << dlerror();
    version_ = reinterpret_cast<decltype(version_)>(dlsym(library_, "quorvelex_version"));
    init_ = reinterpret_cast<decltype(init_)>(dlsym(library_, "quorvelex_init"));
    ASSERT_EQ(init_(nullptr, &extension_), 0);
  }
  void TearDown() override { dlclose(library_); }

  int32_t Create(uint32_t kind, void** module) {
    return CallSlot<int32_t>(extension_, 0, kind, module);
  }
  int32_t Destroy(uint32_t kind, void* module) {
    return CallSlot<int32_t>(extension_, 1, kind, module);
  }

  void* library_;
  decltype(&quorvelex_version) version_;
  decltype(&quorvelex_init) init_;
  IQuorvelExtension* extension_;
};

TEST_F(ExtensionTest, VersionWritesItsTextAndTheLastByteOnly) {
  std::string buffer(128, '#');
  EXPECT_EQ(version_(buffer.data()), 0);
  // 11 characters and their terminator, 115 untouched bytes and a final zero make 128. The
  // function takes no size, so a caller's buffer must hold all 128 bytes.
  EXPECT_EQ(buffer, std::string("7.2.1.88430") + '\0' + std::string(115, '#') + '\0');
  EXPECT_EQ(version_(nullptr), 0);
}

TEST_F(ExtensionTest, InitAlwaysGivesTheSameObject) {
  const ExtensionInitConfig config{};
  IQuorvelExtension* again = nullptr;
  EXPECT_EQ(init_(&config, &again), 0);
  EXPECT_EQ(again, extension_);
  EXPECT_EQ(init_(&config, nullptr), 0);
  EXPECT_EQ(CallSlot<int32_t>(extension_, 2), 0);
}

TEST_F(ExtensionTest, RefusesReservedAndUnknownKinds) {
  for (const uint32_t kind : {2u, 3u, 13u, 14u, 15u, 17u, 20u, UINT32_MAX}) {
    // Starts out non-null so that the null written by a refused Create can be seen. Destroy then
    // gets an address that is no module, and must still answer 0.
    void* module = &module;
    EXPECT_EQ(Create(kind, &module), -1);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(Destroy(kind, &module), 0);
  }
}

TEST_F(ExtensionTest, MakesANewModuleEachTimeAndDestroysItUninitialised) {
  for (const uint32_t kind : kBuiltKinds) {
    std::array<void*, 2> modules{};
    for (void*& module : modules) ASSERT_EQ(Create(kind, &module), 0) << kind;
    EXPECT_NE(modules[0], modules[1]);
    for (void* module : modules) EXPECT_EQ(Destroy(kind, module), 0);
    EXPECT_EQ(Create(kind, nullptr), -1);
    EXPECT_EQ(Destroy(kind, nullptr), 0);
  }
}

TEST_F(ExtensionTest, AnyFailedAllocationGivesNoModuleAndLeaksNothing) {
  if (!test::kCanFailAllocations) GTEST_SKIP();
  for (const uint32_t kind : kBuiltKinds) {
    for (int index = 0;; ++index) {
      int32_t result;
      void* module;
      const test::FailedRun run = test::FailAllocation(index, [&] {
        result = Create(kind, &module);
        // Runs after a failed Create too, where module is null; anything still counted as leaked
        // was left by Create itself.
        Destroy(kind, module);
      });
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", allocation " << index);
      ASSERT_EQ(run.leaked, 0);
      ASSERT_EQ(result, run.failed ? -1 : 0);
      ASSERT_EQ(module == nullptr, run.failed);
      if (!run.failed) break;
    }
  }
}

// The other tests of this program keep the library loaded, so this one needs a fresh process.
TEST(ExtensionDeathTest, UnloadsCompletely) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto use_and_unload = [] {
    for (const uint32_t kind : kBuiltKinds) {
      host::Plugin(QUORVELEX_PLUGIN_PATH).Create<void>(ModuleKind{kind});
    }
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is still resident, so null
    // means that it is gone.
    std::_Exit(dlopen(QUORVELEX_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD) == nullptr ? 0 : 1);
  };
  EXPECT_EXIT(use_and_unload(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvelex
