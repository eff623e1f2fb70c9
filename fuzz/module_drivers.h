// One driver per module interface: each reads operations and their arguments from the input, in
// any order, and calls them on a module that the caller created and will destroy.
#pragma once

#include "fuzz/hostile_input.h"
#include "quorvelex/classifier.h"
#include "quorvelex/denoise.h"
#include "quorvelex/diarization.h"
#include "quorvelex/light_zero_pai.h"
#include "quorvelex/lipsync.h"
#include "quorvelex/sound_detector.h"
#include "quorvelex/speaker_embedding.h"
#include "quorvelex/spectral_unet.h"
#include "quorvelex/talk_time.h"
#include "support/every_observer.h"

namespace quorvelex::fuzz {

// Operations per input: enough for a warm-up and a few decisions, few enough that a run of the
// threaded modules, whose frame calls may wait 15 ms each, ends within a second.
inline constexpr int kMaxOperations = 400;
inline constexpr int kMaxWaitingCalls = 24;

struct Host {
  HostileInput& input;
  test::EveryObserver& observers;
};

void DriveDenoise(Host host, IDenoiseProcessing& module, bool threaded);
void DriveLipsync(Host host, ILipsyncProcessor& module);
void DriveClassifier(Host host, AudioClassifierBase& module);
void DriveDiarization(Host host, ISpeakerDiarizationProcess& module);
void DriveSpectralUnet(Host host, ISpectralUnet& module);
void DriveSpeakerEmbedding(Host host, IOpenMicSpeakerEmb& module);
void DriveTalkTime(Host host, IPvadTimelineProcess& module);
void DriveSoundClassifier(Host host, ISoundClassifier& module);
void DriveLightZeroPai(Host host, ILightZeroPAI& module);

}  // namespace quorvelex::fuzz
