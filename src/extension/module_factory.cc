#include "extension/module_factory.h"

#include "denoise/denoise_processing_impl.h"
#include "denoise/denoise_processing_sync_impl.h"
#include "diarization/speaker_diarization_process_impl.h"
#include "talk_time/pvad_timeline_process_impl.h"

namespace quorvelex {
namespace {

// Deletes through the class itself: not every interface has a destructor slot.
template <class Interface, class Module, auto... kArguments>
constexpr ModuleFactory kFactory = {
    .create = []() -> void* { return static_cast<Interface*>(new Module(kArguments...)); },
    .destroy = [](void* module) { delete static_cast<Module*>(static_cast<Interface*>(module)); },
};

}  // namespace

const ModuleFactory* FindModuleFactory(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::Denoise:
      return &kFactory<IDenoiseProcessing, webrtc::DenoiseProcessingImpl>;
    case ModuleKind::DenoiseSync:
      return &kFactory<IDenoiseProcessing, webrtc::DenoiseProcessingSyncImpl>;
    case ModuleKind::SpeakerDiarization:
      return &kFactory<ISpeakerDiarizationProcess, SpeakerDiarizationProcessImpl>;
    case ModuleKind::PvadTimeline:
      return &kFactory<IPvadTimelineProcess, PvadTimelineProcessImpl>;
    default:
      return nullptr;
  }
}

}  // namespace quorvelex
