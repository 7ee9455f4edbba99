/* A post-memory sample module for q35 (its depex waits for permanent
   memory): reports the start of post-memory chipset work, as a platform's
   north bridge module would, and prints where the core's services and this
   module run, so the boot log shows the core's relocated copy at work. */
#include "pei_services.h"

/* EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID: a formatted message. */
static CONST EFI_GUID kDebugDataGuid = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

#define CHIPSET_PROGRESS_POST_MEMORY_NORTH_BRIDGE 0x00068003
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
  return EFI_SUCCESS;
}
