// A fuzz input cut into pieces at a separator byte, for targets that take
// several texts from one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vendrel::fuzz {

class Pieces {
 public:
  Pieces(const uint8_t* data, size_t size, char separator)
      : rest_(reinterpret_cast<const char*>(data), size), separator_(separator),
        done_(size == 0) {}

  // Whether every piece has been taken; an empty input has none.
  bool Done() const { return done_; }

  // The bytes up to the next separator, or all that is left when there is
  // none (the last piece); empty once done.
  std::string Next() {
    if (done_) return std::string();
    const size_t end = rest_.find(separator_);
    std::string piece(rest_.substr(0, end));
    if (end == std::string_view::npos) {
      rest_ = std::string_view();
      done_ = true;
    } else {
      rest_.remove_prefix(end + 1);
    }
    return piece;
  }

  // Everything not taken yet, separators and all.
  std::string Rest() {
    std::string rest(rest_);
    rest_ = std::string_view();
    done_ = true;
    return rest;
  }

 private:
  std::string_view rest_;
  char separator_;
  bool done_;
};

}  // namespace vendrel::fuzz
