// The built library, as a host sees it.
#pragma once

#include <cstring>
#include <type_traits>

#include "host/plugin.h"

namespace quorvelex::test {

using host::Module;

template <class Interface>
Module<Interface> CreateModule(ModuleKind kind) {
  static const host::Plugin plugin(QUORVELEX_PLUGIN_PATH);
  return plugin.Create<Interface>(kind);
}

// Calls a virtual operation by its position, as a host without our headers does.
template <class Result, class... Arguments>
Result CallSlot(void* object, int slot, Arguments... arguments) {
  using Operation = Result (*)(void*, Arguments...);
  const Operation* table;
  std::memcpy(&table, object, sizeof(table));
  return table[slot](object, arguments...);
}

// The position of a virtual operation. The ABI stores it in the member pointer, in bytes, plus 1.
template <class Member>
requires std::is_member_function_pointer_v<Member>
int SlotOf(Member member) {
  uintptr_t offset;
  std::memcpy(&offset, &member, sizeof(offset));
  return static_cast<int>((offset - 1) / sizeof(void*));
}

}  // namespace quorvelex::test
