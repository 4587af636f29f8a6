// The heap's fault hooks, linked into test programs only.
#pragma once

#include <cstddef>

// 0 means no limit. A request that would take LiveBytes above the limit fails.
void HeapSetLimit(std::size_t bytes);
// The nth request from now (1 = the next one) fails; 0 switches it off.
void HeapFailNth(std::size_t n);
// Clears the limit and the injected failure.
void HeapClearFaults();
