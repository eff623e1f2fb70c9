/*
 * Entry points that give the host the version string and the one extension object, which every
 * caller shares and none owns.
 */
#include <cstring>

#include "extension/extension_singleton.h"
#include "quorvelex/extension.h"

namespace {

constexpr char kVersion[] = QUORVELEX_VERSION;

constinit quorvelex::QuorvelExtensionSingleton singleton;

}  // namespace

int32_t quorvelex_version(char* buffer) {
  if (buffer == nullptr) return 0;
  std::memcpy(buffer, kVersion, sizeof(kVersion));
  // The caller's buffer must hold kVersionBufferSize bytes, as its last one is written whatever
  // the string's length.
  buffer[quorvelex::kVersionBufferSize - 1] = '\0';
  return 0;
}

int32_t quorvelex_init(const quorvelex::ExtensionInitConfig* config,
                       quorvelex::IQuorvelExtension** extension) {
  singleton.Initialize(config);
  if (extension != nullptr) *extension = &singleton;
  return 0;
}
