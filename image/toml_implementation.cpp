// toml++ compiled into the programs from its headers rather than loaded from
// its shared library: a program that starts often (peisim decompress) is
// spared the dynamic linker's work for one more C++ library.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
