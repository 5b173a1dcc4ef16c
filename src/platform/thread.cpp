// The thread facility over POSIX threads.
//
// Every thread is created joinable and kept in a registry. A thread marks
// itself finished when its procedure returns; finished threads are joined
// (reaped) on the next start, and joinAllThreads joins every one. Joining,
// rather than counting detached threads out, makes joinAllThreads wait until
// each thread is really gone, its thread_local objects destroyed too, so
// shut-down never races a thread that is still tearing down.

#include "platform/thread.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace kalvo::platform {
namespace {

struct Registered {
  pthread_t handle{};
  bool finished = false;  // the procedure has returned; guarded by Registry::mutex
};

struct Registry {
  std::mutex mutex;
  // Threads not yet joined. An entry is shared with its thread, so taking
  // it out of the list never frees what the thread still marks.
  std::vector<std::shared_ptr<Registered>> threads;  // guarded by mutex
  int running = 0;                // guarded by mutex
  std::function<void(const std::string&)> unhandled;  // guarded by mutex
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: threads may outlive statics
  return *instance;
}

struct StartBlock {
  std::function<void()> procedure;
  std::shared_ptr<Registered> self;
};

void defaultUnhandled(const std::string& what) {
  std::fprintf(stderr, "kalvo: unhandled exception in a thread: %s\n", what.c_str());
  std::abort();
}

void reportUnhandled(const std::string& what) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    handler = registry().unhandled;
  }
  try {
    if (handler) {
      handler(what);
    } else {
      defaultUnhandled(what);
    }
  } catch (...) {
    std::abort();  // a handler that throws leaves nothing sound to do
  }
}

// Marks the thread finished on every way out of the entry, unwinding by
// thread cancellation included.
struct FinishGuard {
  std::shared_ptr<Registered> self;
  ~FinishGuard() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    self->finished = true;
    --registry().running;
  }
};

void* threadEntry(void* arg) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  FinishGuard guard{block->self};
  try {
    block->procedure();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must keep unwinding
  } catch (const std::exception& e) {
    reportUnhandled(e.what());
  } catch (...) {
    reportUnhandled("unknown exception");
  }
  block->procedure = nullptr;  // destroy captures while the thread is registered
  return nullptr;
}

// Takes the finished threads out of the registry; the caller joins them.
std::vector<pthread_t> takeFinished(Registry& r) {
  std::vector<pthread_t> done;
  std::erase_if(r.threads, [&](const std::shared_ptr<Registered>& t) {
    if (t->finished) done.push_back(t->handle);
    return t->finished;
  });
  return done;
}

size_t stackSizeFor(size_t requested) {
  size_t size = requested < kMinimumStack ? kMinimumStack : requested;
  const long page = sysconf(_SC_PAGESIZE);
  const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096;
  if (size > SIZE_MAX - unit) return size;  // pthread_attr_setstacksize refuses it
  return (size + unit - 1) / unit * unit;
}

}  // namespace

int startThread(std::function<void()> procedure, size_t requestedStack) {
  Registry& r = registry();
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  // Callers ask for small stacks (25000 bytes) that were sized for another
  // platform; C++ library code, the engine's page buffers and the window
  // layer's calls need far more, so the stack is never below kMinimumStack.
  rc = pthread_attr_setstacksize(&attr, stackSizeFor(requestedStack));
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return rc;
  }
  std::vector<pthread_t> reap;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    reap = takeFinished(r);
    auto self = std::make_shared<Registered>();
    auto block = std::make_unique<StartBlock>(StartBlock{std::move(procedure), self});
    // The new thread needs the mutex only when it finishes, so creating it
    // under the mutex cannot deadlock, and its handle is stored before any
    // reaper can see it finished.
    rc = pthread_create(&self->handle, &attr, threadEntry, block.get());
    if (rc == 0) {
      block.release();  // the thread owns it now
      r.threads.push_back(self);
      ++r.running;
    }
  }
  pthread_attr_destroy(&attr);
  for (pthread_t t : reap) pthread_join(t, nullptr);
  return rc;
}

int runningThreadCount() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().running;
}

void joinAllThreads() {
  Registry& r = registry();
  for (;;) {
    std::vector<pthread_t> all;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      if (r.threads.empty()) return;
      for (const auto& t : r.threads) all.push_back(t->handle);
      r.threads.clear();
    }
    // Threads started meanwhile by these threads are taken on the next round.
    for (pthread_t t : all) pthread_join(t, nullptr);
  }
}

void setUnhandledHandler(std::function<void(const std::string& what)> handler) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().unhandled = std::move(handler);
}

}  // namespace kalvo::platform
