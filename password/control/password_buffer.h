// The password as one operation works on it: read afresh from the box into
// a zeroed 128-byte buffer, and wiped when the operation returns.
#pragma once

#include <string.h>  // explicit_bzero

#include <array>
#include <cstring>
#include <span>

#include "password/control/ardo_password.h"

namespace ardo::password {

class PasswordBuffer {
 public:
  explicit PasswordBuffer(const ArdoPassword& owner) {
    owner.GetPassword(bytes_.data(), ArdoPassword::kPasswordBufferSize);
  }
  ~PasswordBuffer() { explicit_bzero(bytes_.data(), bytes_.size()); }
  PasswordBuffer(const PasswordBuffer&) = delete;
  PasswordBuffer& operator=(const PasswordBuffer&) = delete;

  // The bytes before the first zero byte: at most 127.
  std::span<const unsigned char> bytes() const {
    return {reinterpret_cast<const unsigned char*>(bytes_.data()), std::strlen(bytes_.data())};
  }

 private:
  std::array<char, ArdoPassword::kPasswordBufferSize> bytes_{};
};

}  // namespace ardo::password
