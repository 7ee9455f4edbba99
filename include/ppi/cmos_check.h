/* A platform's own verdict on the CMOS contents, asked by the data store
   before it trusts them. Installed by a platform PEIM, if at all. */
#ifndef PPI_CMOS_CHECK_H_
#define PPI_CMOS_CHECK_H_

#include "../pei_services.h"

#define CMOS_CHECK_PPI_GUID EFI_GUID_INIT(0xE8D37F4E, 0x1F58, 0x4856, 0xAE, 0xA0, 0x7F, 0x21, 0xC8, 0xDB, 0xA0, 0x52)

/* TRUE when the CMOS contents may be used; FALSE makes the data store reload
   CMOS from its defaults. */
typedef BOOLEAN(EFIAPI *CMOS_CHECK_IS_VALID)(CONST EFI_PEI_SERVICES **PeiServices);

typedef struct {
  CMOS_CHECK_IS_VALID IsCmosValid;
} CMOS_CHECK_PPI;

#endif
