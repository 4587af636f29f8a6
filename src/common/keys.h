// Key reading and the beep.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>

// One byte per key press: the character's code, or 128 + the scan code
// (kept in 8 bits) for a key without a character.
using KeyCode = std::uint8_t;

enum : KeyCode {
  KeyBackspace = 8,
  KeyEnter = 13,
  KeyCtrlY = 25,
  KeyEsc = 27,
  KeyF1 = 187,
  KeyF2 = 188,
  KeyF3 = 189,
  KeyF4 = 190,
  KeyF6 = 192,
  KeyHome = 199,
  KeyUp = 200,
  KeyPgUp = 201,
  KeyLeft = 203,
  KeyRight = 205,
  KeyEnd = 207,
  KeyDown = 208,
  KeyPgDn = 209,
  KeyIns = 210,
  KeyDel = 211,
};

using KeySet = std::bitset<256>;
KeySet MakeKeySet(std::initializer_list<int> keys);

KeyCode GetKey();
KeyCode WaitKeyIn(const KeySet& keys);
// Typing a name's first letters jumps to it, in the panes and in the file
// picker: letters, digits and '_', each typed within kPrefixWindowMs of the
// one before, extend what was typed.
constexpr std::uint64_t kPrefixWindowMs = 1000;
bool IsNameKey(KeyCode k);
struct TypedPrefix {
  std::string Typed;
  std::uint64_t LastMs = 0;
};
// Adds k, typed at nowMs. True when it extends what was typed before (the
// search may then stay where it is), false when it begins a new prefix
// (the search then starts after the current entry, so that the same letter
// again goes on to the next one).
bool ExtendPrefix(TypedPrefix& p, KeyCode k, std::uint64_t nowMs);

// The warning sound: the bell, then a pause of a tenth of a second.
void Beep();
// The bell alone, for keys that only say "nothing to do": a run of them
// (letters pasted that match nothing) must not hold up the keys behind it.
void RingBell();
