/*
 * Measures the updater's disk footprint in MiB and sets it beside the summed length of the
 * firmware image texts. RunSizeBench takes the binary and its library once by their ELF segments
 * and once as plain files, then the installed package, either from a package's own field or by a
 * trial install. The helpers return -1 on failure, which becomes a message on stderr and a false
 * result while the other rows are still added.
 */
#include "bench/SizeBench.h"

#include <elf.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/ChildProcess.h"
#include "package/Catalogue.h"

namespace {

constexpr double kMib = 1048576.0;

// Bytes of the loadable segments of an ELF file (what is mapped; debug
// information and symbols are not counted).
long long LoadedSize(const std::string& path) {
    // A file that can't be opened fails at the first read below and gives -1 as well.
    std::ifstream in(path, std::ios::binary);
    Elf64_Ehdr header;
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return -1;
    long long total = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr program;
        // Program headers lie in a table at e_phoff, e_phentsize bytes apart: with offset 64 and
        // entry size 56, the third (i = 2) starts at 64 + 112 = 176.
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        if (!in.read(reinterpret_cast<char*>(&program), sizeof program)) return -1;
        // p_filesz counts bytes present in the file, so memory that is merely zero-filled at load
        // is left out.
        if (program.p_type == PT_LOAD) total += static_cast<long long>(program.p_filesz);
    }
    return total;
}

long long FileSize(const std::string& path) {
    struct stat file {};
    return stat(path.c_str(), &file) == 0 ? static_cast<long long>(file.st_size) : -1;
}

// The first whole number a command prints, or -1 when it fails.
long long CommandNumber(const std::string& command) {
    FILE* out = popen(command.c_str(), "r");
    if (!out) return -1;
    long long value = -1;
    if (std::fscanf(out, "%lld", &value) != 1) value = -1;
    return pclose(out) == 0 ? value : -1;
}

// KiB as dpkg counts a package's Installed-Size: `du -sk` of what it installs.
long long InstalledKib(const std::string& debFile) {
    if (!debFile.empty()) return CommandNumber("dpkg-deb -f '" + debFile + "' Installed-Size");
    const std::string root = bench::TempDirectory();
    if (root.empty()) return -1;
    // Under DESTDIR, as the package is staged: a folder set absolute (the
    // udev rule's) lands in the temporary root as well.
    const long long kib =
        CommandNumber("DESTDIR='" + root +
                      "' cmake --install '" MRQ_BENCH_BUILD_DIR "' --strip --prefix /usr >&2 && du -sk '" + root + "'");
    // Runs whether or not the measurement worked, so the temporary root is not left behind.
    bench::RunCommand("rm -rf '" + root + "'");
    return kib;
}

}  // namespace

bool RunSizeBench(BenchTable& table, const std::string& debFile) {
    double images = 0;
    // The sum follows the catalogue, whereas the 21 in the two notes is fixed text to be kept in
    // step with it.
    for (const CatalogueEntry& entry : firmwareCatalogue) images += entry.textLength;
    const std::string updater = MRQ_BENCH_UPDATER;
    const std::string library = MRQ_BENCH_CATALOGUE_LIBRARY;
    bool ok = true;

    const long long programLoaded = LoadedSize(updater), libraryLoaded = LoadedSize(library);
    const long long programFile = FileSize(updater), libraryFile = FileSize(library);
    if (programLoaded >= 0 && libraryLoaded >= 0 && programFile >= 0 && libraryFile >= 0) {
        table.Add({"Size", "updater binary and the catalogue library, loadable segments",
                   (programLoaded + libraryLoaded) / kMib, images / kMib, "MiB", "the 21 S-record images alone"});
        table.Add({"Size", "updater binary and the catalogue library files (RelWithDebInfo, with debug information)",
                   (programFile + libraryFile) / kMib, 0, "MiB", ""});
    } else {
        std::fprintf(stderr, "size: cannot read %s or %s\n", updater.c_str(), library.c_str());
        ok = false;
    }

    const long long installed = InstalledKib(debFile);
    // Zero is treated like a failure too. The figure is in KiB, so dividing by 1024 gives MiB:
    // 5120 becomes 5.
    if (installed > 0) {
        table.Add({"Size",
                   debFile.empty() ? "package installed size (the install rules, stripped, du -sk)"
                                   : "package installed size (Installed-Size of " + debFile + ")",
                   installed / 1024.0, images / kMib, "MiB",
                   "the 21 S-record image texts, which both programs need once"});
    } else {
        std::fprintf(stderr, "size: could not measure the installed package\n");
        ok = false;
    }
    return ok;
}
