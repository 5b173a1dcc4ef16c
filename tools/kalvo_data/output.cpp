#include "kalvo_data/output.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "kalvo_data/tool.h"

namespace kalvo::datatool {

void Output::write() {
  size_t done = 0;
  while (error_ == 0 && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error_ = n < 0 ? errno : EIO;
    }
  }
  buffer_.clear();
}

bool Output::finish() {
  write();
  if (error_ == 0) return true;
  printError(std::string("the output could not be written: ") + std::strerror(error_) + " (system error " +
             std::to_string(error_) + ")");
  return false;
}

}  // namespace kalvo::datatool
