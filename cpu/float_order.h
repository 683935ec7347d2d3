// Floats in their numeric order as integers: −∞ … −0 = +0 … +∞, each float
// one step from its neighbours (NaN excluded).
#pragma once

#include <cstdint>
#include <cstring>

inline int64_t orderedKey(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x80000000u) ? -static_cast<int64_t>(bits & 0x7FFFFFFFu) : bits;
}

inline float fromOrderedKey(int64_t key) {
  const uint32_t bits =
      key < 0 ? 0x80000000u | static_cast<uint32_t>(-key) : static_cast<uint32_t>(key);
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

constexpr int64_t kOrderedKeyOfInfinity = 0x7F800000;
