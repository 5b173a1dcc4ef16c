/*
 * Collects a command's output in a growable buffer and hands it to a file descriptor, restarting
 * at the front after each flush; the first error sticks until finish() reports it.
 */
#include "kalvo_data/output.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "kalvo_data/tool.h"

namespace kalvo::datatool {

Output::Output(int fd) : fd_(fd), data_(new char[2 * kBlock]), capacity_(2 * kBlock) {}

void Output::reserve(size_t n) {
  size_t capacity = capacity_ * 2;
  if (capacity - size_ < n) capacity = size_ + n;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

void Output::write() {
  size_t done = 0;
  while (error_ == 0 && done < size_) {
    const ssize_t n = ::write(fd_, data_.get() + done, size_ - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A return of 0 counts as an I/O error, since retrying it could loop forever.
      error_ = n < 0 ? errno : EIO;
    }
  }
  // Emptied after a failure too, so the buffer does not keep growing.
  size_ = 0;
}

bool Output::finish() {
  write();
  if (error_ == 0) return true;
  printError(std::string("the output could not be written: ") + std::strerror(error_) + " (system error " +
             std::to_string(error_) + ")");
  return false;
}

}  // namespace kalvo::datatool
