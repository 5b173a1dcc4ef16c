// Standard output of the commands that print much (dump, export-results):
// text is appended to one buffer that goes out in blocks of 64 KiB, so that
// the output is never held whole and never written a field at a time.
//
// Invariants:
//  1. The bytes reach the file descriptor in the order they were appended,
//     each exactly once, as long as no write failed.
//  2. After the first failed write nothing more is written and the failure
//     (its errno) is kept: finish() then reports it, so that a command whose
//     output could not be written (a full disk) never ends as a success.
//
// Thread rules: one thread.
#pragma once

#include <string>

namespace kalvo::datatool {

class Output {
 public:
  static constexpr size_t kBlock = 64 * 1024;

  explicit Output(int fd = 1) : fd_(fd) { buffer_.reserve(2 * kBlock); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // The buffer to append to; call sent() after a piece.
  std::string& text() { return buffer_; }
  void sent() {
    if (buffer_.size() >= kBlock) write();
  }
  // Writes what is left. False, after printing why on standard error, when
  // any write failed.
  bool finish();

 private:
  void write();

  int fd_;
  std::string buffer_;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace kalvo::datatool
