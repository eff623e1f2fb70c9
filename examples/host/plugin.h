// Loading the plug-in, and owning its modules. Failures throw std::runtime_error.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "quorvelex/cpu_feature_level.h"
#include "quorvelex/extension.h"

namespace host {

struct ModuleDeleter {
  void operator()(void* module) const { extension->DestroyModule(kind, module); }

  quorvelex::IQuorvelExtension* extension;
  quorvelex::ModuleKind kind;
};

// Must not outlive its Plugin.
template <class Interface>
using Module = std::unique_ptr<Interface, ModuleDeleter>;

class Plugin {
 public:
  // Where the build puts it: beside this program.
  static std::filesystem::path DefaultPath();

  explicit Plugin(const std::filesystem::path& path = DefaultPath());

  std::string Version() const;

  template <class Interface>
  Module<Interface> Create(quorvelex::ModuleKind kind) const {
    return {static_cast<Interface*>(CreateModule(kind)), {extension_, kind}};
  }

 private:
  void* Symbol(const char* name) const;
  void* CreateModule(quorvelex::ModuleKind kind) const;

  std::unique_ptr<void, int (*)(void*)> library_;
  quorvelex::IQuorvelExtension* extension_ = nullptr;
};

// The library ignores what the processor lacks, so this asks for the best that it has.
inline constexpr quorvelex::CpuFeatureLevel kBestCpuLevel = quorvelex::CpuFeatureLevel::Avx2;

}  // namespace host
