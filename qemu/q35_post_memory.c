/* A post-memory sample module for q35 (its depex waits for permanent
   memory): reports the start of post-memory chipset work, as a platform's
   north bridge module would, prints where the core's services and this
   module run, so the boot log shows the core's relocated copy at work, and
   the PCI express window register SEC programmed. */
#include "pei_services.h"
#include "ppi/cpu_io.h"
#include "qemu/q35_platform.h"

/* EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID: a formatted message. */
static CONST EFI_GUID kDebugDataGuid = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

#define CHIPSET_PROGRESS_POST_MEMORY_NORTH_BRIDGE 0x00068003

/* Configuration mechanism 1: 0:0.0 is the host bridge. */
#define PCI_CONFIG_ADDRESS 0xCF8
#define PCI_CONFIG_DATA 0xCFC
#define PCI_HOST_BRIDGE_REGISTER(Register) (0x80000000u | (Register))
#define DEBUG_INFO 0x00000040

/* The debug message record: header, error level, 24 argument items, then
   the format string at byte 120. */
typedef struct {
  EFI_STATUS_CODE_DATA Header;
  UINT32 ErrorLevel;
  UINT32 Arguments[24];
  CHAR8 Format[96];
} DEBUG_MESSAGE;
EFI_STATIC_ASSERT(offsetof(DEBUG_MESSAGE, Arguments) == 24, "arguments at 24");
EFI_STATIC_ASSERT(offsetof(DEBUG_MESSAGE, Format) == 120, "format at 120");

static VOID Print3(CONST EFI_PEI_SERVICES **PeiServices, CONST CHAR8 *Format, UINT32 A, UINT32 B, UINT32 C) {
  DEBUG_MESSAGE Message;
  UINT8 *Bytes = (UINT8 *)&Message;
  for (UINTN Index = 0; Index < sizeof(Message); Index++) Bytes[Index] = 0;
  Message.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  Message.Header.Size = sizeof(Message) - sizeof(EFI_STATUS_CODE_DATA);
  Message.Header.Type = kDebugDataGuid;
  Message.ErrorLevel = DEBUG_INFO;
  Message.Arguments[0] = A;
  Message.Arguments[1] = B;
  Message.Arguments[2] = C;
  for (UINTN Index = 0; Index + 1 < sizeof(Message.Format) && Format[Index] != '\0'; Index++) {
    Message.Format[Index] = Format[Index];
  }
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_DEBUG_CODE, 0, 0, NULL, &Message.Header);
}

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (*PeiServices)
      ->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, CHIPSET_PROGRESS_POST_MEMORY_NORTH_BRIDGE, 0, NULL, NULL);
  Print3(PeiServices, "q35: PEI services at 0x%08x, InstallPpi at 0x%08x, this module at 0x%08x\n",
         (UINT32)(UINTN)*PeiServices, (UINT32)(UINTN)(*PeiServices)->InstallPpi, (UINT32)(UINTN)EntryPoint);
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  CpuIo->IoWrite32(PeiServices, CpuIo, PCI_CONFIG_ADDRESS, PCI_HOST_BRIDGE_REGISTER(Q35_PCIEXBAR_REGISTER));
  UINT32 Low = CpuIo->IoRead32(PeiServices, CpuIo, PCI_CONFIG_DATA);
  CpuIo->IoWrite32(PeiServices, CpuIo, PCI_CONFIG_ADDRESS, PCI_HOST_BRIDGE_REGISTER(Q35_PCIEXBAR_REGISTER + 4));
  UINT32 High = CpuIo->IoRead32(PeiServices, CpuIo, PCI_CONFIG_DATA);
  Print3(PeiServices, "q35: PCI express window register 0x%08x%08x\n", High, Low, 0);
  return EFI_SUCCESS;
}
