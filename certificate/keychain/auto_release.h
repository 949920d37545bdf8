// Holders for what the keychain functions obtain from the key store. Each owns
// one object and releases it on every path; asking for the slot's address (to
// receive an out-parameter) releases what the holder held first, so one
// holder can be refilled in a loop.
#pragma once

#include <type_traits>

#include "certificate/keychain/key_store.h"

// A platform reference: key store, certificate, key, item or search.
template <typename T>
class AutoReleaseCF {
  static_assert(std::is_base_of_v<ardo::keychain::KeyStoreObject, T>);

 public:
  AutoReleaseCF() noexcept = default;
  explicit AutoReleaseCF(T* reference) noexcept : reference_(reference) {}
  ~AutoReleaseCF() { Release(); }
  AutoReleaseCF(const AutoReleaseCF&) = delete;
  AutoReleaseCF& operator=(const AutoReleaseCF&) = delete;

  // Releases the reference held, clears the slot and returns its address.
  T** GetRefAddress() noexcept {
    Release();
    return &reference_;
  }
  // Gives the reference up: the caller owns it from now on.
  T* NotRelease() noexcept {
    T* reference = reference_;
    reference_ = nullptr;
    return reference;
  }
  T* Get() const noexcept { return reference_; }
  T* operator->() const noexcept { return reference_; }
  explicit operator bool() const noexcept { return reference_ != nullptr; }

 private:
  void Release() noexcept {
    delete reference_;
    reference_ = nullptr;
  }

  T* reference_ = nullptr;
};

// A cryptographic context (export or signature context).
template <typename T = ardo::keychain::KeyStoreContext>
class AutoReleaseCCHandle {
  static_assert(std::is_base_of_v<ardo::keychain::KeyStoreContext, T>);

 public:
  AutoReleaseCCHandle() noexcept = default;
  ~AutoReleaseCCHandle() { Delete(); }
  AutoReleaseCCHandle(const AutoReleaseCCHandle&) = delete;
  AutoReleaseCCHandle& operator=(const AutoReleaseCCHandle&) = delete;

  // Deletes the context held, clears the slot and returns its address.
  T** GetCCHandleAddress() noexcept {
    Delete();
    return &handle_;
  }
  T* GetCCHandle() const noexcept { return handle_; }

 private:
  void Delete() noexcept {
    delete handle_;
    handle_ = nullptr;
  }

  T* handle_ = nullptr;
};
