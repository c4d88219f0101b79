// A console stream that keeps only the first and the last bytes written to
// it: the fuzz targets look at how a run began and how it ended, and a run
// on random input may print megabytes of reports.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace fuzzing {

class ConsoleHead : public std::streambuf {
 public:
  explicit ConsoleHead(std::size_t kept) : kept_(kept) {}
  // The first `kept` bytes, and, when more came, a line "..." and the last
  // `kept` bytes: a run's last line is always there.
  std::string text() const { return dropped_ ? text_ + "\n...\n" + tail_ : text_ + tail_; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char byte = traits_type::to_char_type(c);
      xsputn(&byte, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::string_view bytes(s, static_cast<std::size_t>(n));
    const std::size_t to_head = std::min(bytes.size(), kept_ - text_.size());
    text_.append(bytes.substr(0, to_head));
    bytes.remove_prefix(to_head);
    if (!bytes.empty()) {
      tail_.append(bytes);
      if (tail_.size() > 2 * kept_) {
        tail_.erase(0, tail_.size() - kept_);
        dropped_ = true;
      }
    }
    return n;
  }

 private:
  std::size_t kept_;
  std::string text_;
  std::string tail_;
  bool dropped_ = false;  // bytes between the head and the tail were let go
};

}  // namespace fuzzing
