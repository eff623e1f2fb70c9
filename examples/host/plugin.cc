/*
 * Loads the plug-in's shared library, fetches the extension through its init entry point, and
 * makes modules by kind; a failed load, lookup or creation becomes a std::runtime_error.
 */
#include "plugin.h"

#include <dlfcn.h>

#include <stdexcept>

namespace host {

std::filesystem::path Plugin::DefaultPath() {
  // The link names the running executable, so the result does not depend on the working directory.
  return std::filesystem::read_symlink("/proc/self/exe").replace_filename("quorvelex.so");
}

Plugin::Plugin(const std::filesystem::path& path)
    : library_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), dlclose) {
  if (!library_) throw std::runtime_error(dlerror());
  reinterpret_cast<decltype(&quorvelex_init)>(Symbol("quorvelex_init"))(nullptr, &extension_);
}

std::string Plugin::Version() const {
  char text[quorvelex::kVersionBufferSize];
  reinterpret_cast<decltype(&quorvelex_version)>(Symbol("quorvelex_version"))(text);
  return text;
}

void* Plugin::Symbol(const char* name) const {
  void* symbol = dlsym(library_.get(), name);
  // When this throws from the constructor, library_ is already built, so unwinding closes the
  // library.
  if (symbol == nullptr) throw std::runtime_error(dlerror());
  return symbol;
}

void* Plugin::CreateModule(quorvelex::ModuleKind kind) const {
  void* module = nullptr;
  if (extension_->CreateModule(kind, &module) != 0) {
    throw std::runtime_error("the plug-in made no module of kind " +
                             std::to_string(static_cast<uint32_t>(kind)));
  }
  return module;
}

}  // namespace host
