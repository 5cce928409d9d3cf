// Runs a fuzz target's entry point over every file of the given
// directories (its seed corpus and the inputs that once made it fail), so
// that the normal build compiles the targets and keeps each past finding
// as a regression test. A target reports a broken expectation by
// aborting; this program then fails with it.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') files.push_back(directory + "/" + entry->d_name);
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-directory...\n", argv[0]);
        return 2;
    }
    // Paths first: the target's set-up may change the working directory.
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::string> more = FilesIn(argv[i]);
        files.insert(files.end(), more.begin(), more.end());
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs found\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> inputs;
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::printf("%s\n", files[i].c_str());
        std::fflush(stdout);
        // An empty input still gets a valid pointer.
        static const uint8_t kNothing = 0;
        LLVMFuzzerTestOneInput(inputs[i].empty() ? &kNothing : inputs[i].data(), inputs[i].size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
