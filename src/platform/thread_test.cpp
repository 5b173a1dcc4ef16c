/*
 * Checks that threads start without being waited for, get a large enough stack, are counted and
 * joined, and pass escaping exceptions to a handler. Most procedures work on the test's local
 * variables by reference, so a test calls joinAllThreads before those go out of scope. The thread
 * registry and the handler are shared by the whole process, and the fixture resets both after each
 * test.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo::platform {
namespace {

// A gate the test opens once it has seen startThread return.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // The flag is tested under the mutex, so a thread that arrives after open passes at once instead
  // of missing the notification.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Gives 0 when the attributes cannot be read, which then fails the caller's lower bound.
size_t currentStackSize() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

class ThreadTest : public ::testing::Test {
 protected:
  // Joining first leaves no thread that could still call the handler. Null brings back the default
  // one, since a test's handler may refer to locals that are gone.
  void TearDown() override {
    joinAllThreads();
    setUnhandledHandler(nullptr);
  }
};

TEST_F(ThreadTest, StartsWithoutWaitingAndRaisesSmallStacks) {
  struct Case {
    const char* name;
    size_t requested;
    size_t atLeast;
  };
  // The bounds are minimums because sizes are rounded up to whole pages: 8 * kMinimumStack + 1 is
  // 8388609, which becomes 8392704 with pages of 4096 bytes.
  const Case cases[] = {
      {"the frame's request", 25000, kMinimumStack},
      {"zero", 0, kMinimumStack},
      {"above the floor", 8 * kMinimumStack + 1, 8 * kMinimumStack + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    std::atomic<size_t> stack{0};
    // The procedure cannot end before the test opens the gate, so
    // startThread returning proves it did not wait.
    ASSERT_EQ(startThread(
                  [&] {
                    gate.wait();
                    stack = currentStackSize();
                  },
                  c.requested),
              0);
    EXPECT_GE(runningThreadCount(), 1);
    gate.open();
    joinAllThreads();
    EXPECT_GE(stack.load(), c.atLeast);
    EXPECT_EQ(runningThreadCount(), 0);
  }
}

TEST_F(ThreadTest, TwoThreadsRunAtOnceAndJoinWaitsForBoth) {
  Gate gate;
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(startThread(
                  [&] {
                    {
                      // Both must be inside at once: each waits for the other.
                      std::unique_lock<std::mutex> lock(mutex);
                      ++arrived;
                      cv.notify_all();
                      cv.wait(lock, [&] { return arrived == 2; });
                    }
                    // Both threads are held here after meeting, so the test can expect a count of
                    // exactly 2 with none finished.
                    gate.wait();
                    ++finished;
                  },
                  25000),
              0);
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return arrived == 2; });
  }
  EXPECT_EQ(runningThreadCount(), 2);
  EXPECT_EQ(finished.load(), 0);
  gate.open();
  joinAllThreads();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(runningThreadCount(), 0);
}

TEST_F(ThreadTest, JoinWaitsForThreadsStartedByThreads) {
  std::atomic<int> finished{0};
  ASSERT_EQ(startThread(
                [&] {
                  // The inner threads are registered before the outer one ends, so joinAllThreads
                  // finds them on a later round. One outer and three inner increments make 4.
                  for (int i = 0; i < 3; ++i) {
                    (void)startThread([&] { ++finished; }, 25000);
                  }
                  ++finished;
                },
                25000),
            0);
  joinAllThreads();
  EXPECT_EQ(finished.load(), 4);
}

TEST_F(ThreadTest, ManyShortThreadsAllRunAndAreJoined) {
  std::atomic<int> finished{0};
  // Each start also joins threads that have already finished, so reaping by startThread is
  // exercised along with the final join.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(startThread([&] { ++finished; }, 25000), 0);
  joinAllThreads();
  EXPECT_EQ(finished.load(), 200);
}

TEST_F(ThreadTest, EscapingExceptionGoesToTheHandler) {
  struct Case {
    const char* name;
    std::function<void()> procedure;
    std::string what;
  };
  const Case cases[] = {
      {"runtime_error", [] { throw std::runtime_error("broken"); }, "broken"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {"not an exception", [] { throw 42; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::string> seen;
    // The handler runs on the failing thread, hence the lock. It refers to locals of this pass,
    // and the join below ends the only thread that could call it.
    setUnhandledHandler([&](const std::string& what) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(what);
    });
    ASSERT_EQ(startThread(c.procedure, 25000), 0);
    joinAllThreads();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.what);
    EXPECT_EQ(runningThreadCount(), 0);
  }
}

TEST_F(ThreadTest, DefaultHandlerEndsTheProcess) {
  // This style runs the test binary anew for the child instead of only forking a process that has
  // already used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's standard error, where the default handler prints
  // the exception text. The join keeps the child from leaving the block before the thread aborts.
  EXPECT_DEATH(
      {
        (void)startThread([] { throw std::runtime_error("no handler"); }, 25000);
        joinAllThreads();
      },
      "no handler");
}

}  // namespace
}  // namespace kalvo::platform
