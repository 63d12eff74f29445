// The one place fifoport makes a thread: a port to another system swaps
// this file. The thread is joined by its owner (stop, delete, the module's
// exit function), never by a static destructor; the destructor only joins
// what its owner forgot, as the last resort.
#pragma once

#include <thread>
#include <utility>

namespace fifo {

class Worker {
 public:
  Worker() = default;
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;
  ~Worker() { join(); }

  // Runs `body` on a new thread; false when the system gives none.
  template <class Body>
  bool start(Body body) {
    try {
      thread_ = std::thread(std::move(body));
    } catch (const std::system_error &) {
      return false;
    }
    return true;
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace fifo
