#pragma once

#include "quorvelex/extension.h"

namespace quorvelex {

// How one kind of module is made and ended. The pointers are to the kind's host interface.
struct ModuleFactory {
  void* (*create)();  // throws if memory is short
  void (*destroy)(void* module);
};

// Returns null for a reserved or unknown kind.
const ModuleFactory* FindModuleFactory(ModuleKind kind);

}  // namespace quorvelex
