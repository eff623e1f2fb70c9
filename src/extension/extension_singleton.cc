/*
 * Makes and destroys modules by looking up their kind's factory, and stores the host's
 * configuration once, under a lock.
 */
#include "extension/extension_singleton.h"

#include <algorithm>
#include <utility>

#include "extension/module_factory.h"
#include "platform/exception_barrier.h"

namespace quorvelex {

int32_t QuorvelExtensionSingleton::CreateModule(ModuleKind kind, void** module) {
  if (module == nullptr) return -1;
  // An unknown kind and a constructor that throws both end as a null module and -1.
  const ModuleFactory* factory = FindModuleFactory(kind);
  *module = factory != nullptr ? CatchAll<void*>(nullptr, factory->create) : nullptr;
  return *module != nullptr ? 0 : -1;
}

int32_t QuorvelExtensionSingleton::DestroyModule(ModuleKind kind, void* module) {
  const ModuleFactory* factory = FindModuleFactory(kind);
  // The kind must be the one the module was created with: the void pointer carries no type to
  // check.
  if (factory != nullptr && module != nullptr) factory->destroy(module);
  return 0;
}

void QuorvelExtensionSingleton::Initialize(const ExtensionInitConfig* config) {
  std::lock_guard lock(lock_);
  if (std::exchange(initialized_, true) || config == nullptr) return;
  std::copy_n(config->host_config, host_config_.size(), host_config_.begin());
}

}  // namespace quorvelex
