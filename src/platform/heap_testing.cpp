/*
 * Injects heap failures through a gate that each setter installs or removes to match the two
 * shared settings.
 */
#include "platform/heap_testing.h"

#include "platform/heap.h"

namespace {

std::size_t g_limit = 0;
std::size_t g_failAt = 0;  // request number that fails; 0 = none

bool Gate(std::size_t bytes, const HeapAccount& account) {
  if (g_failAt != 0 && account.Requests == g_failAt) {
    g_failAt = 0;
    return false;
  }
  // Subtracting avoids the wraparound that adding a huge request could cause.
  return g_limit == 0 || (account.LiveBytes <= g_limit && bytes <= g_limit - account.LiveBytes);
}

void Arm() { HeapSetGate(g_limit != 0 || g_failAt != 0 ? Gate : nullptr); }

}  // namespace

void HeapSetLimit(std::size_t bytes) {
  g_limit = bytes;
  Arm();
}

void HeapFailNth(std::size_t n) {
  // After 7 requests, n = 3 fails the 10th.
  g_failAt = n == 0 ? 0 : HeapGetAccount().Requests + n;
  Arm();
}

void HeapClearFaults() {
  g_limit = 0;
  g_failAt = 0;
  Arm();
}
