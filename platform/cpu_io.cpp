#include "platform/cpu_io.h"

#include "platform/base_lib.h"
#include "platform/primitives.h"

namespace {

// Names a marker PPI whose interface pointer is null: its presence alone says that the CpuIo slot
// is filled.
constexpr EFI_GUID kCpuIoInstalledGuid = EFI_PEI_CPU_IO_PPI_INSTALLED_GUID;

// Memory elements are single volatile accesses of exactly their width.
template <typename T>
T LoadMem(UINT64 Address) {
  // The cast through UINT32 drops the upper half of the address, so 0x100001000 reaches 0x1000.
  // Volatile keeps the compiler from merging, repeating or dropping the access, which matters for
  // device registers.
  return *(volatile T *)(UINTN)(UINT32)Address;
}

template <typename T>
VOID StoreMem(UINT64 Address, T Value) {
  *(volatile T *)(UINTN)(UINT32)Address = Value;
}

// Two 32-bit loads, not one atomic access, so a location that changes in between can give halves
// of different age. The separate statements fix the order, low half first; inside one expression
// it would be unspecified.
UINT64 LoadMem64(UINT64 Address) {
  UINT64 Low = LoadMem<UINT32>(Address);
  UINT64 High = LoadMem<UINT32>(Address + 4);
  // Dwords 0x11223344 at Address and 0x55667788 above it give 0x5566778811223344.
  return Low | (High << 32);
}

// The low half lands first, so a device sees it before the high half at Address + 4.
VOID StoreMem64(UINT64 Address, UINT64 Value) {
  StoreMem<UINT32>(Address, (UINT32)Value);
  StoreMem<UINT32>(Address + 4, (UINT32)(Value >> 32));
}

enum class Space { Memory, Io };
enum class Direction { Read, Write };

// Size is 1, 2, 4 or 8, and 8 is the default case. The buffer side goes through the unaligned
// helpers, so the caller's buffer may sit at any alignment; the device side is accessed at the
// element's own width, except that 8-byte memory elements are split in two.
VOID MoveElement(Space Where, Direction Way, UINT32 Size, UINT64 Address, UINT8 *Buffer) {
  // Port numbers have 16 bits: an address of 0x10080 reaches port 0x80. The value is used for
  // Space::Io alone.
  UINT16 Port = (UINT16)Address;
  if (Way == Direction::Read) {
    switch (Size) {
      case 1: WriteUnaligned<UINT8>(Buffer, Where == Space::Io ? PortIn8(Port) : LoadMem<UINT8>(Address)); break;
      case 2: WriteUnaligned<UINT16>(Buffer, Where == Space::Io ? PortIn16(Port) : LoadMem<UINT16>(Address)); break;
      case 4: WriteUnaligned<UINT32>(Buffer, Where == Space::Io ? PortIn32(Port) : LoadMem<UINT32>(Address)); break;
      default: WriteUnaligned<UINT64>(Buffer, Where == Space::Io ? PortIn64(Port) : LoadMem64(Address)); break;
    }
    return;
  }
  switch (Size) {
    case 1:
      if (Where == Space::Io)
        PortOut8(Port, ReadUnaligned<UINT8>(Buffer));
      else
        StoreMem<UINT8>(Address, ReadUnaligned<UINT8>(Buffer));
      break;
    case 2:
      if (Where == Space::Io)
        PortOut16(Port, ReadUnaligned<UINT16>(Buffer));
      else
        StoreMem<UINT16>(Address, ReadUnaligned<UINT16>(Buffer));
      break;
    case 4:
      if (Where == Space::Io)
        PortOut32(Port, ReadUnaligned<UINT32>(Buffer));
      else
        StoreMem<UINT32>(Address, ReadUnaligned<UINT32>(Buffer));
      break;
    default:
      if (Where == Space::Io)
        PortOut64(Port, ReadUnaligned<UINT64>(Buffer));
      else
        StoreMem64(Address, ReadUnaligned<UINT64>(Buffer));
      break;
  }
}

// Widths 0-3 step both sides, 4-7 (FIFO) keep the address, 8-11 (fill) keep
// the buffer element; 12 and above move nothing. Nothing is checked.
[[nodiscard]] EFI_STATUS BlockTransfer(Space Where, Direction Way, EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address,
                                       UINTN Count, VOID *Buffer) {
  if (Count == 0 || Width >= EfiPeiCpuIoWidthMaximum) return EFI_SUCCESS;
  UINT32 Size = 1u << (Width & 3);
  UINT64 AddressStep = (Width >= EfiPeiCpuIoWidthFifoUint8 && Width <= EfiPeiCpuIoWidthFifoUint64) ? 0 : Size;
  UINTN BufferStep = Width >= EfiPeiCpuIoWidthFillUint8 ? 0 : Size;
  UINT8 *Cursor = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Count; Index++) {
    MoveElement(Where, Way, Size, Address, Cursor);
    Address += AddressStep;
    Cursor += BufferStep;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI MemRead(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *,
                                        EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  return BlockTransfer(Space::Memory, Direction::Read, Width, Address, Count, Buffer);
}
[[nodiscard]] EFI_STATUS EFIAPI MemWrite(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *,
                                         EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  return BlockTransfer(Space::Memory, Direction::Write, Width, Address, Count, Buffer);
}
[[nodiscard]] EFI_STATUS EFIAPI IoRead(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *,
                                       EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  return BlockTransfer(Space::Io, Direction::Read, Width, Address, Count, Buffer);
}
[[nodiscard]] EFI_STATUS EFIAPI IoWrite(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *,
                                        EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  return BlockTransfer(Space::Io, Direction::Write, Width, Address, Count, Buffer);
}

// clang-format off
UINT8 EFIAPI IoRead8(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address) { return PortIn8((UINT16)Address); }
// Single-element entries return the data itself, so they have no status with which to report an
// error.
UINT16 EFIAPI IoRead16(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address) { return PortIn16((UINT16)Address); }
UINT32 EFIAPI IoRead32(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address) { return PortIn32((UINT16)Address); }
UINT64 EFIAPI IoRead64(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address) { return PortIn64((UINT16)Address); }
VOID EFIAPI IoWrite8(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address, UINT8 Data) { PortOut8((UINT16)Address, Data); }
VOID EFIAPI IoWrite16(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address, UINT16 Data) { PortOut16((UINT16)Address, Data); }
VOID EFIAPI IoWrite32(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address, UINT32 Data) { PortOut32((UINT16)Address, Data); }
VOID EFIAPI IoWrite64(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address, UINT64 Data) { PortOut64((UINT16)Address, Data); }
UINT8 EFIAPI MemRead8(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address) { return LoadMem<UINT8>(Address); }
UINT16 EFIAPI MemRead16(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address) { return LoadMem<UINT16>(Address); }
UINT32 EFIAPI MemRead32(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address) { return LoadMem<UINT32>(Address); }
UINT64 EFIAPI MemRead64(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address) { return LoadMem64(Address); }
VOID EFIAPI MemWrite8(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address, UINT8 Data) { StoreMem<UINT8>(Address, Data); }
VOID EFIAPI MemWrite16(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address, UINT16 Data) { StoreMem<UINT16>(Address, Data); }
VOID EFIAPI MemWrite32(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address, UINT32 Data) { StoreMem<UINT32>(Address, Data); }
VOID EFIAPI MemWrite64(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_CPU_IO_PPI *, UINT64 Address, UINT64 Data) { StoreMem64(Address, Data); }
// clang-format on

constinit CONST EFI_PEI_PPI_DESCRIPTOR kCpuIoInstalledDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kCpuIoInstalledGuid,
    nullptr,
};

}  // namespace

// clang-format off
constinit CONST EFI_PEI_CPU_IO_PPI gCpuIoPpi = {
    {MemRead, MemWrite}, {IoRead, IoWrite},
    IoRead8, IoRead16, IoRead32, IoRead64, IoWrite8, IoWrite16, IoWrite32, IoWrite64,
    MemRead8, MemRead16, MemRead32, MemRead64, MemWrite8, MemWrite16, MemWrite32, MemWrite64,
};
// clang-format on

extern "C" EFI_STATUS EFIAPI CpuIoPreMemoryHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  ((EFI_PEI_SERVICES *)*PeiServices)->CpuIo = (EFI_PEI_CPU_IO_PPI *)&gCpuIoPpi;
  // The slot is filled first because installing a PPI can run waiting notify callbacks at once,
  // and those may already use CpuIo.
  return (*PeiServices)->InstallPpi(PeiServices, &kCpuIoInstalledDescriptor);
}

// Points CpuIo at the record of the image that runs after the move to memory;
// the marker PPI is already installed.
extern "C" EFI_STATUS EFIAPI CpuIoPostMemoryHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  ((EFI_PEI_SERVICES *)*PeiServices)->CpuIo = (EFI_PEI_CPU_IO_PPI *)&gCpuIoPpi;
  // The record holds function addresses, so a slot left on the earlier record would keep calling
  // into the image from before the move.
  return EFI_SUCCESS;
}
