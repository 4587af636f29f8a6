// A replaced global operator new for the test program that links it: every
// C++ allocation is counted, and while armed the chosen one fails as on an
// exhausted machine (the throwing forms throw std::bad_alloc, the nothrow
// forms give nullptr). Unarmed, it is the ordinary allocator, so the test
// framework's own allocations are never failed.
#pragma once

#include <cstddef>

// From now on the nth allocation (1 = the next one) fails, and with
// `onwards` every later one too.
void FailNewAt(std::size_t n, bool onwards = false);
// Disarms; the allocations since arming can still be asked for.
void FailNewOff();
// Allocations made since the last FailNewAt.
std::size_t NewCallsSinceArmed();
// Whether an allocation was refused since the last FailNewAt.
bool NewRefused();
