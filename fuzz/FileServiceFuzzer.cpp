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
// Checked after each request: every answer is well formed; a name with a
// directory part, a drive, "." or ".." never opens. After each request
// that changed the tree (inotify reports every change as it is made, so a
// quiet request leaves nothing to read again): the root holds exactly what
// it held before, "outside" and the traps unchanged, and "work" nothing but
// regular files; a refused open created nothing. After each input: no file
// is left open, and "work" holds the traps alone again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/init.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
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

// Set by SIGIO, which inotify raises when it queues a change.
volatile sig_atomic_t g_changeQueued = 0;

void OnChangeQueued(int) { g_changeQueued = 1; }

// Tells which watched directories changed since it was last asked. inotify
// queues each change as the call that makes it returns, so a directory
// whose watch stayed quiet holds what its last look saw, and need not be
// read again after each request. The queue raises SIGIO on this thread
// when it takes a change, which the call that made the change returns
// into: a flag then tells whether there is anything to read, without a
// read for each request.
class ChangeWatch {
public:
    ChangeWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        struct sigaction action {};
        action.sa_handler = OnChangeQueued;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        const f_owner_ex owner{F_OWNER_TID, gettid()};
        if (sigaction(SIGIO, &action, nullptr) != 0 || fcntl(fd_, F_SETOWN_EX, &owner) != 0 ||
            fcntl(fd_, F_SETFL, O_NONBLOCK | O_ASYNC) != 0)
            std::abort();
    }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;
    ~ChangeWatch() { close(fd_); }

    // Changes of the directory's names (its entries made, removed or
    // renamed, or the directory itself removed or moved) set `bit`.
    void AddNames(const fs::path& directory, unsigned bit) { Add(directory, kNames, bit); }
    // Those and every change of what is in it, contents and attributes
    // (reading is no change), set `bit`.
    void AddEverything(const fs::path& directory, unsigned bit) {
        Add(directory, kNames | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE, bit);
    }

    // The bits of the watches that saw a change since the last call (all of
    // them when the queue overflowed); empties the queue.
    unsigned Changes() {
        if (g_changeQueued == 0) return 0;
        g_changeQueued = 0;
        return Drain();
    }

    // After the last Changes(): reads the queue even without a signal. A
    // change found there that raised none would mean that Changes() can
    // miss one.
    void ExpectNoUnsignalled() {
        if (g_changeQueued != 0 || Drain() != 0) std::abort();
    }

private:
    static constexpr uint32_t kNames =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

    void Add(const fs::path& directory, uint32_t mask, unsigned bit) {
        const int wd = inotify_add_watch(fd_, directory.c_str(), mask);
        if (wd < 0) std::abort();
        watches_.push_back({wd, bit});
    }

    unsigned Drain() {
        unsigned changed = 0;
        alignas(inotify_event) char events[4096];
        ssize_t length;
        while ((length = read(fd_, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                changed |= BitOf(event->wd);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (errno != EAGAIN) std::abort();
        return changed;
    }

    unsigned BitOf(int wd) const {
        for (const Watch& w : watches_)
            if (w.wd == wd) return w.bit;
        return ~0u;  // an overflow (wd -1) or a watch that is gone
    }

    struct Watch {
        int wd;
        unsigned bit;
    };
    const int fd_;
    std::vector<Watch> watches_;
};

// A directory kept open for the whole run. Its names are read again by
// rewinding the stream, which shows the directory as it is now, without
// opening it and allocating its buffer for every look (that was most of
// the time an input took).
class Directory {
public:
    explicit Directory(const fs::path& path) : path_(path), stream_(opendir(path.c_str())) {
        if (stream_ == nullptr) std::abort();
        struct stat st{};
        if (fstat(dirfd(stream_), &st) != 0) std::abort();
        inode_ = st.st_ino;
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() { closedir(stream_); }

    // The names in it, "." and ".." left out, sorted; Irregular() then
    // gives those that are not regular files. The path must still name the
    // directory opened.
    const std::vector<std::string>& Names() {
        struct stat st{};
        if (stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_ino != inode_) std::abort();
        previous_.swap(names_);
        names_.clear();
        irregular_.clear();
        rewinddir(stream_);
        while (const dirent* entry = readdir(stream_)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            names_.emplace_back(name);
            if (!IsRegular(*entry)) irregular_.emplace_back(name);
        }
        std::sort(names_.begin(), names_.end());
        return names_;
    }
    // What the last Names() found, and the one before it.
    const std::vector<std::string>& Last() const { return names_; }
    const std::vector<std::string>& Previous() const { return previous_; }
    // Of the last Names(), those that are not regular files.
    const std::vector<std::string>& Irregular() const { return irregular_; }

private:
    bool IsRegular(const dirent& entry) const {
        if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
        struct stat st{};
        return fstatat(dirfd(stream_), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }

    const fs::path path_;
    DIR* const stream_;
    ino_t inode_ = 0;
    std::vector<std::string> names_;
    std::vector<std::string> previous_;
    std::vector<std::string> irregular_;
};

struct Fixture;
// The parts of the tree, as bits of ChangeWatch::Changes.
enum : unsigned { kRootPart = 1, kOutsidePart = 2, kWorkPart = 4, kTrapDirPart = 8, kWholeTree = 15 };

void CheckTree(Fixture& f, unsigned parts);

struct Fixture {
    wxInitializer wx;
    fs::path root;
    fs::path work;
    fs::path outsideFile;
    std::string linkPath;  // the traps' paths, made once
    std::string fifoPath;
    std::unique_ptr<Directory> rootDir;
    std::unique_ptr<Directory> outsideDir;
    std::unique_ptr<Directory> workDir;
    std::unique_ptr<Directory> trapDir;
    ChangeWatch changes;
    std::vector<SettingsDevice*> devices;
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
        linkPath = (work / "link").string();
        fifoPath = (work / "fifo").string();
        rootDir = std::make_unique<Directory>(root);
        outsideDir = std::make_unique<Directory>(root / "outside");
        workDir = std::make_unique<Directory>(work);
        trapDir = std::make_unique<Directory>(work / "dir");
        // The files the service makes in "work" may change as they like;
        // what the checks read may not.
        changes.AddEverything(root, kRootPart);
        changes.AddEverything(root / "outside", kOutsidePart);
        changes.AddEverything(work / "dir", kTrapDirPart);
        changes.AddNames(work, kWorkPart);
        CheckTree(*this, kWholeTree);

        service = std::make_unique<files::FileService>(ownTable, work.string());
        sim::Bus::Instance().Reset();
        for (uint16_t productId : {11, 12})
            if (SettingsDevice* device = fuzz::MakeOfflineDevice(productId)) devices.push_back(device);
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

bool IsTrap(const std::string& name) { return name == "link" || name == "dir" || name == "fifo"; }

// The parts of the tree given: root and "outside" hold what they held, the
// file outside keeps its size, the trap directory stays empty, the link
// and the FIFO stay what they were (they change only with the names of
// "work") and "work" holds nothing else but regular files.
void CheckTree(Fixture& f, unsigned parts) {
    static const std::vector<std::string> kRoot{"outside", "work"};
    static const std::vector<std::string> kOutside{"target"};
    struct stat st{};
    if ((parts & kRootPart) && f.rootDir->Names() != kRoot) std::abort();
    if (parts & kOutsidePart) {
        if (f.outsideDir->Names() != kOutside) std::abort();
        if (stat(f.outsideFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size != sizeof kOutsideContent - 1)
            std::abort();
    }
    if ((parts & kTrapDirPart) && !f.trapDir->Names().empty()) std::abort();
    if (parts & kWorkPart) {
        char target[PATH_MAX];
        const ssize_t n = readlink(f.linkPath.c_str(), target, sizeof target);
        if (n < 0 || f.outsideFile.native().compare(0, std::string::npos, target, static_cast<size_t>(n)) != 0)
            std::abort();
        if (lstat(f.fifoPath.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) std::abort();
        f.workDir->Names();
        for (const std::string& name : f.workDir->Irregular())
            if (!IsTrap(name)) std::abort();
    }
}

// Files the service made in "work", leaving the traps.
void RemoveMadeFiles(Fixture& f) {
    for (const std::string& name : f.workDir->Last())
        if (!IsTrap(name) && unlink((f.work / name).c_str()) != 0) std::abort();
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
    SettingsDevice& device = *f.devices[(data[0] >> 1) % f.devices.size()];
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

        // A refused open must leave "work" as it was: if its names changed,
        // the look after this request differs from the one before it.
        const bool opening = !request.empty() && request[0] == files::kOpen;
        const size_t openBefore = direct ? 0 : table.OpenCount();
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
        const unsigned changed = f.changes.Changes();
        if (changed == 0) continue;  // the tree is as the last check saw it
        CheckTree(f, changed);
        if (opened == 0 && opening && (changed & kWorkPart) && f.workDir->Last() != f.workDir->Previous())
            std::abort();
    }

    // The next input starts from the tree as it was made, with no file open.
    f.ownTable.CloseAll();
    files::FileTable::Process().CloseAll();
    if (f.ownTable.OpenCount() != 0 || files::FileTable::Process().OpenCount() != 0) std::abort();
    CheckTree(f, f.changes.Changes());  // a close writes what was buffered
    // "work" as the last check saw it, since nothing changed its names after.
    static const std::vector<std::string> kTraps{"dir", "fifo", "link"};
    if (f.workDir->Last() != kTraps) {
        RemoveMadeFiles(f);
        CheckTree(f, f.changes.Changes());
        if (f.workDir->Last() != kTraps) std::abort();
    }
    f.changes.ExpectNoUnsignalled();
    return 0;
}
