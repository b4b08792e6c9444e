#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// Hands blocks from one thread to another, in order, through a small fixed
// ring: the producer fills a block while the consumer works on the ones
// before it, and memory stays the same however much passes through.
//
// A side that has to wait first spins a little: waits are usually short
// (a block takes a fraction of a millisecond), and a thread that sleeps for
// them tends to be woken on its partner's processor, where the two then
// take turns instead of running side by side. Spinning is left out on
// machines with too few processors to spare one.
template <class Block, std::size_t kBlocks = 4>
class Handoff {
 public:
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

 private:
  // Changes happen under the lock, so a waiter that checked and went to
  // sleep is always woken.
  void Advance(std::atomic<std::size_t>& count) {
    std::lock_guard lock(mutex_);
    ++count;
    changed_.notify_all();
  }

  template <class Ready>
  static void SpinUntil(Ready ready) {
    static const bool kSpareProcessors =
        std::thread::hardware_concurrency() > 3;
    constexpr int kSpins = 20000;  // tens of microseconds
    for (int i = 0; kSpareProcessors && i < kSpins && !ready(); ++i) {
    }
  }

  std::array<Block, kBlocks> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::size_t> filled_ = 0;  // blocks handed over so far
  std::atomic<std::size_t> read_ = 0;    // blocks given back
  std::atomic<bool> finished_ = false;   // the producer is done
  std::atomic<bool> stopped_ = false;    // the consumer gave up
};
