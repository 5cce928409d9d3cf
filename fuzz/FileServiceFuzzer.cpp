// The host file service of the fifth-generation devices (record 79) in a
// temporary directory, asserting that nothing is created, changed or
// followed outside it.
//
// Layout, made once: a root directory holding the service's directory
// "work" and a directory "outside" with a file the service must never
// touch; "work" holds a symbolic link to that file, a FIFO and a
// subdirectory as traps. The program's working directory is "work".
//
// Input: byte 0 picks the way in (bit 0 clear: HandleRecord of a
// fifth-generation device object from the factory, whose answers go
// nowhere; set: the service itself, whose answers are checked), then
// requests, each a length byte and that many payload bytes (after the
// record id). A write or close naming handle 1..16 is given the handle of
// the 1st..16th successful open of this input, so that the fuzzer reaches
// open files.
//
// Checked after each input: the root holds exactly what it held before,
// "outside" and the traps unchanged, and "work" nothing but regular files;
// a name with a directory part, a drive, "." or ".." never opens; a
// refused open creates nothing; every answer is well formed.
#include <sys/stat.h>
#include <unistd.h>

#include <wx/init.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/FileService.h"
#include "fuzz/OfflineDevice.h"
#include "sim/SimBus.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kFileServiceRecord = 79;
const char kOutsideContent[] = "must stay as it is\n";

struct Fixture {
    wxInitializer wx;
    fs::path root;
    fs::path work;
    fs::path outsideFile;
    std::vector<mrq_device*> devices;
    files::FileTable ownTable;
    std::unique_ptr<files::FileService> service;
    uint32_t processCounter = 0;  // last handle the process table handed out

    Fixture() {
        char directory[] = "/tmp/mrq-fuzz-files-XXXXXX";
        if (mkdtemp(directory) == nullptr) std::abort();
        root = directory;
        work = root / "work";
        fs::create_directory(work);
        fs::create_directory(root / "outside");
        outsideFile = root / "outside" / "target";
        std::FILE* f = std::fopen(outsideFile.c_str(), "w");
        if (f == nullptr) std::abort();
        std::fputs(kOutsideContent, f);
        std::fclose(f);
        fs::create_symlink(outsideFile, work / "link");
        fs::create_directory(work / "dir");
        if (mkfifo((work / "fifo").c_str(), 0600) != 0) std::abort();
        if (chdir(work.c_str()) != 0) std::abort();
        std::atexit([] { fs::remove_all(Get().root); });

        service = std::make_unique<files::FileService>(ownTable, work.string());
        sim::Bus::Instance().Reset();
        for (uint16_t productId : {11, 12})
            if (mrq_device* device = fuzz::MakeOfflineDevice(productId)) devices.push_back(device);
        if (devices.empty()) std::abort();
        // Where the shared table's handle counter stands.
        std::FILE* probe = std::tmpfile();
        processCounter = files::FileTable::Process().Add(probe, "probe");
        if (processCounter == 0) std::abort();
        files::FileTable::Process().Close(processCounter);
    }

    static Fixture& Get() {
        static Fixture* fixture = new Fixture;
        return *fixture;
    }
};

bool IsOutsideName(const uint8_t* name, size_t length) {
    const std::string text(reinterpret_cast<const char*>(name), length);
    return text.empty() || text == "." || text == ".." || text.find_first_of("/\\:") != std::string::npos;
}

uint32_t LoadBigEndian(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void StoreBigEndian(uint32_t value, uint8_t* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

std::set<std::string> Entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

void CheckTree(const Fixture& f) {
    if (Entries(f.root) != std::set<std::string>{"outside", "work"}) std::abort();
    if (Entries(f.root / "outside") != std::set<std::string>{"target"}) std::abort();
    if (fs::file_size(f.outsideFile) != sizeof kOutsideContent - 1) std::abort();
    if (!fs::is_symlink(f.work / "link") || fs::read_symlink(f.work / "link") != f.outsideFile) std::abort();
    if (!fs::is_directory(f.work / "dir") || !fs::is_empty(f.work / "dir")) std::abort();
    if (!fs::is_fifo(f.work / "fifo")) std::abort();
    for (const auto& entry : fs::directory_iterator(f.work)) {
        const std::string name = entry.path().filename().string();
        if (name == "link" || name == "dir" || name == "fifo") continue;
        if (!fs::is_regular_file(entry.symlink_status())) std::abort();
    }
}

// Files the service made in "work", leaving the traps.
void RemoveMadeFiles(const Fixture& f) {
    for (const auto& entry : fs::directory_iterator(f.work)) {
        const std::string name = entry.path().filename().string();
        if (name != "link" && name != "dir" && name != "fifo") fs::remove(entry.path());
    }
}

void CheckAnswer(const uint8_t* answer, size_t length, const std::vector<uint8_t>& request, uint32_t& openedHandle) {
    if (length != files::kAnswerLength || answer[0] != files::kAnswerCode || answer[1] != request[0]) std::abort();
    const uint32_t result = LoadBigEndian(answer + 6);
    switch (request[0]) {
    case files::kOpen: {
        openedHandle = LoadBigEndian(answer + 2);
        if (result != 0) std::abort();
        const size_t nameLength = request[1];
        if (openedHandle != 0 && IsOutsideName(request.data() + 2, nameLength)) std::abort();
        break;
    }
    case files::kWrite:
        if (std::memcmp(answer + 2, request.data() + 1, 4) != 0 || result > request[5]) std::abort();
        break;
    case files::kClose:
        if (std::memcmp(answer + 2, request.data() + 1, 4) != 0) std::abort();
        if (result != 0 && result != files::kCloseFailed) std::abort();
        break;
    default:
        std::abort();  // other sub-codes are not answered
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fixture::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Fixture& f = Fixture::Get();
    const bool direct = (data[0] & 1) != 0;
    mrq_device& device = *f.devices[(data[0] >> 1) % f.devices.size()];
    files::FileTable& table = direct ? f.ownTable : files::FileTable::Process();
    std::vector<uint32_t> handles;

    size_t at = 1;
    while (at < size) {
        const size_t declared = data[at++];
        const size_t length = std::min(declared, size - at);
        std::vector<uint8_t> request(data + at, data + at + length);
        at += length;

        // Handles 1..16 stand for this input's opens.
        if (request.size() >= 5 && (request[0] == files::kWrite || request[0] == files::kClose) && !handles.empty()) {
            const uint32_t h = LoadBigEndian(request.data() + 1);
            if (h >= 1 && h <= 16) StoreBigEndian(handles[(h - 1) % handles.size()], request.data() + 1);
        }

        const std::set<std::string> before = Entries(f.work);
        const size_t openBefore = table.OpenCount();
        uint32_t opened = 0;
        bool answered = false;
        if (direct) {
            f.service->HandleRequest(request.data(), request.size(), [&](const uint8_t* answer, size_t n) {
                if (answered) std::abort();  // one answer per request
                answered = true;
                CheckAnswer(answer, n, request, opened);
            });
        } else {
            // As the device sends it: record 79, then the request, in a
            // buffer of exactly its size.
            uint8_t* record = new uint8_t[request.size() + 1];
            record[0] = kFileServiceRecord;
            if (!request.empty()) std::memcpy(record + 1, request.data(), request.size());
            device.HandleRecord(record, static_cast<int>(request.size() + 1));
            delete[] record;
            if (table.OpenCount() == openBefore + 1) opened = ++f.processCounter;
        }
        if (opened != 0) handles.push_back(opened);
        if (table.OpenCount() > files::kSlots) std::abort();
        // A refused open creates nothing.
        if (opened == 0 && !request.empty() && request[0] == files::kOpen && Entries(f.work) != before) std::abort();
        CheckTree(f);
    }

    f.ownTable.CloseAll();
    files::FileTable::Process().CloseAll();
    RemoveMadeFiles(f);
    return 0;
}
