// The loader thread ("tavrine-loader"): loads the sources made with TAVRINE_SOURCE_ASYNC, one at
// a time in the order they were made (reads the file or the host's stream, opens it, decodes it
// when asked), then posts a "loaded" event addressed to the source's handle, which the event
// thread delivers to the host's onLoaded callback while the handle lives.
//
// The thread starts with the first asynchronous source and sleeps on a condition variable while
// the queue is empty: it wakes only when a source is queued or the loader stops, never on a
// timer. The host's stream callbacks of a queued source run on it alone, one at a time.
//
// Threads: Enqueue from any thread but the audio thread (a create call); Stop from the teardown,
// once no call can enqueue any more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/handles.h"

namespace tavrine {

class LibraryContext;
class Source;

class SourceLoader {
 public:
  explicit SourceLoader(LibraryContext& context) : context_(context) {}
  ~SourceLoader() { Stop(); }
  SourceLoader(const SourceLoader&) = delete;
  SourceLoader& operator=(const SourceLoader&) = delete;

  // Queues `source` (loading) to be loaded on the thread, started here the first time; its
  // event goes to `target`. False with `cause` when the thread cannot start or the loader has
  // stopped: the source is not queued then.
  bool Enqueue(std::shared_ptr<Source> source, Handle target, std::string* cause);
  // Cancels the load in progress (it stops at its next read) and every queued one, which the
  // thread abandons (closing their host streams there), then joins it. No event is posted for
  // an abandoned source. Idempotent.
  void Stop();

  // Times the thread woke (a source queued, or the stop), and sources queued and not begun
  // (debug texts, benchmarks).
  uint64_t Wakeups() const { return wakeups_.load(std::memory_order_relaxed); }
  size_t Queued();
  static bool OnLoaderThread();

 private:
  struct Job {
    std::shared_ptr<Source> source;
    Handle target;
  };
  void Main();

  LibraryContext& context_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;            // mutex_
  std::shared_ptr<Source> running_;  // mutex_: the source being loaded
  bool stopping_ = false;            // mutex_
  std::thread thread_;               // started under mutex_
  std::atomic<uint64_t> wakeups_{0};
};

}  // namespace tavrine
