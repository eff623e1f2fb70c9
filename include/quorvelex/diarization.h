// Speaker diarization: ModuleKind::SpeakerDiarization.
//
// The host pushes 10 ms frames of 16 kHz audio, each with its voice-activity probability and a
// quality flag. A worker thread cuts the speech into segments of up to 3 s, computes each one's
// speaker embedding and overlap decision, and labels it online; a second worker re-clusters the
// meeting's embeddings and reports timed segment lists. Everything found reaches the host through
// its SpeakerDiarizationObserver, from the two workers only.
//
// Times are 32.32 values: whole seconds in the upper 32 bits, the fraction in units of 2^-32 in the
// lower. Frame numbers count the 10 ms frames that the module read since Init, from 1.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvelex {

inline constexpr int kDiarizationFrameSamples = 160;
inline constexpr int kDiarizationEmbeddingSize = 512;
inline constexpr int kSpeakerRecordSize = 280;

// Label values with a meaning of their own.
enum DiarizationLabel : int32_t {
  TooShort = 128,      // a segment with under 0.6 s of new audio; not analysed
  Undetermined = 254,  // no speaker decided yet
  SpeechStart = 255,   // the first speech frame after a closed segment
};

// Codes that Init writes through `error_out` when it fails.
enum DiarizationError : int32_t {
  RingBufferCreate = 20003,
  WorkBufferAlloc = 20004,
  NetworkInit = 20006,
  ProcessThreadCreate = 20007,
  ProcessThreadStart = 20008,
  ScProcessThreadCreate = 20009,
  ScProcessThreadStart = 20010,
};

struct DiarizationFrame {
  const int16_t* samples;   // kDiarizationFrameSamples of them
  uint16_t sample_count;    // must be kDiarizationFrameSamples
  float voice_probability;  // speech from 0.05 on
  uint8_t flag;             // the host's quality flag; any value but 0 is set
};

struct DiarizationLabelRecord {
  int32_t label;         // a speaker label or a DiarizationLabel
  uint32_t start_frame;  // first analysed frame; 0 in SpeechStart and TooShort
  uint32_t end_frame;    // last analysed frame; 0 likewise
  uint8_t uncertain;     // overlapped speech, or under 100 frames analysed
  int32_t second_label;  // the segment's online cluster label, 254 when none
  int32_t third_label;   // that label's speaker label, 254 when none
};

struct DiarizationSegment {
  int32_t label;  // kind 0: the online speaker label; kind 1: the re-clustered label, from 1
  uint64_t start_time;
  uint64_t end_time;
  int32_t kind;       // 0 online, 1 re-clustered
  int32_t old_label;  // a label change: the re-clustered label of the same report
  int32_t new_label;  // a label change: the online label matched to it
};

struct DiarizationSpeakerInfo {
  uint8_t label;
  const float* data;  // 512 floats, or 280 statistics; valid during the call
  std::string name;
  bool by_evidence;  // a name bound from consistent segment proposals
};

struct SpeakerLabelStats {
  int32_t uncertain_segments;
  int32_t relabelled_segments;
  int32_t segments;
  float talk_seconds;
  float label_talk_seconds;  // -1 when the label had no talk time yet
};

struct DiarizationResult {
  std::map<int32_t, SpeakerLabelStats> speaker_stats;
  std::map<int32_t, std::map<std::string, std::vector<float>>> name_scores;
  std::map<int32_t, std::map<std::string, std::vector<int32_t>>> name_evidence;
  std::map<int32_t, std::vector<std::string>> name_evaluations;
  std::vector<int32_t> hangover_runs;
};

// Implemented by the host. Records and the memory they point at are valid during the call only.
//
// Every call comes from one of the module's two workers: the re-clustering reports (`OnSegments`
// with two lists) and the announcements of the labels they bring come from the second, all else
// from the first. A call must not call `Init`, `Stop`, `StartProcessing` or `AddSpeaker`, which
// wait for the first worker.
class SpeakerDiarizationObserver {
 public:
  // Slot 0. A label decision. The host may write the current time through `time_io`.
  virtual void OnSegmentLabel(const DiarizationLabelRecord* record, uint64_t* time_io) = 0;
  // Slot 1.
  virtual void OnLabelInterval(uint64_t start_time, uint64_t end_time, int32_t previous_label,
                               int32_t label) = 0;
  // Slot 2. A re-clustering report, or one online segment passed as both lists.
  virtual void OnSegments(const std::vector<DiarizationSegment>* segments,
                          const std::vector<DiarizationSegment>* label_changes) = 0;
  // Slots 3 to 6.
  virtual void OnSpeakerInfo(const DiarizationSpeakerInfo* info) = 0;
  virtual void OnSpeakerEmbedding(const DiarizationSpeakerInfo* info) = 0;
  virtual void OnSpeakerRecord(const DiarizationSpeakerInfo* info) = 0;
  virtual void OnSpeakerNameCleared(const DiarizationSpeakerInfo* info) = 0;
  // Slot 7. After each load of the compiled models: a status from 40000 and the load's duration.
  virtual void OnCoreMLStatus(int32_t code, int64_t elapsed_ms) = 0;
  // Slot 8. Never called.
  virtual void Reserved() = 0;
  // Slot 9. Once per module: whether the compiled embedding model runs.
  virtual void OnCoreMLInUse(bool in_use) = 0;
  // Slot 10. Once per analysed segment; the host writes the current time, or leaves 0.
  virtual void GetCurrentTime(uint64_t* time_out) = 0;

 protected:
  ~SpeakerDiarizationObserver() = default;
};

class ISpeakerDiarizationProcess {
 public:
  // Slot 0. Builds everything and starts both workers; true at once when initialised. On failure
  // writes a DiarizationError and returns false. After Stop it starts a new meeting, which keeps
  // the enrolled names and binds them to its own speakers afresh. `lenient_identification` binds
  // names on weaker scores.
  virtual bool Init(uint32_t cpu_level, uint32_t use_coreml, uint32_t report_label_changes,
                    int32_t* error_out, SpeakerDiarizationObserver* observer,
                    bool lenient_identification) = 0;
  // Slot 1. Stops both workers. Returns true.
  virtual bool Stop() = 0;
  // Slot 2. 0 accepted; -1 not initialised or a wrong sample count; -2 when 101 frames found the
  // 3 s queue full. Never waits for analysis and never allocates.
  virtual int32_t Process(const DiarizationFrame* frame) = 0;
  // Slot 3.
  virtual void DiscardBufferedAudio() = 0;
  // Slots 4 and 5. Return whether the module is initialised.
  virtual bool StartProcessing() = 0;
  virtual bool PauseProcessing() = 0;
  // Slot 6.
  virtual void Wake() = 0;
  // Slot 7. Enrols a known speaker as a ready cluster, before the audio flows. A non-empty name
  // is enrolled with `embedding` and bound to `speaker_label`.
  virtual void AddSpeaker(const std::vector<float>& centroid, const std::vector<float>& embedding,
                          const std::string& name, int32_t speaker_label,
                          int32_t aligned_label) = 0;
  // Slot 8. Mode 0 stores a name, mode 1 clears all names.
  virtual void SetSpeaker(const std::vector<float>& embedding, const std::string& name,
                          uint32_t mode) = 0;
  // Slot 9.
  virtual void RemoveSpeaker(const void* ignored, const std::string& name) = 0;
  // Slot 10. Analyses what is buffered and asks for the final re-clustering.
  virtual void Flush() = 0;
  // Slot 11. 0 and a copy when the label's record is complete; else -1, and a request.
  virtual int32_t GetSpeakerRecord(uint8_t label, float* buffer, uint32_t capacity) = 0;
  // Slot 12. What was collected since the previous call, with the running statistics of the
  // labels scored in that time; the statistics go on counting until the next Init.
  virtual DiarizationResult GetResult() = 0;
  // Slot 13. Returns 0.
  virtual int32_t Reserved() = 0;
  // Slots 14 and 15.
  virtual ~ISpeakerDiarizationProcess() = default;
};

}  // namespace quorvelex
