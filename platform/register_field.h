// A field of a hardware register, named once for the code that reads it and
// the code that writes it: the bits from Shift up that Mask covers.
#pragma once

#include "efi_types.h"

struct REGISTER_FIELD {
  UINT8 Shift;
  UINT32 Mask;  // as the field's value sees it, before the shift

  // The field's value in a register's value.
  constexpr UINT32 Get(UINT32 Register) const { return (Register >> Shift) & Mask; }
  // A value placed in the field's bits; what does not fit is dropped.
  constexpr UINT32 Place(UINT32 Value) const { return (Value & Mask) << Shift; }
  // The field's bits in the register.
  constexpr UINT32 Bits() const { return Mask << Shift; }
};
