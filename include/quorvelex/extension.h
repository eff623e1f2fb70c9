// The plug-in's entry points. A host loads the library, looks up the two functions below, and
// creates its modules through the extension object.
//
// Hosts call every interface by slot position, so the order of virtual operations and of record
// fields is part of the contract. No operation throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvelex {

enum class ModuleKind : uint32_t {
  Denoise = 0,
  DenoiseSync = 1,
  Reserved2 = 2,
  Reserved3 = 3,
  Lipsync = 4,
  FourClassClassifier = 5,
  BinaryDetector1 = 6,
  BinaryDetector3 = 7,
  FourClassTracker = 8,
  BinaryDetector4 = 9,
  SpeakerDiarization = 10,
  SpectralUnet = 11,
  OpenMicSpeakerEmb = 12,
  Reserved13 = 13,
  Reserved14 = 14,
  Reserved15 = 15,
  PvadTimeline = 16,
  Reserved17 = 17,
  SoundClassifier = 18,
  LightZeroPAI = 19,
};

// The one extension object of the process. Any thread may call it; the host never deletes it.
class IQuorvelExtension {
 public:
  // Slot 0. Stores a new, uninitialised module in `*module`, as a pointer to its kind's interface,
  // and returns 0. Stores null and returns -1 for a reserved or unknown kind, or when memory is
  // short.
  virtual int32_t CreateModule(ModuleKind kind, void** module) = 0;

  // Slot 1. Stops the module's threads and frees it. `kind` must be the one it was created with.
  // No call to the module may be under way, and its callbacks must not do this. Returns 0.
  virtual int32_t DestroyModule(ModuleKind kind, void* module) = 0;

  // Slot 2. Returns 0.
  virtual int32_t Reserved() = 0;

 protected:
  ~IQuorvelExtension() = default;
};

// The host's configuration record. The library keeps `host_config` and interprets nothing.
struct ExtensionInitConfig {
  uint8_t unused[288];
  uint8_t host_config[16];
};

inline constexpr size_t kVersionBufferSize = 128;

}  // namespace quorvelex

extern "C" {

// Writes the version text into a buffer of kVersionBufferSize bytes. Returns 0.
[[gnu::visibility("default")]] int32_t quorvelex_version(char* buffer);

// Stores the extension object in `*extension`. `config` may be null. Returns 0.
[[gnu::visibility("default")]] int32_t quorvelex_init(const quorvelex::ExtensionInitConfig* config,
                                                      quorvelex::IQuorvelExtension** extension);
}
