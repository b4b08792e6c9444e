#pragma once

// Threads that are joined when they go, and a stop request that ends their
// waits: what std::jthread and std::stop_token give, for C++ libraries that
// do not have them yet.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

class JoiningThread {
 public:
  JoiningThread() = default;
  template <class Function, class... Arguments>
  requires(!std::is_same_v<
           std::remove_cvref_t<Function>,
           JoiningThread>) explicit JoiningThread(Function&& function,
                                                  Arguments&&... arguments)
      : thread_(std::forward<Function>(function),
                std::forward<Arguments>(arguments)...) {}
  JoiningThread(JoiningThread&&) noexcept = default;
  JoiningThread& operator=(JoiningThread&& other) noexcept {
    join();
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~JoiningThread() { join(); }

  bool joinable() const { return thread_.joinable(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Asked once to stop; a thread that waits between its work waits on it.
class StopRequest {
 public:
  void Request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    changed_.notify_all();
  }

  // Waits for `duration`, or less once a stop is requested; true if it is.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> duration) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, duration, [this] { return requested_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
};
