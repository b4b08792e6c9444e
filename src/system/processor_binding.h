#pragma once

#include <cstdint>

// Keeps the calling thread on one processor of those this process may use,
// for as long as the binding lives; then it may run on all of them again.
//
// A thread pool that has a thread for every processor binds each thread to
// a processor of its own: the system's scheduler otherwise tends to keep
// two of them together on a free processor and leave a processor that
// another program keeps busy to that program, where a thread bound to it
// would have had its share.
class ProcessorBinding {
 public:
  // Binds the calling thread to the `index`-th (from 0) of the processors
  // this process may use, where the system lets a thread be bound and
  // there are more than `index` of them; leaves it as it is otherwise.
  explicit ProcessorBinding(int index);
  ~ProcessorBinding();
  ProcessorBinding(const ProcessorBinding&) = delete;
  ProcessorBinding& operator=(const ProcessorBinding&) = delete;

  bool bound() const { return bound_; }

  // The processors a thread can be bound to: those this process may use,
  // or 0 where the system binds no thread.
  static int Processors();

 private:
  bool bound_ = false;
  // The processors the thread could run on before, in the system's own
  // form (a set of up to 1024 processors); unused where nothing is bound.
  [[maybe_unused]] alignas(8) unsigned char before_[128];
};
