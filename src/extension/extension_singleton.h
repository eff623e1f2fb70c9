#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "quorvelex/extension.h"

namespace quorvelex {

// Keeps no record of the modules it has made, so its operations need no lock.
class QuorvelExtensionSingleton final : public IQuorvelExtension {
 public:
  using HostConfig = std::array<uint8_t, sizeof(ExtensionInitConfig::host_config)>;

  int32_t CreateModule(ModuleKind kind, void** module) override;
  int32_t DestroyModule(ModuleKind kind, void* module) override;
  int32_t Reserved() override { return 0; }

  // Only the first call has an effect, even if its `config` is null.
  void Initialize(const ExtensionInitConfig* config);

  const HostConfig& host_config() const { return host_config_; }

 private:
  std::mutex lock_;
  bool initialized_ = false;
  HostConfig host_config_{};
};

}  // namespace quorvelex
