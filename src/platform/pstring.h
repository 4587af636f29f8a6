// A string with a fixed maximum length that cuts on assignment, as every
// text field of the librarian's records is: a longer value keeps only its
// first N characters and is never refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

template <std::size_t N>
class FixedStr {
  static_assert(N <= 255, "length-prefixed strings hold at most 255 bytes");

 public:
  FixedStr() = default;
  FixedStr(std::string_view s) { assign(s); }    // NOLINT: cutting conversion is the point
  FixedStr(const char* s) { assign(s); }         // NOLINT
  FixedStr(const std::string& s) { assign(s); }  // NOLINT

  // clang-format off
  FixedStr& operator=(std::string_view s) { assign(s); return *this; }
  FixedStr& operator=(const char* s) { assign(s); return *this; }
  FixedStr& operator=(const std::string& s) { assign(s); return *this; }
  // clang-format on

  void assign(std::string_view s) {
    len_ = static_cast<std::uint8_t>(s.size() < N ? s.size() : N);
    for (std::size_t i = 0; i < len_; ++i) buf_[i] = s[i];
  }

  std::size_t size() const { return len_; }
  std::size_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  static constexpr std::size_t capacity() { return N; }
  const char* data() const { return buf_.data(); }
  char operator[](std::size_t i) const { return buf_[i]; }

  std::string_view view() const { return {buf_.data(), len_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT

  friend bool operator==(const FixedStr& a, std::string_view b) { return a.view() == b; }

 private:
  std::array<char, N == 0 ? 1 : N> buf_{};
  std::uint8_t len_ = 0;
};
