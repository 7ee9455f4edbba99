// libFuzzer harness: any bytes as an NVRAM store copy read the way `peisim
// nvram` reads one: the copy's header and state, the record log, and every
// variable with the data at the end of its update chain. The reader must
// never throw, crash or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/nvram/nvram_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0x40000) return 0;
  std::vector<uint8_t> copy(data, data + size);
  image::NvramCopyView view = image::readNvramCopy(copy);
  image::describeNvramState(view.state);
  image::readNvarVariables(view.log, copy);
  image::readNvarVariables(image::readNvarLog(copy, 0), copy);
  return 0;
}
