/*
 * Maps each module kind to a pair of functions that create and destroy its implementation. A
 * module leaves as a void pointer made from its interface pointer, so a user must cast it back to
 * that interface and not to the implementation class. Destruction retraces the same two casts,
 * which keeps the address right even where the interface is not at the start of the object.
 */
#include "extension/module_factory.h"

#include "classifier/binary_detector_impl.h"
#include "classifier/four_class_classifier_impl.h"
#include "classifier/four_class_tracker_impl.h"
#include "denoise/denoise_processing_impl.h"
#include "denoise/denoise_processing_sync_impl.h"
#include "denoise/pse/open_mic_speaker_emb_process_impl.h"
#include "diarization/speaker_diarization_process_impl.h"
#include "light_zero_pai/light_zero_pai_process_impl.h"
#include "lipsync/lipsync_processor.h"
#include "sound_detector/sound_classifier_process_impl.h"
#include "talk_time/pvad_timeline_process_impl.h"
#include "unet/spectral_unet_process_impl.h"

namespace quorvelex {
namespace {

// Deletes through the class itself: not every interface has a destructor slot.
template <class Interface, class Module, auto... kArguments>
constexpr ModuleFactory kFactory = {
    .create = []() -> void* { return static_cast<Interface*>(new Module(kArguments...)); },
    .destroy = [](void* module) { delete static_cast<Module*>(static_cast<Interface*>(module)); },
};

}  // namespace

// The result points to a constant with static storage, so it stays valid and is never freed. A new
// kind needs a case here, or it can't be created.
const ModuleFactory* FindModuleFactory(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::Denoise:
      // This kind and the next share an interface but not a class, so destroying one as the other
      // would delete through the wrong type.
      return &kFactory<IDenoiseProcessing, webrtc::DenoiseProcessingImpl>;
    case ModuleKind::DenoiseSync:
      return &kFactory<IDenoiseProcessing, webrtc::DenoiseProcessingSyncImpl>;
    case ModuleKind::Lipsync:
      return &kFactory<ILipsyncProcessor, quorvel::LipsyncProcessor>;
    case ModuleKind::FourClassClassifier:
      return &kFactory<AudioClassifierBase, FourClassClassifierImpl>;
    case ModuleKind::BinaryDetector1:
      // The trailing template argument goes to the constructor, so each detector kind has its own
      // create function over one class.
      return &kFactory<AudioClassifierBase, BinaryDetectorImpl, 1u>;
    case ModuleKind::BinaryDetector3:
      return &kFactory<AudioClassifierBase, BinaryDetectorImpl, 2u>;
    case ModuleKind::FourClassTracker:
      return &kFactory<AudioClassifierBase, FourClassTrackerImpl>;
    case ModuleKind::BinaryDetector4:
      return &kFactory<AudioClassifierBase, BinaryDetectorImpl, 4u>;
    case ModuleKind::SpeakerDiarization:
      return &kFactory<ISpeakerDiarizationProcess, SpeakerDiarizationProcessImpl>;
    case ModuleKind::SpectralUnet:
      return &kFactory<ISpectralUnet, SpectralUnetProcessImpl>;
    case ModuleKind::OpenMicSpeakerEmb:
      return &kFactory<IOpenMicSpeakerEmb, OpenMicSpeakerEmbProcessImpl>;
    case ModuleKind::PvadTimeline:
      return &kFactory<IPvadTimelineProcess, PvadTimelineProcessImpl>;
    case ModuleKind::SoundClassifier:
      return &kFactory<ISoundClassifier, SoundClassifierProcessImpl>;
    case ModuleKind::LightZeroPAI:
      return &kFactory<ILightZeroPAI, webrtc::LightZeroPAIProcessImpl>;
    // Also reached by a number from the host that matches no enumerator; CreateModule then returns
    // -1 and DestroyModule does nothing.
    default:
      return nullptr;
  }
}

}  // namespace quorvelex
