// peisim compress / decompress: encode a file with the image tools'
// encoders, or expand one through the firmware's own decoders.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "image/bytes.h"
#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/mapped_file.h"
#include "tools/peisim/model/firmware_decoder.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

struct CodecArguments {
  std::string algorithm;
  unsigned position_bits = 5;
  std::string input;
  std::string output;
  bool json = false;
};

void report(const CodecArguments &arguments, const std::string &verb, size_t in_size, size_t out_size) {
  // Only the standard encoder has a choice of position bits.
  const bool position_bits = verb == "compress" && arguments.algorithm == "standard";
  if (arguments.json) {
    nlohmann::ordered_json out = jsonEnvelope(verb, arguments.input);
    out["algorithm"] = arguments.algorithm;
    if (position_bits) out["position_bits"] = arguments.position_bits;
    out["input_size"] = in_size;
    out["output"] = arguments.output;
    out["output_size"] = out_size;
    std::cout << out.dump(2) << "\n";
    return;
  }
  TextTable files({{"File"}, {"Role"}, {"Size", TextTable::Align::kRight}});
  files.addRow({arguments.input, "input", sizeText(in_size)});
  files.addRow({arguments.output, "output", sizeText(out_size)});
  std::cout << (verb == "compress" ? "Compressed" : "Decompressed") << " with the " << arguments.algorithm
            << " algorithm" << (position_bits ? " (position bits " + std::to_string(arguments.position_bits) + ")" : "")
            << ":\n"
            << files.render(2);
}

Algorithm algorithmOf(const CodecArguments &arguments) {
  // CLI11 checks the choice; this only maps it.
  return *algorithmByName(arguments.algorithm);
}

void runCompress(const CodecArguments &arguments) {
  image::Bytes input = image::readFile(arguments.input);
  image::Bytes output;
  if (algorithmOf(arguments) == Algorithm::kLzma) {
    output = image::compress::encodeLzma(input);
  } else {
    auto variant = arguments.position_bits == 4 ? image::compress::StandardVariant::kEfi
                                                : image::compress::StandardVariant::kTiano;
    output = image::compress::encodeStandard(input, variant);
  }
  image::writeFile(arguments.output, output);
  report(arguments, "compress", input.size(), output.size());
}

void runDecompress(const CodecArguments &arguments) {
  MappedFile input(arguments.input);
  ExpandedBytes output;
  try {
    output = expandIntoNewBuffer(algorithmOf(arguments), input.view());
  } catch (const image::ImageError &error) {
    throw image::ImageError(arguments.input + ": " + error.what());
  }
  image::writeFile(arguments.output, output.view());
  report(arguments, "decompress", input.view().size(), output.size);
}

CLI::App *addCodecCommand(CLI::App &app, const char *name, const char *description,
                          std::shared_ptr<CodecArguments> arguments) {
  CLI::App *command = app.add_subcommand(name, description);
  command->add_option("--algorithm", arguments->algorithm, "standard (type 1) or lzma (type 2)")
      ->required()
      ->check(CLI::IsMember({"standard", "lzma"}));
  command->add_option("IN", arguments->input, "Input file")->required();
  command->add_option("OUT", arguments->output, "Output file")->required();
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  return command;
}

}  // namespace

CLI::App *addCompressCommand(CLI::App &app) {
  auto compress = std::make_shared<CodecArguments>();
  CLI::App *command = addCodecCommand(app, "compress", "Encode a file with its algorithm's header", compress);
  command
      ->add_option("--position-bits", compress->position_bits,
                   "Standard algorithm: 5 (Tiano variant, the default) or 4 (as the UEFI specification publishes it)")
      ->check(CLI::IsMember({4u, 5u}));
  // Errors (unreadable files) are thrown; main prints them and exits with 1.
  command->callback([compress] { runCompress(*compress); });
  return command;
}

CLI::App *addDecompressCommand(CLI::App &app) {
  auto decompress = std::make_shared<CodecArguments>();
  CLI::App *command = addCodecCommand(
      app, "decompress", "Expand a file that carries its algorithm's header, with the firmware's decoder", decompress);
  command->callback([decompress] { runDecompress(*decompress); });
  return command;
}

}  // namespace peisim
