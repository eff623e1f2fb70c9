#include "platform/worker_thread.h"

#include <pthread.h>

#include <utility>

#include "platform/exception_barrier.h"
#include "platform/webrtc_declarations.h"

namespace quorvelex {
namespace {

using ::webrtc::ThreadWrapper;

// WebRTC aborts the process when the system refuses it a thread, so we ask for one like it first.
bool SystemGrantsThread() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, ThreadWrapper::kStackBytes);
  pthread_t probe;
  const auto do_nothing = [](void*) -> void* { return nullptr; };
  const bool granted = pthread_create(&probe, &attributes, do_nothing, nullptr) == 0;
  if (granted) pthread_join(probe, nullptr);
  pthread_attr_destroy(&attributes);
  return granted;
}

// A new thread takes its starter's policy, which may be the host's real-time one. Giving it up
// needs no privilege.
void LeaveRealtimePolicy() {
  const sched_param ordinary{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
}

}  // namespace

WorkerThread::WorkerThread(const char* name, ThreadPriority priority, std::function<void()> drain)
    : name_(name), priority_(priority), drain_(std::move(drain)) {}

WorkerThread::~WorkerThread() { Stop(); }

bool WorkerThread::Start() {
  if (IsCurrent()) {
    // Takes back a request, unless another thread is already joining this one.
    State requested = State::kStopRequested;
    state_.compare_exchange_strong(requested, State::kRunning);
    return running();
  }
  std::lock_guard lock(control_lock_);
  if (running()) return true;
  Join();
  return CatchAll(false, [this] {
    if (!SystemGrantsThread()) return false;
    thread_ = ThreadWrapper::CreateThread(ThreadRun, this, name_);
    state_ = State::kRunning;
    thread_->Start();
    if (priority_ != ThreadPriority::kOrdinary) thread_->SetPriority(static_cast<int>(priority_));
    return true;
  });
}

void WorkerThread::RequestStop() {
  State expected = State::kRunning;
  if (state_.compare_exchange_strong(expected, State::kStopRequested)) Wake();
}

void WorkerThread::Stop() {
  RequestStop();
  if (IsCurrent()) return;
  std::lock_guard lock(control_lock_);
  Join();
}

bool WorkerThread::IsCurrent() const { return thread_id_ == std::this_thread::get_id(); }

void WorkerThread::Join() {
  state_ = State::kStopped;
  if (!thread_) return;
  Wake();
  thread_->Stop();
  thread_.reset();
}

bool WorkerThread::ThreadRun(void* worker) {
  auto& self = *static_cast<WorkerThread*>(worker);
  if (self.priority_ == ThreadPriority::kOrdinary) LeaveRealtimePolicy();
  self.thread_id_ = std::this_thread::get_id();
  while (self.running()) {
    self.wake_.Wait();
    if (self.running()) CatchAll(self.drain_);
  }
  self.thread_id_ = std::thread::id();
  return false;
}

}  // namespace quorvelex
