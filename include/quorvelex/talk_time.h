// The personal talk-time timeline: ModuleKind::PvadTimeline.
//
// The host streams the local talker's 16 kHz audio with an activity score, and gives the enrolled
// user's speaker embedding. Every 1.5 s chunk is scored against the enrolment; every third chunk
// the whole meeting is analysed again into the stretches in which the user speaks, stamped in the
// host's NTP time, and talk-time events are queued for the host to poll.
//
// It has no thread of its own: `Process` computes on the caller's thread, an embedding (about
// 15 ms) every 1.5 s of audio, and an analysis of the whole timeline every 4.5 s, which allocates
// its working lists and grows with the meeting. Any operation
// may be called from any thread, but calls of `Process` must not overlap, and nor must calls of
// `GetResult` on different modules.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvelex {

// NTP time: seconds since the NTP epoch in 32.32 fixed point.
using NtpTime = uint64_t;

inline constexpr int kPvadEnrollmentSize = 512;
inline constexpr int kPvadMaxSegments = 120;

#pragma pack(push, 1)

struct PvadSegment {
  NtpTime start_ntp;
  NtpTime end_ntp;  // never before start_ntp
  float confidence;
};

struct PvadResultBlock {
  int32_t segment_count;       // 0 to kPvadMaxSegments; the remaining entries are zero
  NtpTime anchor_ntp;          // the latest NTP time the host gave when the block was made
  double anchor_meeting_time;  // seconds of meeting time at that NTP time
  PvadSegment segments[kPvadMaxSegments];  // in order of time
};

// What the module queues, with the fields that each fills. One analysis, or one chunk, that passes
// several milestones or checkpoints queues an event for each, with the same values.
enum class PvadEventType : uint32_t {
  // One for each enrolment kept. meeting_seconds.
  EnrollmentSet = 0,
  // One for each milestone of talk time that an analysis finds reached: every 5 s up to 2 min,
  // then every 15 s up to 10 min, 20 s up to 30 min, 1 min up to an hour, and 2 min beyond. A
  // milestone comes once, though the talk time found may shrink and grow again.
  // meeting_seconds (before the chunk), talk_seconds, talk_percent.
  TalkTimeProgress = 1,
  // While no talk is found, one for each checkpoint of meeting time that a chunk reaches: 30 s,
  // 1, 2, 5, 10, 20, 30 and 45 min, 1 h, 1.5 h and 2 h.
  // meeting_seconds (after the chunk), max_picknet_smoothed, max_campp_score_x100.
  NoTalkCheckpoint = 2,
  // One for each stretch between ticks of the host's clock found to be a mute.
  // meeting_seconds (before the mute), mute_seconds.
  MutePadding = 3,
};

// Each event fills the fields of its type, and leaves the others zero. Values are whole numbers,
// toward zero.
struct PvadEvent {
  PvadEventType type;
  int32_t meeting_seconds;
  int32_t talk_seconds;
  int32_t talk_percent;  // the mean confidence of the talk, in percent
  int32_t max_picknet_smoothed;
  int32_t max_campp_score_x100;
  int32_t mute_seconds;
};

#pragma pack(pop)

static_assert(sizeof(PvadSegment) == 20 && sizeof(PvadResultBlock) == 2420);
static_assert(sizeof(PvadEvent) == 28);

enum PvadResultStatus : int {
  NoResult = 0,   // no segment has been found yet, or an argument is null
  Unchanged = 1,  // the block is the one that the process's last GetResult delivered
  NewResult = 2,
};

class IPvadTimelineProcess {
 public:
  // Slot 0. Builds the speaker network. Returns false if that failed: every chunk then scores 0.
  // Clears an enrolment given before it. Later calls change nothing and give the same result.
  virtual bool Init() = 0;

  // Slot 1. The enrolled user's embedding, kPvadEnrollmentSize floats; an embedding of any other
  // length is kept and scores 0. Applies from the next chunk, and queues EnrollmentSet. Returns
  // true, or false if there was no memory to keep it: the enrolment before it then stands.
  virtual bool SetEnrollmentEmbedding(const std::vector<float>& embedding) = 0;

  // Slot 2. The host's clock, at any rate. When it has run ahead of the audio by more than the
  // host's latest blocks and 40 ms, the gap is a mute: it counts as silent chunks in the
  // timeline, and queues MutePadding. A lag of up to a block is the audio that the host has not
  // handed over yet; a tick that the blocks so far do not explain is judged with the host's next
  // block, which may be longer, or at the next tick if no block came before it.
  virtual void OnNtpTimestamp(NtpTime ntp) = 0;

  // Slot 3. Audio in blocks of any size, with the host's activity score for the block; the chunks
  // whose smoothed score exceeds 5 count as activity. Before `Init` the audio is dropped.
  // A null or negative block is ignored, and a score that is not finite is dropped.
  virtual void Process(const int16_t* samples, int32_t sample_count, float picknet) = 0;

  // Slot 4. Points `*block` at the module's result, and stores its size in bytes. The module
  // renews the block in place during `Process`: read it before the next call. The status compares
  // it with what the latest GetResult of any module in the process delivered.
  virtual int GetResult(const PvadResultBlock** block, uint64_t* size) = 0;

  // Slot 5. Moves the meeting clock on, or back. A value that is not finite is ignored.
  virtual void AddMeetingTime(double seconds) = 0;

  // Slot 6. Takes the oldest event. Returns 0, or -1 if there is none or `event` is null.
  virtual int32_t PopEvent(PvadEvent* event) = 0;

  // Slots 7 and 8.
  virtual ~IPvadTimelineProcess() = default;
};

}  // namespace quorvelex
