// Runs a fuzz target's entry point over every file of the given
// directories (its seed corpus, to which inputs that once made it fail are
// added), so that the normal build compiles the targets and keeps each past
// finding as a regression test. A target reports a broken expectation by
// aborting; this program then fails with it. A directory that is named but
// missing fails the run: a replay must not pass on nothing.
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

bool FilesIn(const std::string& directory, std::vector<std::string>& files) {
    DIR* dir = opendir(directory.c_str());
    if (!dir) return false;
    std::vector<std::string> found;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') found.push_back(directory + "/" + entry->d_name);
    closedir(dir);
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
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
        if (!FilesIn(argv[i], files)) {
            std::fprintf(stderr, "cannot read the directory %s\n", argv[i]);
            return 2;
        }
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
