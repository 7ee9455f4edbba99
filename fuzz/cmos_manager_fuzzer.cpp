// libFuzzer harness: the CMOS manager started by its pre-memory hook over a
// fuzzed chip (contents, a good or dead battery), perhaps put into buffered
// mode, with some registers taken out of the no-checksum list so that the
// checksum covers them, then driven by a fuzzed run of Read, Write,
// GetRegisterToken and ComputeChecksum calls with every kind of token and
// register number. A model written from the token and checksum rules (the
// encoding, the bank split, which numbers may be written, the field masks,
// the lists that keep registers out of the checksum, the incremental
// checksum, the defaults image of buffered mode) answers each call beside
// it, and keeps its own copy of the chip's bytes and of the defaults image.
// Any difference in a status, a byte read or a byte stored is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "cmos/cmos_manager.h"
#include "cmos/cmos_tables.h"
#include "core/pei_core_private.h"
#include "platform/cpu_io.h"
#include "platform/platform_data.h"
#include "ppi/cmos_manager.h"

namespace {

constexpr EFI_GUID kManagerGuid = CMOS_MANAGER_PPI_GUID;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

class Model {
 public:
  Model(const CMOS_MANAGER_PPI &manager, const std::array<uint8_t, 256> &chip) : chip_(chip) {
    status_ = manager.Status;
    for (UINT16 i = 1; i < manager.TokenCount; i++) tokens_.push_back(manager.TokenTable[i]);
    for (UINT16 i = 1; i < manager.PersistentCount; i++) persistent_.push_back(manager.PersistentList[i]);
    for (UINT16 i = 1; i < manager.NoChecksumCount; i++) unchecked_.push_back(manager.NoChecksumList[i]);
    for (UINT16 i = 0; i < manager.DefaultsCount; i++) defaults_.push_back(manager.DefaultsImage[i]);
    // Buffered writes never reach the firmware's own constant image.
    image_constant_ = manager.DefaultsImage == gCmosDefaultsImage.Entries;
  }

  const std::array<uint8_t, 256> &chip() const { return chip_; }
  const std::vector<uint16_t> &defaults() const { return defaults_; }
  uint32_t status() const { return status_; }
  const std::vector<uint16_t> &tokens() const { return tokens_; }

  EFI_STATUS read(uint16_t v, uint8_t &data) {
    if (v <= 0x0E) return bank(true, v, data);
    if (v < CMOS_TOKEN_FIRST) {
      if (!(status_ & CMOS_STS_USABLE)) return EFI_DEVICE_ERROR;
      return bank(true, v, data);
    }
    if (!known(v)) return EFI_INVALID_PARAMETER;
    uint8_t old = 0;
    EFI_STATUS status = path(true, CMOS_TOKEN_REGISTER(v), 0, old);
    if (status != EFI_SUCCESS) return status;
    data = static_cast<uint8_t>((old >> CMOS_TOKEN_POSITION(v)) & (0xFF >> (8 - CMOS_TOKEN_WIDTH(v))));
    return EFI_SUCCESS;
  }

  EFI_STATUS write(uint16_t v, uint8_t value) {
    if (v <= 0x0E) return bank(false, v, value);
    if (v < CMOS_TOKEN_FIRST) {
      if (!(status_ & CMOS_STS_USABLE)) return EFI_DEVICE_ERROR;
      if (v >= 0x40 && v <= 0xFF) return EFI_INVALID_PARAMETER;
      return bank(false, v, value);
    }
    if (!known(v)) return EFI_INVALID_PARAMETER;
    if ((value >> CMOS_TOKEN_WIDTH(v)) != 0) return EFI_INVALID_PARAMETER;
    uint8_t shifted = static_cast<uint8_t>(value << CMOS_TOKEN_POSITION(v));
    return path(false, CMOS_TOKEN_REGISTER(v), CMOS_TOKEN_FIELD_MASK(v), shifted);
  }

  uint16_t registerToken(uint16_t reg) const {
    for (uint16_t token : tokens_) {
      if (CMOS_TOKEN_REGISTER(token) == reg) return (token >> 12) == 0x8 ? token : 0;
    }
    return 0;
  }

  uint16_t computeChecksum() {
    uint16_t sum = 0;
    for (uint16_t reg = 0x40; reg <= 0xBF; reg++) {
      if (listed(reg)) continue;
      uint8_t byte = 0;
      (void)path(true, reg, 0, byte);
      sum = static_cast<uint16_t>(sum + byte);
    }
    if (sum != storedChecksum()) {
      setStatus(CMOS_STS_BAD_CHECKSUM);
    } else {
      status_ &= ~CMOS_STS_BAD_CHECKSUM;  // 0x0E is read and written back unchanged
    }
    return sum;
  }

 private:
  bool known(uint16_t token) const {
    for (uint16_t t : tokens_) {
      if (t == token) return true;
    }
    return false;
  }
  bool in(const std::vector<uint16_t> &list, uint16_t reg) const {
    for (uint16_t r : list) {
      if (r == reg) return true;
    }
    return false;
  }
  bool listed(uint16_t reg) const { return in(persistent_, reg) || in(unchecked_, reg); }

  EFI_STATUS bank(bool reading, uint16_t reg, uint8_t &data) {
    if (reg > 0xFF) return EFI_NOT_FOUND;
    if (reading) {
      data = chip_[reg];
    } else {
      chip_[reg] = data;
    }
    return EFI_SUCCESS;
  }

  // The defaults image entry of a managed register that is not persistent.
  uint16_t *defaultsEntry(uint16_t reg) {
    size_t n = 0;
    for (uint16_t r = 0x40; r <= 0xBF; r++) {
      if (in(persistent_, r)) continue;
      n++;
      if (r == reg) return n < defaults_.size() ? &defaults_[n] : nullptr;
    }
    return nullptr;
  }

  // The access path of a token's register, with the incremental checksum.
  EFI_STATUS path(bool reading, uint16_t reg, uint8_t mask, uint8_t &data, bool may_buffer = true) {
    const bool buffered = may_buffer && (status_ & CMOS_STS_BUFFERED) &&
                          !((status_ & CMOS_STS_USABLE) && (status_ & CMOS_STS_KEEP_UNCHECKED) && in(unchecked_, reg));
    uint8_t old = 0;
    uint16_t *entry = nullptr;
    if (buffered && (reg < 0x40 || reg > 0xBF)) return EFI_INVALID_PARAMETER;
    // A persistent register has no entry in the image: it stays on the
    // chip, which it needs usable.
    if (buffered && in(persistent_, reg)) {
      if (!(status_ & CMOS_STS_USABLE)) return EFI_DEVICE_ERROR;
      return path(reading, reg, mask, data, false);
    }
    if (buffered) {
      entry = defaultsEntry(reg);
      if (entry == nullptr) return EFI_NOT_FOUND;  // the image ran out
      old = static_cast<uint8_t>(*entry);
      if (!reading && image_constant_) return EFI_WRITE_PROTECTED;
    } else {
      EFI_STATUS status = bank(true, reg, old);
      if (status != EFI_SUCCESS) return status;
    }
    if (reading) {
      data = old;
      return EFI_SUCCESS;
    }
    const uint8_t now = static_cast<uint8_t>((old & ~mask) | data);
    uint16_t sum = 0;
    if (!(status_ & CMOS_STS_CHECKSUM_LOCK)) {
      if (listed(reg)) {
        status_ &= ~CMOS_STS_CHECKSUM_DELTA;
      } else {
        sum = static_cast<uint16_t>(storedChecksum() + now - old);
        status_ |= CMOS_STS_CHECKSUM_DELTA;
      }
    }
    EFI_STATUS status = EFI_SUCCESS;
    if (buffered) {
      *entry = static_cast<uint16_t>((*entry & 0xFF00) | now);
    } else {
      uint8_t byte = now;
      status = bank(false, reg, byte);
    }
    if (!(status_ & CMOS_STS_CHECKSUM_LOCK) && (status_ & CMOS_STS_CHECKSUM_DELTA)) {
      status_ |= CMOS_STS_CHECKSUM_LOCK;
      writeChecksum(sum);
      status_ &= ~CMOS_STS_CHECKSUM_LOCK;
    }
    return status;
  }

  uint16_t storedChecksum() {
    uint8_t high = 0, low = 0;
    (void)read(CMOS_TOKEN_CHECKSUM_HIGH, high);
    (void)read(CMOS_TOKEN_CHECKSUM_LOW, low);
    return static_cast<uint16_t>(high << 8 | low);
  }
  void writeChecksum(uint16_t sum) {
    const uint32_t before = status_;
    status_ |= CMOS_STS_CHECKSUM_LOCK;
    (void)write(CMOS_TOKEN_CHECKSUM_LOW, static_cast<uint8_t>(sum));
    (void)write(CMOS_TOKEN_CHECKSUM_HIGH, static_cast<uint8_t>(sum >> 8));
    status_ = (status_ & ~CMOS_STS_CHECKSUM_LOCK) | (before & CMOS_STS_CHECKSUM_LOCK);
  }
  void setStatus(uint32_t bits) {
    status_ |= bits;
    if ((status_ & CMOS_STS_USABLE) && (bits & CMOS_STS_BAD_CHECKSUM)) {
      (void)write(CMOS_TOKEN_BAD_CHECKSUM_LATCH, 1);
    }
    if (bits & CMOS_STS_BAD_CHECKSUM) chip_[0x0E] |= 0x40;
  }

  std::array<uint8_t, 256> chip_;
  uint32_t status_;
  std::vector<uint16_t> tokens_, persistent_, unchecked_, defaults_;
  bool image_constant_ = false;
};

// Numbers worth passing: the table's tokens, tokens it lacks, registers of
// every class, numbers no bank covers.
uint16_t pickNumber(FuzzedDataProvider &input, const std::vector<uint16_t> &tokens) {
  uint16_t number = 0;
  switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: number = tokens[input.ConsumeIntegralInRange<size_t>(0, tokens.size() - 1)]; break;
    case 1: number = input.ConsumeIntegralInRange<uint16_t>(0x0E, 0xFF); break;
    case 2:
      number = static_cast<uint16_t>(0x1000 | input.ConsumeIntegralInRange<uint16_t>(0, 0x7FF) |
                                     input.ConsumeIntegralInRange<uint16_t>(0, 8) << 12);
      break;
    case 3: number = input.ConsumeIntegralInRange<uint16_t>(0x100, 0xFFF); break;
    default: number = input.ConsumeIntegral<uint16_t>(); break;
  }
  // The clock and its control registers run on their own.
  return number < 0x0E ? 0x0E : number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  board::Board &board = board::Board::instance();
  board.forgetRecords();
  board.restoreFactoryClock();
  std::array<uint8_t, 256> chip = board.cmos().contents();
  for (size_t at = 0x0E; at < chip.size(); at++) chip[at] = input.ConsumeIntegral<uint8_t>();
  if (input.ConsumeIntegralInRange<int>(0, 7) == 0) chip[0x0D] &= 0x7F;  // a dead battery
  board.cmos().loadContents(chip);

  const EFI_PEI_SERVICES **services = PeiServicesOf(board.prepareBareCore().core);
  require(CpuIoPreMemoryHook(nullptr, services) == EFI_SUCCESS);
  require(PublishPlatformData(nullptr, services) == EFI_SUCCESS);
  (void)CmosManagerPreMemoryHook(nullptr, services);
  void *located = nullptr;
  if ((*services)->LocatePpi(services, &kManagerGuid, 0, nullptr, &located) != EFI_SUCCESS) return 0;
  auto *manager = static_cast<CMOS_MANAGER_PPI *>(located);
  // This build checksums no register: let the input take some out of the
  // no-checksum list (which stays sorted), so that the checksum has bytes.
  static std::vector<UINT16> unchecked;
  if (input.ConsumeBool()) {
    unchecked.assign(1, manager->NoChecksumList[0]);
    for (UINT16 i = 1; i < manager->NoChecksumCount; i++) {
      if (input.ConsumeIntegralInRange<int>(0, 3) != 0) unchecked.push_back(manager->NoChecksumList[i]);
    }
    manager->NoChecksumList = unchecked.data();
    manager->NoChecksumCount = static_cast<UINT16>(unchecked.size());
  }
  if (input.ConsumeBool()) (void)manager->BufferedMode(manager, CMOS_BUFFERED_ENTER);
  Model model(*manager, board.cmos().contents());

  // The clock's own registers change as the clock runs: only the RAM
  // behind them is compared.
  auto same = [&] {
    std::array<uint8_t, 256> now = board.cmos().contents();
    if (std::memcmp(now.data() + 0x0E, model.chip().data() + 0x0E, now.size() - 0x0E) != 0) return false;
    for (size_t i = 0; i < model.defaults().size(); i++) {
      if (manager->DefaultsImage[i] != model.defaults()[i]) return false;
    }
    const uint32_t compared = CMOS_STS_BAD_CHECKSUM | CMOS_STS_CHECKSUM_DELTA | CMOS_STS_CHECKSUM_LOCK;
    return (manager->Status & compared) == (model.status() & compared);
  };
  require(same());
  for (size_t n = input.ConsumeIntegralInRange<size_t>(0, 32); n > 0; n--) {
    const uint16_t number = pickNumber(input, model.tokens());
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        uint8_t got = 0xA5, expected = 0xA5;
        require(manager->Read(manager, number, &got) == model.read(number, expected) && got == expected);
        break;
      }
      case 1: {
        uint8_t value =
            input.ConsumeBool() ? input.ConsumeIntegralInRange<uint8_t>(0, 1) : input.ConsumeIntegral<uint8_t>();
        require(manager->Write(manager, number, value) == model.write(number, value));
        break;
      }
      case 2: require(manager->GetRegisterToken(manager, number) == model.registerToken(number)); break;
      default: {
        UINT16 sum = 0;
        require(manager->ComputeChecksum(manager, &sum) == EFI_SUCCESS && sum == model.computeChecksum());
        break;
      }
    }
    require(same());
  }
  return 0;
}
