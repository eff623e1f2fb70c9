// A hostile host. The first byte of an input chooses a module kind; the rest is a sequence of
// operations on one module of that kind, which is destroyed at the end, with everything else that
// the input made.
#include <cstddef>
#include <cstdint>

#include "fuzz/hostile_input.h"
#include "fuzz/module_drivers.h"
#include "quorvelex/extension.h"
#include "support/every_observer.h"

namespace quorvelex::fuzz {
namespace {

IQuorvelExtension& Extension() {
  static IQuorvelExtension* const extension = [] {
    IQuorvelExtension* created = nullptr;
    quorvelex_init(nullptr, &created);
    return created;
  }();
  return *extension;
}

void Drive(ModuleKind kind, void* module, Host host) {
  switch (kind) {
    case ModuleKind::Denoise:
    case ModuleKind::DenoiseSync:
      return DriveDenoise(host, *static_cast<IDenoiseProcessing*>(module),
                          kind == ModuleKind::Denoise);
    case ModuleKind::Lipsync:
      return DriveLipsync(host, *static_cast<ILipsyncProcessor*>(module));
    case ModuleKind::FourClassClassifier:
    case ModuleKind::BinaryDetector1:
    case ModuleKind::BinaryDetector3:
    case ModuleKind::FourClassTracker:
    case ModuleKind::BinaryDetector4:
      return DriveClassifier(host, *static_cast<AudioClassifierBase*>(module));
    case ModuleKind::SpeakerDiarization:
      return DriveDiarization(host, *static_cast<ISpeakerDiarizationProcess*>(module));
    case ModuleKind::SpectralUnet:
      return DriveSpectralUnet(host, *static_cast<ISpectralUnet*>(module));
    case ModuleKind::OpenMicSpeakerEmb:
      return DriveSpeakerEmbedding(host, *static_cast<IOpenMicSpeakerEmb*>(module));
    case ModuleKind::PvadTimeline:
      return DriveTalkTime(host, *static_cast<IPvadTimelineProcess*>(module));
    case ModuleKind::SoundClassifier:
      return DriveSoundClassifier(host, *static_cast<ISoundClassifier*>(module));
    case ModuleKind::LightZeroPAI:
      return DriveLightZeroPai(host, *static_cast<ILightZeroPAI*>(module));
    default:
      return;
  }
}

void RunOne(const uint8_t* data, size_t size) {
  HostileInput input(data, size);
  // Kinds beyond the last, and the reserved ones, must be refused.
  const auto kind = static_cast<ModuleKind>(input.Byte() % 21);
  IQuorvelExtension& extension = Extension();
  void* module = nullptr;
  if (input.Byte() == 0xff) {
    extension.CreateModule(kind, nullptr);
    return;
  }
  if (extension.CreateModule(kind, &module) != 0 || module == nullptr) return;
  test::EveryObserver observers;
  Drive(kind, module, Host{input, observers});
  extension.DestroyModule(kind, module);
}

}  // namespace
}  // namespace quorvelex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvelex::fuzz::RunOne(data, size);
  return 0;
}
