#pragma once

#include <atomic>
#include <chrono>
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
//
// The work on a block can be taken over: a thread that takes a block to
// work on says when it starts, and another that finds it still unfinished
// long after may do the same work itself. Whichever of the two claims the
// block first finishes it (see FinishedFirst and TakeOver); the work must
// give the same result whoever does it.
template <class Block>
class BlockRing {
 public:
  using Clock = std::chrono::steady_clock;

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
    SlotOf(b).work.store(4 * b, std::memory_order_relaxed);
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

  // Whether block `b` has been taken to work on.
  bool Taken(std::uint64_t b) const {
    return b < taken_.load(std::memory_order_relaxed);
  }
  // The thread that took block `b` to work on starts at `now`.
  void Started(std::uint64_t b, Clock::time_point now) {
    Slot& slot = SlotOf(b);
    slot.started.store(now.time_since_epoch().count(),
                       std::memory_order_relaxed);
    slot.work.store(4 * b + 1, std::memory_order_release);
  }
  // When the thread that took block `b` started on it; false while it has
  // not, or once the work is claimed.
  bool StartedAt(std::uint64_t b, Clock::time_point& started) const {
    const Slot& slot = SlotOf(b);
    if (slot.work.load(std::memory_order_acquire) != 4 * b + 1) return false;
    started = Clock::time_point(
        Clock::duration(slot.started.load(std::memory_order_relaxed)));
    return true;
  }
  // The thread that took block `b` has finished: true when it is the first
  // to claim the work, false when another took it over (see TakeOver).
  bool FinishedFirst(std::uint64_t b) {
    std::uint64_t started = 4 * b + 1;
    return SlotOf(b).work.compare_exchange_strong(started, 4 * b + 2,
                                                  std::memory_order_acq_rel);
  }
  // Claims the work on block `b` from the thread that took it and is still
  // on it: true when it was, and its work will be dropped. What the caller
  // did before is seen by that thread when its FinishedFirst fails.
  bool TakeOver(std::uint64_t b) {
    std::uint64_t started = 4 * b + 1;
    return SlotOf(b).work.compare_exchange_strong(started, 4 * b + 3,
                                                  std::memory_order_acq_rel);
  }

  // A count that moves with every change: read it, look for something to
  // do, and with nothing found, wait until it has moved.
  std::uint32_t Changes() const {
    return changes_.load(std::memory_order_acquire);
  }
  // Waits until the count has moved from `seen`, or until `deadline`:
  // spinning first when every thread has a processor of its own (waits are
  // short then, and a sleeper must be woken under a lock, which every
  // thread pays for), then sleeping. False when the deadline came first.
  //
  // The sleep is on a condition variable rather than std::atomic::wait,
  // which in libstdc++ 12 where there is no futex (MinGW-w64, the BSDs)
  // can miss a notification that falls between its check and its sleep,
  // and sleep for good.
  bool WaitForChange(std::uint32_t seen,
                     Clock::time_point deadline = Clock::time_point::max()) {
    constexpr int kSpins = 4096;  // about as long as a block takes to format
    constexpr int kSpinsBetweenClocks = 256;
    for (int i = 0; spin_ && i < kSpins; ++i) {
      if (Changes() != seen) return true;
      if (i % kSpinsBetweenClocks == 0 &&
          deadline != Clock::time_point::max() && Clock::now() >= deadline)
        return false;
      PauseHint();
    }
    std::unique_lock lock(mutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    const auto moved = [&] {
      return changes_.load(std::memory_order_seq_cst) != seen;
    };
    bool changed = true;
    if (deadline == Clock::time_point::max())
      changed_.wait(lock, moved);
    else
      changed = changed_.wait_until(lock, deadline, moved);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    return changed;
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
    // The work on its block b: 4b once filled, 4b + 1 once started by the
    // thread that took it, 4b + 2 once that thread finished it first, 4b +
    // 3 once another took it over.
    std::atomic<std::uint64_t> work = 0;
    std::atomic<Clock::rep> started = 0;  // when the work began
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
