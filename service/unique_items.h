// Issuing an item whose value is drawn at random and must not be one the
// store already holds (salts, sessions, enrolment codes, confirmation
// nonces): drawn again on a clash, a few times at most.
#pragma once

#include <utility>

#include "service/store.h"

namespace ardo::service {

inline constexpr int kUniqueItemDraws = 8;

// `draw()` gives a pair: what the caller gets back, and the item to add.
// The first of those whose item the store takes; StoreError when none is
// taken in kUniqueItemDraws draws (the generator or the store is broken).
template <typename Draw>
auto IssueUniqueItem(Store& store, Draw draw) {
  for (int attempt = 0; attempt < kUniqueItemDraws; ++attempt) {
    auto [issued, item] = draw();
    if (store.AddItem(item)) return std::move(issued);
  }
  throw StoreError("no unique value in " + std::to_string(kUniqueItemDraws) + " draws");
}

}  // namespace ardo::service
