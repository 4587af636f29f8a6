// Key reading and the beep.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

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
// The warning sound: the bell, then a pause of a tenth of a second.
void Beep();
// The bell alone, for keys that only say "nothing to do": a run of them
// (letters pasted that match nothing) must not hold up the keys behind it.
void RingBell();
