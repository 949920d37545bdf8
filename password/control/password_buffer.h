// The password as one operation works on it: read afresh from the box into
// a zeroed 128-byte buffer, and wiped when the operation returns.
#pragma once

#include <cstring>
#include <span>

#include "base/wiped_buffer.h"
#include "password/control/ardo_password.h"

namespace ardo::password {

class PasswordBuffer {
 public:
  explicit PasswordBuffer(const ArdoPassword& owner) {
    owner.GetPassword(bytes_.data(), ArdoPassword::kPasswordBufferSize);
  }
  PasswordBuffer(const PasswordBuffer&) = delete;
  PasswordBuffer& operator=(const PasswordBuffer&) = delete;

  // The bytes before the first zero byte: at most 127.
  std::span<const unsigned char> bytes() const {
    return {reinterpret_cast<const unsigned char*>(bytes_.data()), std::strlen(bytes_.data())};
  }

 private:
  ardo::WipedBuffer<char, ArdoPassword::kPasswordBufferSize> bytes_;
};

}  // namespace ardo::password
