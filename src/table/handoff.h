#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Blocks passed from a producer through any number of workers to a
// consumer, in order, through a small fixed ring of slots: the producer
// fills block b in slot b mod size, whichever worker is free takes it next,
// and the consumer takes the blocks back in the order they were filled,
// however the workers overtake each other. A slow worker (one whose
// processor is shared with another program) then holds back one block, not
// every block of its turn, and memory stays the same however much passes
// through.
//
// Each slot counts its steps: 3k when free for its k-th block, 3k + 1 once
// filled, 3k + 2 once worked on, 3k + 3 once the consumer is done with it.
// Every step adds one, so the flags kept in the counter's top bits (the end
// of the blocks, a stop) stay as they are.
//
// A side that has to wait spins a little first, when every thread has a
// processor of its own (waits are short then, a fraction of a block's
// time, and a thread woken from sleep tends to be put on its partner's
// processor), and then sleeps until the slot's counter moves.
template <class Block>
class BlockRing {
 public:
  BlockRing(std::size_t slots, bool spin)
      : slots_(std::make_unique<Slot[]>(slots)), size_(slots), spin_(spin) {}

  // Producer: block `b` to fill, waiting until its slot is free; nullptr
  // once the ring is stopped.
  Block* ToFill(std::uint64_t b) {
    Slot& slot = SlotOf(b);
    const std::uint32_t want = Step(b, 0);
    const auto ready = [want](std::uint32_t v) {
      return Steps(v) == want || (v & kStopped);
    };
    if (Await(slot, ready) & kStopped) return nullptr;
    slot.block.Clear();
    return &slot.block;
  }
  void Filled(std::uint64_t b) {
    Advance(SlotOf(b));
    filled_.store(b + 1, std::memory_order_release);
  }
  // No blocks from `blocks` on: waiters for them give up.
  void End(std::uint64_t blocks) {
    blocks_.store(blocks, std::memory_order_relaxed);
    Flag(kEnded);
  }

  // Worker: the next block no other worker has taken, and its number;
  // nullptr when there is none or the ring is stopped.
  Block* ToWork(std::uint64_t& b) {
    b = taken_.fetch_add(1, std::memory_order_relaxed);
    return Ready(b, 1);
  }
  void Worked(std::uint64_t b) { Advance(SlotOf(b)); }
  // Either other side, with nothing else to do: the next block no worker
  // has taken, if it is already filled, taken as a worker takes it; nullptr
  // without waiting otherwise.
  Block* TryToWork(std::uint64_t& b) {
    b = taken_.load(std::memory_order_relaxed);
    while (b < filled_.load(std::memory_order_acquire))
      if (taken_.compare_exchange_weak(b, b + 1, std::memory_order_relaxed))
        return &SlotOf(b).block;
    return nullptr;
  }

  // Consumer: block `b` once worked on; nullptr when there is no such block
  // or the ring is stopped.
  const Block* ToConsume(std::uint64_t b) { return Ready(b, 2); }
  // Whether block `b` has come as far as `stage` (0 its slot free for it, 1
  // filled, 2 worked on, 3 consumed), without waiting.
  bool Reached(std::uint64_t b, std::uint32_t stage) const {
    return Steps(SlotOf(b).steps.load(std::memory_order_acquire)) >=
           Step(b, stage);
  }
  void Consumed(std::uint64_t b) { Advance(SlotOf(b)); }

  // Either side, to stop every other: no more blocks are given or taken.
  void Stop() { Flag(kStopped); }

 private:
  static constexpr std::uint32_t kEnded = 1u << 31;
  static constexpr std::uint32_t kStopped = 1u << 30;

  struct Slot {
    Block block;
    std::atomic<std::uint32_t> steps = 0;
  };

  static std::uint32_t Steps(std::uint32_t value) {
    return value & ~(kEnded | kStopped);
  }
  Slot& SlotOf(std::uint64_t b) const { return slots_[b % size_]; }
  // The count of slot steps at which block `b` has reached `stage`.
  std::uint32_t Step(std::uint64_t b, std::uint32_t stage) const {
    return static_cast<std::uint32_t>(3 * (b / size_) + stage);
  }

  // Block `b` once it has reached `stage` (1 filled, 2 worked on); nullptr
  // when the blocks end before it or the ring is stopped.
  Block* Ready(std::uint64_t b, std::uint32_t stage) {
    Slot& slot = SlotOf(b);
    const std::uint32_t want = Step(b, stage);
    const auto ready = [&](std::uint32_t v) {
      return Steps(v) == want || (v & kStopped) ||
             ((v & kEnded) && b >= blocks_.load(std::memory_order_relaxed));
    };
    const std::uint32_t v = Await(slot, ready);
    if (Steps(v) != want || (v & kStopped)) return nullptr;
    return &slot.block;
  }

  // Waits until `ready` holds for the slot's counter, and returns it.
  template <class Ready>
  std::uint32_t Await(Slot& slot, Ready ready) const {
    constexpr int kSpins = 256;  // a microsecond or two
    std::uint32_t v = slot.steps.load(std::memory_order_acquire);
    for (int i = 0; spin_ && i < kSpins && !ready(v); ++i) {
      PauseHint();
      v = slot.steps.load(std::memory_order_acquire);
    }
    while (!ready(v)) {
      slot.steps.wait(v, std::memory_order_acquire);
      v = slot.steps.load(std::memory_order_acquire);
    }
    return v;
  }

  static void Advance(Slot& slot) {
    slot.steps.fetch_add(1, std::memory_order_release);
    slot.steps.notify_all();
  }

  // Sets `flag` on every slot, and wakes whoever waits on one. (The count
  // of blocks stored before the end flag is read after it.)
  void Flag(std::uint32_t flag) {
    for (std::size_t i = 0; i < size_; ++i) {
      slots_[i].steps.fetch_or(flag, std::memory_order_seq_cst);
      slots_[i].steps.notify_all();
    }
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
  std::atomic<std::uint64_t> taken_ = 0;   // blocks taken by workers so far
  std::atomic<std::uint64_t> blocks_ = 0;  // all the blocks, once ended
};
