// Feeds every file of the directories named on the command line (but their
// notes, *.md) to the fuzz target once, in name order, as libFuzzer would
// replay them: the corpus run of the test builds, which use no fuzzing
// compiler.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::set<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    for (const auto& e : std::filesystem::directory_iterator(argv[i]))
      if (e.is_regular_file() && e.path().extension() != ".md")
        inputs.insert(std::filesystem::absolute(e.path()));
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "corpus_run: no inputs\n");
    return 1;
  }
  for (const auto& p : inputs) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "corpus_run: %s\n", p.filename().c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("corpus_run: %zu inputs\n", inputs.size());
  return 0;
}
