// A console stream that keeps only the first bytes written to it: the merge
// target looks at how a run began, and a run on random input may print
// megabytes of reports.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace fuzzing {

class ConsoleHead : public std::streambuf {
 public:
  explicit ConsoleHead(std::size_t kept) : kept_(kept) {}
  const std::string& text() const { return text_; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()) && text_.size() < kept_)
      text_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (text_.size() < kept_) text_.append(s, std::min(static_cast<std::size_t>(n), kept_ - text_.size()));
    return n;
  }

 private:
  std::size_t kept_;
  std::string text_;
};

}  // namespace fuzzing
