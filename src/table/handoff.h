#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// Hands blocks from one thread to another, in order, through a small fixed
// ring: the producer fills a block while the consumer works on the ones
// before it, and memory stays the same however much passes through.
//
// A side that has to wait may first spin a little: waits are usually short
// (a block takes a fraction of a millisecond), and a thread that sleeps for
// them tends to be woken on its partner's processor, where the two then
// take turns instead of running side by side. Spinning pays only where each
// thread has a processor of its own; the owner says whether it does.
template <class Block, std::size_t kBlocks>
class Handoff {
 public:
  explicit Handoff(bool spin) : spin_(spin) {}

  // Producer: an empty block to fill, waiting while all are in use; nullptr
  // once the consumer has stopped.
  Block* NextToFill() {
    const auto ready = [this] { return stopped_ || filled_ - read_ < kBlocks; };
    SpinUntil(ready);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, ready);
    if (stopped_) return nullptr;
    Block& block = ring_[filled_ % kBlocks];
    block.Clear();
    return &block;
  }
  void Filled() { Advance(filled_); }
  // No more blocks will come.
  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  // Consumer: the next filled block, waiting for it; nullptr once the
  // producer has finished and every block is read.
  const Block* NextToRead() {
    const auto ready = [this] { return finished_ || read_ < filled_; };
    SpinUntil(ready);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, ready);
    if (read_ == filled_) return nullptr;
    return &ring_[read_ % kBlocks];
  }
  void Read() { Advance(read_); }
  // The consumer gives up; the producer learns it at its next block.
  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  // Either side, to stop both: no more blocks are taken or given.
  void Cancel() {
    std::lock_guard lock(mutex_);
    stopped_ = finished_ = true;
    changed_.notify_all();
  }

 private:
  // Changes happen under the lock, so a waiter that checked and went to
  // sleep is always woken.
  void Advance(std::atomic<std::size_t>& count) {
    std::lock_guard lock(mutex_);
    ++count;
    changed_.notify_all();
  }

  template <class Ready>
  void SpinUntil(Ready ready) const {
    constexpr int kSpins = 20000;  // tens of microseconds
    for (int i = 0; spin_ && i < kSpins && !ready(); ++i) PauseHint();
  }

  // Tells the processor that this is a spin loop: it saves power and lets
  // a sibling hyperthread run.
  static void PauseHint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  const bool spin_;
  std::array<Block, kBlocks> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::size_t> filled_ = 0;  // blocks handed over so far
  std::atomic<std::size_t> read_ = 0;    // blocks given back
  std::atomic<bool> finished_ = false;   // the producer is done
  std::atomic<bool> stopped_ = false;    // the consumer gave up
};
