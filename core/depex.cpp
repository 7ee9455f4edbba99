#include "core/depex.h"

#include "core/ppi_database.h"
#include "core/section.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"

namespace {

constexpr UINT32 kStackDepth = 256;

// An operand is a value or a PPI not looked up yet, named by the offset of
// its GUID in the expression: the lookup waits until an operator or END
// needs it. Two bytes an operand keep the stack on the temporary-RAM stack
// small; a GUID further in than an offset can say is looked up at once.
using DEPEX_OPERAND = UINT16;
constexpr DEPEX_OPERAND kFalse = 0;
constexpr DEPEX_OPERAND kTrue = 1;
constexpr UINTN kFirstOffset = 2;
constexpr UINTN kLastOffset = 0xFFFF - kFirstOffset;

struct DEPEX_MACHINE {
  CONST EFI_PEI_SERVICES **PeiServices;
  CONST UINT8 *Expression;
  // The first GUID pushed, and whether another one followed it.
  CONST UINT8 *Guid;
  BOOLEAN SeveralGuids;
};

BOOLEAN Installed(CONST DEPEX_MACHINE &Machine, CONST UINT8 *Guid) {
  EFI_GUID Aligned = ReadUnaligned<EFI_GUID>(Guid);
  return PeiLocatePpi(Machine.PeiServices, &Aligned, 0, nullptr, nullptr) == EFI_SUCCESS;
}

BOOLEAN OperandValue(CONST DEPEX_MACHINE &Machine, DEPEX_OPERAND Operand) {
  if (Operand < kFirstOffset) return Operand == kTrue;
  return Installed(Machine, Machine.Expression + Operand - kFirstOffset);
}

DEPEX_OPERAND Push(DEPEX_MACHINE *Machine, CONST UINT8 *Guid) {
  if (Machine->Guid == nullptr) {
    Machine->Guid = Guid;
  } else if (!Machine->SeveralGuids) {
    Machine->SeveralGuids = CompareMem(Machine->Guid, Guid, sizeof(EFI_GUID)) != 0;
  }
  UINTN Offset = (UINTN)(Guid - Machine->Expression);
  if (Offset > kLastOffset) return Installed(*Machine, Guid) ? kTrue : kFalse;
  return (DEPEX_OPERAND)(Offset + kFirstOffset);
}

BOOLEAN Evaluate(DEPEX_MACHINE *Machine, UINTN Length) {
  DEPEX_OPERAND Stack[kStackDepth];
  UINT32 Depth = 0;
  CONST UINT8 *End = Machine->Expression + Length;
  // An expression that runs out of its section before END is FALSE, like
  // any other malformed one, rather than read on into what follows.
  for (CONST UINT8 *Ip = Machine->Expression; Ip < End;) {
    switch (*Ip++) {
      case EFI_DEP_PUSH:
        if (Depth == kStackDepth || (UINTN)(End - Ip) < sizeof(EFI_GUID)) return FALSE;
        Stack[Depth++] = Push(Machine, Ip);
        Ip += sizeof(EFI_GUID);
        break;
      case EFI_DEP_AND:
        if (Depth < 2) return FALSE;
        if (!OperandValue(*Machine, Stack[--Depth])) Stack[Depth - 1] = kFalse;
        break;
      case EFI_DEP_OR:
        if (Depth < 2) return FALSE;
        if (OperandValue(*Machine, Stack[--Depth])) Stack[Depth - 1] = kTrue;
        break;
      case EFI_DEP_NOT:
        if (Depth == 0) return FALSE;
        Stack[Depth - 1] = OperandValue(*Machine, Stack[Depth - 1]) ? kFalse : kTrue;
        break;
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        if (Depth == kStackDepth) return FALSE;
        Stack[Depth++] = Ip[-1] == EFI_DEP_TRUE ? kTrue : kFalse;
        break;
      case EFI_DEP_END:
        if (Depth != 1) return FALSE;
        return OperandValue(*Machine, Stack[0]);
      default: return FALSE;
    }
  }
  return FALSE;
}

}  // namespace

BOOLEAN PeiEvaluateDepex(CONST EFI_PEI_SERVICES **PeiServices, CONST UINT8 *Expression, UINTN Length,
                         PEI_DEPEX_WAIT *Wait) {
  DEPEX_MACHINE Machine = {PeiServices, Expression, nullptr, FALSE};
  BOOLEAN Result = Evaluate(&Machine, Length);
  // Which way the walk goes never depends on what is installed, so a FALSE
  // can turn TRUE only when a GUID it names appears or disappears.
  if (Wait != nullptr && !Result) {
    if (Machine.Guid == nullptr) {
      *Wait = {PeiDepexWaitsForNothing, 0};
    } else if (Machine.SeveralGuids) {
      *Wait = {PeiDepexWaitsForAny, 0};
    } else {
      EFI_GUID Aligned = ReadUnaligned<EFI_GUID>(Machine.Guid);
      *Wait = {PeiDepexWaitsForKey, PeiPpiGuidKey(&Aligned)};
    }
  }
  return Result;
}

BOOLEAN PeiDepexSatisfied(PEI_CORE_PRIVATE *Private, EFI_PEI_FILE_HANDLE FileHandle, UINT32 PeimIndex,
                          PEI_DEPEX_WAIT *Wait) {
  *Wait = {PeiDepexWaitsForAny, 0};
  if (PeimIndex < Private->AprioriCount) return TRUE;
  VOID *Expression = nullptr;
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);
  BOOLEAN InOwnStream = FALSE;
  if (PeiFindSection(PeiServices, EFI_SECTION_PEI_DEPEX, FileHandle, &Expression, &InOwnStream) != EFI_SUCCESS) {
    return TRUE;
  }
  PEI_DEPEX_WAIT Found = {PeiDepexWaitsForAny, 0};
  BOOLEAN Result = PeiEvaluateDepex(PeiServices, (CONST UINT8 *)Expression, PeiSectionDataSize(Expression), &Found);
  // A depex found behind an encapsulation could give way to another one once
  // a PPI expands an earlier section: it is evaluated again at every visit.
  if (!Result && InOwnStream) *Wait = Found;
  return Result;
}
