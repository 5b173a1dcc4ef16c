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
//  3. room(n) gives n bytes at the end that are not yet part of the text and
//     are never cleared; only grow() makes written bytes part of it.
//
// Thread rules: one thread.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

namespace kalvo::datatool {

class Output {
 public:
  static constexpr size_t kBlock = 64 * 1024;

  explicit Output(int fd = 1);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void append(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  void append(char c) {
    *room(1) = c;
    ++size_;
  }
  // Writable room for n more bytes at the end of the text; write into it
  // and call grow() with the end of what was written.
  char* room(size_t n) {
    if (capacity_ - size_ < n) reserve(n);
    return data_.get() + size_;
  }
  void grow(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  // Call after a piece: a full block goes out.
  void sent() {
    if (size_ >= kBlock) write();
  }
  // Writes what is left. False, after printing why on standard error, when
  // any write failed.
  bool finish();

 private:
  void reserve(size_t n);
  void write();

  int fd_;
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace kalvo::datatool
