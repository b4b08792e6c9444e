#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// Blocks on their way from being filled, through being worked on, to being
// consumed, in a small fixed ring of slots: block b goes in slot b mod
// size, is filled and consumed in order, and worked on by whichever thread
// takes it, in any order. Memory stays the same however much passes
// through.
//
// Each slot counts its steps: 3k when free for its k-th block, 3k + 1 once
// filled, 3k + 2 once worked on, 3k + 3 once consumed. Nothing here waits;
// a thread with nothing to do waits for the next change anywhere in the
// ring (see WaitForChange).
template <class Block>
class BlockRing {
 public:
  BlockRing(std::size_t slots, bool spin)
      : slots_(std::make_unique<Slot[]>(slots)), size_(slots), spin_(spin) {}

  std::size_t size() const { return size_; }

  // Whether block `b` has come as far as `stage`: 0 its slot free for it,
  // 1 filled, 2 worked on, 3 consumed.
  bool Reached(std::uint64_t b, std::uint32_t stage) const {
    return SlotOf(b).steps.load(std::memory_order_acquire) >=
           static_cast<std::uint32_t>(3 * (b / size_) + stage);
  }
  Block& operator[](std::uint64_t b) { return SlotOf(b).block; }

  // The steps of block `b`, each once the one before is done.
  void Filled(std::uint64_t b) {
    Advance(b);
    filled_.store(b + 1, std::memory_order_release);
    Changed();
  }
  void Worked(std::uint64_t b) {
    Advance(b);
    Changed();
  }
  void Consumed(std::uint64_t b) {
    Advance(b);
    Changed();
  }

  // The next filled block no thread has taken to work on, taken, and its
  // number; nullptr when every filled block is taken.
  Block* TakeToWork(std::uint64_t& b) {
    b = taken_.load(std::memory_order_relaxed);
    while (b < filled_.load(std::memory_order_acquire))
      if (taken_.compare_exchange_weak(b, b + 1, std::memory_order_relaxed))
        return &SlotOf(b).block;
    return nullptr;
  }

  // A count that moves with every change: read it, look for something to
  // do, and with nothing found, wait until it has moved.
  std::uint32_t Changes() const {
    return changes_.load(std::memory_order_acquire);
  }
  // Waits until the count has moved from `seen`: spinning first when every
  // thread has a processor of its own (waits are short then, and a sleeper
  // must be woken under a lock, which every thread pays for), then
  // sleeping.
  //
  // The sleep is on a condition variable rather than std::atomic::wait,
  // which in libstdc++ 12 where there is no futex (MinGW-w64, the BSDs)
  // can miss a notification that falls between its check and its sleep,
  // and sleep for good.
  void WaitForChange(std::uint32_t seen) {
    constexpr int kSpins = 4096;  // about as long as a block takes to format
    for (int i = 0; spin_ && i < kSpins; ++i) {
      if (Changes() != seen) return;
      PauseHint();
    }
    std::unique_lock lock(mutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    changed_.wait(
        lock, [&] { return changes_.load(std::memory_order_seq_cst) != seen; });
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
  // Says that something changed outside the slots (a thread let go of a
  // task, or the end came), and wakes whoever sleeps. A sleeper counts
  // itself before it checks the count, and this reads the sleepers after
  // it moves the count, so that one of the two sees the other; the lock
  // keeps the wake from falling between a sleeper's check and its sleep.
  void Changed() {
    changes_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      const std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
  }

 private:
  struct Slot {
    Block block;
    std::atomic<std::uint32_t> steps = 0;
  };

  Slot& SlotOf(std::uint64_t b) const { return slots_[b % size_]; }

  void Advance(std::uint64_t b) {
    SlotOf(b).steps.fetch_add(1, std::memory_order_release);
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

  const std::unique_ptr<Slot[]> slots_;
  const std::size_t size_;
  const bool spin_;
  std::atomic<std::uint64_t> filled_ = 0;  // blocks filled so far
  std::atomic<std::uint64_t> taken_ = 0;   // blocks taken to work on so far
  std::atomic<std::uint32_t> changes_ = 0;
  std::atomic<int> sleepers_ = 0;  // threads in WaitForChange's sleep
  std::mutex mutex_;
  std::condition_variable changed_;
};
