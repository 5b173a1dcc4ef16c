// Thread facility: start a procedure on a new thread with a requested stack
// size and do not wait for it.
//
// Invariants:
//  1. A requested stack below kMinimumStack is raised to it: C++ library
//     code, the engine's page buffers and Qt calls need far more than the
//     small stacks some callers ask for.
//  2. Every started thread is registered until it is joined, so shut-down
//     can wait for all of them (joinAllThreads). A thread whose procedure has
//     returned is joined at the next startThread, so finished threads do not
//     keep their stacks.
//  3. An exception escaping the procedure (std::bad_alloc above all) is
//     caught at the thread's entry and handed to the unhandled handler.
//
// Thread rules: startThread and joinAllThreads may be called from any thread;
// joinAllThreads must not be called from a started thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kalvo::platform {

inline constexpr size_t kMinimumStack = 1024 * 1024;

// Starts procedure on a new registered thread and returns without waiting
// for it. The stack is max(requestedStack, kMinimumStack), rounded up to
// whole pages. Returns 0, or an errno value when the thread could not be
// created (the procedure is then not run).
[[nodiscard]] int startThread(std::function<void()> procedure, size_t requestedStack);

// Number of started threads whose procedure has not yet returned.
int runningThreadCount();

// Waits until every started thread has ended, threads started meanwhile by
// those threads included.
// Requires: not called from a started thread (it would wait for itself).
void joinAllThreads();

// Called on the failing thread when a procedure lets an exception escape;
// the default handler prints it to standard error and aborts.
void setUnhandledHandler(std::function<void(const std::string& what)> handler);

}  // namespace kalvo::platform
