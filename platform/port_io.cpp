// Port primitives that are the same on every build: the POST code write and
// the 64-bit accesses, which are two dword accesses, low half first.
#include "platform/primitives.h"

extern "C" {

UINT8 PostCodeOut(UINT8 Value) { return PortOut8(0x80, Value); }

UINT64 PortIn64(UINT16 Port) {
  UINT64 Low = PortIn32(Port);
  // The high half's port is computed in 16 bits and wraps at 0xFFFF.
  UINT64 High = PortIn32((UINT16)(Port + 4));
  return Low | (High << 32);
}

VOID PortOut64(UINT16 Port, UINT64 Value) {
  PortOut32(Port, (UINT32)Value);
  PortOut32((UINT16)(Port + 4), (UINT32)(Value >> 32));
}

}  // extern "C"
