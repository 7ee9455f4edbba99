/* Port and memory access for modules, reached through the services table. */
#ifndef PPI_CPU_IO_H_
#define PPI_CPU_IO_H_

#include "../pei_services.h"

/* Marker installed once the CpuIo slot of the services table is valid. */
#define EFI_PEI_CPU_IO_PPI_INSTALLED_GUID \
  EFI_GUID_INIT(0xE6AF1F7B, 0xFC3F, 0x46DA, 0xA8, 0x28, 0xA3, 0xB4, 0x57, 0xA4, 0x42, 0x82)

/* Codes 0-3: one element of 8/16/32/64 bits; 4-7: FIFO (address fixed);
   8-11: fill (buffer element fixed). */
typedef UINT32 EFI_PEI_CPU_IO_PPI_WIDTH;
/* The low two bits give the element size and the bits above them the mode. For code 6, 6 & 3 = 2
   means 1 << 2 = 4 bytes, and 6 >> 2 = 1 means FIFO. */
#define EfiPeiCpuIoWidthUint8 0u
#define EfiPeiCpuIoWidthUint16 1u
#define EfiPeiCpuIoWidthUint32 2u
#define EfiPeiCpuIoWidthUint64 3u
#define EfiPeiCpuIoWidthFifoUint8 4u
#define EfiPeiCpuIoWidthFifoUint16 5u
#define EfiPeiCpuIoWidthFifoUint32 6u
#define EfiPeiCpuIoWidthFifoUint64 7u
#define EfiPeiCpuIoWidthFillUint8 8u
#define EfiPeiCpuIoWidthFillUint16 9u
#define EfiPeiCpuIoWidthFillUint32 10u
#define EfiPeiCpuIoWidthFillUint64 11u
/* One past the last valid code, so a range check is Width < 12. */
#define EfiPeiCpuIoWidthMaximum 12u

/* Count is in elements, not bytes. Width 2 with Count 3 moves 12 bytes, so Buffer must hold 12; a
   fill width needs just one element there, whatever the Count. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_MEM)(CONST EFI_PEI_SERVICES **PeiServices,
                                                      CONST EFI_PEI_CPU_IO_PPI *This, EFI_PEI_CPU_IO_PPI_WIDTH Width,
                                                      UINT64 Address, UINTN Count, VOID *Buffer);

/* Both directions share one signature, so the member called decides whether Buffer is filled
   (Read) or consumed (Write). */
typedef struct {
  EFI_PEI_CPU_IO_PPI_IO_MEM Read;
  EFI_PEI_CPU_IO_PPI_IO_MEM Write;
} EFI_PEI_CPU_IO_PPI_ACCESS;

/* The single-access forms return the value itself and have no status, so a caller cannot tell a
   failed read from real data. */
typedef UINT8(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ8)(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_CPU_IO_PPI *This,
                                                   UINT64 Address);
typedef UINT16(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ16)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT32(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ32)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT64(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ64)(CONST EFI_PEI_SERVICES **PeiServices,
                                                     CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
/* Data is passed by value here, unlike the Buffer of the counted form, and nothing is returned. */
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE8)(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_CPU_IO_PPI *This,
                                                   UINT64 Address, UINT8 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE16)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT16 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE32)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT32 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE64)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT64 Data);

/* Modules built separately reach these members by offset, so their order and number are part of
   the binary interface. Callers pass the table's own address as This. */
struct _EFI_PEI_CPU_IO_PPI {
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;
  /* Port space: the boot mode module selects a CMOS register with IoWrite8 on 0x70, then reads it
     with IoRead8 on 0x71. */
  EFI_PEI_CPU_IO_PPI_IO_READ8 IoRead8;
  EFI_PEI_CPU_IO_PPI_IO_READ16 IoRead16;
  EFI_PEI_CPU_IO_PPI_IO_READ32 IoRead32;
  EFI_PEI_CPU_IO_PPI_IO_READ64 IoRead64;
  EFI_PEI_CPU_IO_PPI_IO_WRITE8 IoWrite8;
  EFI_PEI_CPU_IO_PPI_IO_WRITE16 IoWrite16;
  EFI_PEI_CPU_IO_PPI_IO_WRITE32 IoWrite32;
  EFI_PEI_CPU_IO_PPI_IO_WRITE64 IoWrite64;
  /* The memory forms reuse the port typedefs, so mixing up an Io and a Mem member compiles without
     a warning. */
  EFI_PEI_CPU_IO_PPI_IO_READ8 MemRead8;
  EFI_PEI_CPU_IO_PPI_IO_READ16 MemRead16;
  EFI_PEI_CPU_IO_PPI_IO_READ32 MemRead32;
  EFI_PEI_CPU_IO_PPI_IO_READ64 MemRead64;
  EFI_PEI_CPU_IO_PPI_IO_WRITE8 MemWrite8;
  EFI_PEI_CPU_IO_PPI_IO_WRITE16 MemWrite16;
  EFI_PEI_CPU_IO_PPI_IO_WRITE32 MemWrite32;
  EFI_PEI_CPU_IO_PPI_IO_WRITE64 MemWrite64;
};
/* Mem and Io hold two pointers each and 16 single-access members follow: 80 bytes with 4-byte
   pointers. Swapped members would still pass. */
EFI_STATIC_ASSERT(sizeof(EFI_PEI_CPU_IO_PPI) == 20 * sizeof(VOID *), "CPU I/O PPI has 20 members");

#endif
