// Writes the seed corpora of the data-store source fuzzers, made by the
// image tools: DVAR copy pairs with records of every type, flag and width,
// and defaults tables, the repository's among them.
//   make_store_seeds DVAR_DIR DEFAULTS_DIR builtin_defaults.toml
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "image/defaults/defaults_description.h"
#include "image/dvar/dvar_log.h"
#include "image/guid.h"

namespace {

using image::Bytes;

// Replaces the file at `path`; its directory must already exist, since fopen creates none. A
// failed open or short write ends the process with status 1, so callers need no checks.
void write(const std::string &path, const Bytes &bytes) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(file);
}

const EFI_GUID kSpace = image::parseGuid("417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");
const EFI_GUID kOther = image::parseGuid("8B698ACF-04EB-43BF-B797-270C58278C27");

// The payloads add up to 314 bytes, 300 of them in one record, which leaves room for headers and a
// torn tail in main's 0x400-byte copies. A record added here has to fit as well.
image::DvarLog everyKindOfRecord() {
  image::DvarLog log;
  log.add({.guid = kSpace, .id = 0x9042, .data = {1}});
  // Shares GUID and id with the next record but differs in type and data, so the order of these
  // two adds matters.
  log.add({.guid = kSpace, .id = 0x1042, .data = {0xF8, 0xFF, 0xFF, 0xFF}, .type = DVAR_RECORD_UPDATING});
  log.add({.guid = kSpace, .id = 0x1042, .data = {0xF4, 0xFF, 0xFF, 0xFF}});
  log.add({.guid = kSpace, .id = 0x500, .data = {0x11}, .type = DVAR_RECORD_DELETED});
  log.add({.guid = kOther, .id = 0xD001, .data = {1}, .flag4 = true});
  log.add({.guid = kOther, .name = u"Name", .data = {2, 3}});
  log.add({.guid = kSpace, .name = u"Ascii", .ascii_name = true, .data = Bytes(300, 7), .attributes = 0x12345678});
  // The id needs all four of its bytes, while the one-byte payload gets a size field far wider
  // than its value requires.
  log.add({.guid = kSpace,
           .id = 0x12345678,
           .data = {4},
           .guid_form = image::DvarGuidForm::kCarry,
           .widths = {.attributes = 4, .guid_number = 2, .id = 4, .data_size = 4}});
  return log;
}

// Two copies of one size, back to back, as the fuzzer splits its input.
Bytes pair(const Bytes &a, const Bytes &b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Both variables take guids[1] and the namespace takes kSpace, which is guids[0]; reordering the
// list would move the variables to another GUID.
Bytes smallTable() {
  image::DefaultsDescription description;
  description.guids = {kSpace, image::parseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9")};
  description.names = {u"A", u"Setup"};
  description.variables.push_back({.name = u"A", .guid = description.guids[1], .size = 2});
  description.variables.push_back({.name = u"Setup",
                                   .guid = description.guids[1],
                                   .size = 16,
                                   .questions = {{.id = 1, .offset = 2, .width = 2, .value = 0x55AA}},
                                   .image = true});
  // Ids 0x79 and 0x179 share their low byte, so they stay distinct only if the high byte is kept.
  description.namespaces.push_back({kSpace, {{0x79, {0x0F}}, {0x179, {0x07}}, {0x8692, Bytes(32, 0x20)}}});
  return image::buildDefaultsTable(description);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_store_seeds DVAR_DIR DEFAULTS_DIR DESCRIPTION\n");
    return 2;
  }
  const std::string dvar = argv[1], defaults = argv[2];
  constexpr uint32_t kSize = 0x400;
  image::DvarLog log = everyKindOfRecord();
  image::DvarLog torn = log;
  // Appended to a copy, so the files built from `log` stay without the torn record.
  torn.appendTorn({.guid = kSpace, .id = 9, .data = {9, 9, 9}}, 6);
  write(dvar + "/active-erased", pair(image::buildDvarCopy(log, {.size = kSize}), image::erasedDvarCopy(kSize)));
  write(dvar + "/retiring-active", pair(image::buildDvarCopy(log, {.state = DVAR_STATE_RETIRING, .size = kSize}),
                                        image::buildDvarCopy(torn, {.size = kSize})));
  write(dvar + "/erased-retiring",
        pair(image::erasedDvarCopy(kSize), image::buildDvarCopy(torn, {.state = DVAR_STATE_RETIRING, .size = kSize})));
  // The used size given is 64 times the 0x400 bytes the copy really has.
  write(dvar + "/used-past-end",
        pair(image::buildDvarCopy(log, {.size = kSize, .used_size = 0x10000}), image::erasedDvarCopy(kSize)));

  std::ifstream in(argv[3]);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing and building finish before write opens the output, so an exception there leaves an
  // earlier file as it was.
  write(defaults + "/builtin", image::buildDefaultsTable(image::parseDefaultsDescription(text.str(), argv[3])));
  write(defaults + "/small", smallTable());
  return 0;
}
