#include "common/keys.h"

#include "platform/terminal.h"

namespace {

// The WordStar control keys that double as cursor keys.
KeyCode MapControlKey(KeyCode code) {
  switch (code) {
    case 1: return KeyHome;   // Ctrl-A
    case 3: return KeyPgDn;   // Ctrl-C
    case 4: return KeyRight;  // Ctrl-D
    case 5: return KeyUp;     // Ctrl-E
    case 6: return KeyEnd;    // Ctrl-F
    case 7: return KeyDel;    // Ctrl-G
    case 18: return KeyPgUp;  // Ctrl-R
    case 19: return KeyLeft;  // Ctrl-S
    case 24: return KeyDown;  // Ctrl-X
    default: return code;
  }
}

}  // namespace

KeySet MakeKeySet(std::initializer_list<int> keys) {
  KeySet set;
  for (int k : keys) {
    if (k >= 0 && k < 256) set.set(static_cast<std::size_t>(k));
  }
  return set;
}

KeyCode GetKey() {
  KeyCode code = KbdReadByte();
  if (code == 0) {
    // A key without a character: its scan code follows, kept in 8 bits.
    code = static_cast<KeyCode>(128 + KbdReadByte());
  }
  return MapControlKey(code);
}

KeyCode WaitKeyIn(const KeySet& keys) {
  for (;;) {
    KeyCode k = GetKey();
    if (keys.test(k)) return k;
  }
}

bool IsNameKey(KeyCode k) {
  return (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9') || k == '_';
}

bool ExtendPrefix(TypedPrefix& p, KeyCode k, std::uint64_t nowMs) {
  const bool extends = !p.Typed.empty() && nowMs - p.LastMs <= kPrefixWindowMs;
  if (!extends) p.Typed.clear();
  p.Typed += static_cast<char>(k);
  p.LastMs = nowMs;
  return extends;
}

void Beep() {
  SpeakerTone(220);
  ClockDelay(100);
  SpeakerOff();
}

void RingBell() {
  SpeakerTone(220);
  SpeakerOff();
}
