/* The error log's records in the data store and the HOB that holds an
   error reported before the store exists. */
#ifndef ERROR_LOG_ITEMS_H_
#define ERROR_LOG_ITEMS_H_

#include "efi_types.h"

/* Three slots of two one-byte items each, in the platform namespace; a slot
   is free while its first item is missing or reads 0. */
#define ERROR_LOG_SLOT_COUNT 3u
#define ERROR_LOG_SLOT1_KEY 0x04ABu
#define ERROR_LOG_SLOT2_KEY 0x04ADu
#define ERROR_LOG_SLOT3_KEY 0x04AFu
/* Up to three more records one after another, 0 to 6 bytes. */
#define ERROR_LOG_OVERFLOW_KEY 0x84BFu
#define ERROR_LOG_RECORD_SIZE 2u
#define ERROR_LOG_OVERFLOW_SIZE 6u

#define PEI_ERROR_LOG_HOB_GUID EFI_GUID_INIT(0xE9B5AF65, 0xA3CA, 0x4219, 0xA0, 0x16, 0xB0, 0xF7, 0x52, 0xC4, 0xE4, 0x32)

/* The data of a pending-record HOB. */
typedef struct {
  UINT32 ErrorLogCode;
  UINT32 SecondByte; /* its low byte is the record's second byte; 0 */
  UINT8 Reserved[16];
} PEI_ERROR_LOG_HOB;
EFI_STATIC_ASSERT(sizeof(PEI_ERROR_LOG_HOB) == 24, "a pending error record holds 24 bytes");

#endif
