#include "core/source_loader.h"

#include <system_error>
#include <utility>
#include <vector>

#include "core/event_queue.h"
#include "core/library_context.h"
#include "core/source.h"
#include "support/wake_signal.h"

namespace tavrine {
namespace {
thread_local bool t_onLoaderThread = false;
}  // namespace

bool SourceLoader::OnLoaderThread() {
  return t_onLoaderThread;
}

bool SourceLoader::Enqueue(std::shared_ptr<Source> source, Handle target, std::string* cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    *cause = "the library is being finalized (Opus_FinalizeAll is running)";
    return false;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Main(); });
    } catch (const std::system_error& e) {
      *cause = std::string("cannot start the loader thread: ") + e.what();
      return false;
    }
  }
  queue_.push_back(Job{std::move(source), target});
  wake_.notify_one();
  return true;
}

void SourceLoader::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (running_) running_->Cancel();
    for (Job& job : queue_)
      job.source->Cancel();
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

size_t SourceLoader::Queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void SourceLoader::Main() {
  NameThisThread("tavrine-loader");
  t_onLoaderThread = true;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_)
      wake_.wait(lock);
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    if (stopping_) {
      // The host's streams of the sources never begun are closed here, on this thread, as
      // every callback of a queued source runs.
      std::deque<Job> abandoned;
      abandoned.swap(queue_);
      lock.unlock();
      for (Job& job : abandoned)
        job.source->Abandon("cancelled (the library was finalized while the source was queued)");
      return;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    running_ = job.source;
    lock.unlock();
    bool ok = false;
    try {
      ok = job.source->Load(context_.fileBytes(), context_.pcmBudget());
    } catch (...) {
      // Out of memory midway: the source fails with the text, as a create call would.
      if (job.source->state() == Source::State::kLoading) job.source->Abandon("out of memory");
    }
    // A source destroyed meanwhile has a stale handle: the event thread drops its event.
    if (!job.source->Cancelled()) context_.PostEvent(Event{Event::Kind::kLoaded, ok ? 1 : 0, job.target});
    lock.lock();
    running_.reset();
    // The job's reference goes here, under the lock, so that the last one may free the source on
    // this thread while nobody else is in it.
    job.source.reset();
  }
}

}  // namespace tavrine
