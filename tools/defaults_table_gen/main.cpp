// Build step: turns the description of the built-in defaults table into the
// C++ source of the constant table the firmware links. A description that
// breaks a sort order, a reference or a promised count fails the build.
//
//   defaults_table_gen DESCRIPTION.toml OUTPUT.cpp
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "image/defaults/defaults_description.h"

namespace {

// Returns the whole source text with the array length taken from table.size(), so the declared
// bound and the number of initialisers always agree.
std::string tableSource(const image::Bytes &table, const std::string &description) {
  std::ostringstream out;
  out << "// Made by defaults_table_gen from " << description << ": edit that file, not this one.\n"
      << "#include \"builtin_defaults.h\"\n\n"
      << "alignas(8) constinit CONST UINT8 BUILTIN_DEFAULTS_TABLE[" << table.size() << "] = {";
  for (size_t i = 0; i < table.size(); i++) {
    // A formatted byte such as "0x0A," takes five characters and a terminating null, so eight
    // bytes are enough.
    char byte[8];
    std::snprintf(byte, sizeof(byte), "0x%02X,", table[i]);
    // Starts a new row at i = 0, 16, 32 and so on; the other bytes follow after a single space.
    out << (i % 16 == 0 ? "\n    " : " ") << byte;
  }
  out << "\n};\n";
  return out.str();
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Generate the built-in defaults table from its description"};
  std::string description_path, output_path;
  app.add_option("description", description_path, "the table's description (TOML)")->required();
  app.add_option("output", output_path, "the C++ source to write")->required();
  CLI11_PARSE(app, argc, argv);

  // Only the file name goes into the generated heading, so the output does not change with the
  // directory the build runs from.
  const std::string name = std::filesystem::path(description_path).filename().string();
  try {
    std::ifstream in(description_path);
    if (!in) throw image::ImageError("cannot read " + description_path);
    std::stringstream text;
    text << in.rdbuf();
    image::DefaultsDescription description = image::parseDefaultsDescription(text.str(), description_path);
    image::Bytes table;
    // parseDefaultsDescription is handed the path itself, while buildDefaultsTable sees only the
    // parsed description, so the path is put in front of its errors here.
    try {
      table = image::buildDefaultsTable(description);
    } catch (const image::ImageError &error) {
      throw image::ImageError(description_path + ": " + error.what());
    }
    std::ofstream out(output_path, std::ios::trunc);
    out << tableSource(table, name);
    // Flushing before the test brings out errors that buffering would hide until the destructor,
    // such as a full disk. A failed open is caught here too, because the stream then stays in its
    // failed state.
    if (!out.flush()) throw image::ImageError("cannot write " + output_path);
  } catch (const image::ImageError &error) {
    std::cerr << "defaults_table_gen: " << error.what() << "\n";
    // Removes a partly written or older output, which a build tool could otherwise take for an
    // up-to-date result. A file that does not exist is no error for remove.
    std::filesystem::remove(output_path);
    return 1;
  }
  return 0;
}
