// The saved copy may be the only place a device's settings survive a failed
// flash: it is written to a temporary file that is flushed and renamed into
// place, never in place, never through a symbolic link, and a write cut off
// at any step leaves the previous copy or the new one, whole. The file calls
// are seen through the wrappers of FileCallLog.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/WorkflowFakes.h"
#include "tests/update/FileCallLog.h"
#include "update/SettingsCopy.h"

namespace {

using workflow_test::TemporaryFolder;

constexpr const char* kSerial = "00004711";
constexpr const char* kOlder = "2026-12-15T10:00:00.000Z";
constexpr const char* kNewer = "2026-12-15T11:00:00.000Z";

SettingsCopy Copy(const std::string& created, bool writtenBack = false) {
    SettingsCopy copy = workflow_test::SampleCopy(kSerial, created);
    copy.writtenBack = writtenBack;
    return copy;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A folder holding one pending copy, and the write that follows it: a newer
// copy of the same device saved, or the copy rewritten to mark it written
// back. `before` and `after` are the copy FindPending offers ("" for none)
// before and after the write.
struct Write {
    const char* name;
    std::function<bool(const SettingsCopyStore&, const std::string& pending, std::string& path, std::string& error)>
        run;
    SettingsCopy written;
    std::string after;
};

const Write kWrites[] = {
    {"save a newer copy",
     [](const SettingsCopyStore& store, const std::string&, std::string& path, std::string& error) {
         return store.Save(Copy(kNewer), path, error);
     },
     Copy(kNewer), kNewer},
    {"rewrite the copy as written back",
     [](const SettingsCopyStore& store, const std::string& pending, std::string& path, std::string& error) {
         path = pending;
         return store.Rewrite(pending, Copy(kOlder, true), error);
     },
     Copy(kOlder, true), ""},
};

struct PendingFolder {
    TemporaryFolder folder;
    SettingsCopyStore store{folder.Path()};
    std::string pending;
    PendingFolder() {
        std::string error;
        EXPECT_TRUE(store.Save(Copy(kOlder), pending, error)) << error;
    }
    // The created time of the copy FindPending offers, "" for none;
    // "damaged" when it reports a damaged copy.
    std::string Offered() const {
        std::string path, error;
        SettingsCopy copy;
        switch (store.FindPending(9, kSerial, path, copy, error)) {
            case SettingsCopyStore::Lookup::Found:
                return copy.created;
            case SettingsCopyStore::Lookup::Damaged:
                return "damaged: " + error;
            default:
                return "";
        }
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const std::string& name : folder.Files())
            if (!EndsWith(name, ".txt")) names.push_back(name);
        return names;
    }
    // Every copy in the folder is one of the two written, whole; anything
    // else is a temporary that no reader takes for a copy.
    void ExpectOnlyWholeCopies(const Write& write) const {
        const std::string texts[] = {FormatSettingsCopy(Copy(kOlder)), FormatSettingsCopy(write.written)};
        for (const std::string& name : folder.Files()) {
            SCOPED_TRACE(name);
            if (EndsWith(name, ".txt")) {
                const std::string text = Contents(folder.Path() + "/" + name);
                EXPECT_TRUE(text == texts[0] || text == texts[1]) << text;
            } else {
                EXPECT_TRUE(EndsWith(name, ".txt.partial"));
            }
        }
        const std::string offered = Offered();
        EXPECT_TRUE(offered == kOlder || offered == write.after) << offered;
    }
};

size_t Find(const std::vector<FileCall>& calls, size_t from, const std::function<bool(const FileCall&)>& match) {
    for (size_t i = from; i < calls.size(); ++i)
        if (match(calls[i])) return i;
    return std::string::npos;
}

bool Writable(const FileCall& call) {
    return call.kind == FileCall::Open &&
           ((call.flags & O_ACCMODE) != O_RDONLY || (call.flags & (O_CREAT | O_TRUNC)) != 0);
}

TEST(SettingsCopyDurability, WritesAFlushedTemporaryAndRenamesItIntoPlace) {
    for (const Write& write : kWrites) {
        SCOPED_TRACE(write.name);
        PendingFolder state;
        std::string path, error;
        std::vector<FileCall> calls;
        {
            FileCallLog log;
            ASSERT_TRUE(write.run(state.store, state.pending, path, error)) << error;
            calls = log.Calls();
        }
        EXPECT_EQ(Contents(path), FormatSettingsCopy(write.written));

        // The copy's own name is never opened to be written.
        EXPECT_EQ(Find(calls, 0, [&](const FileCall& c) { return Writable(c) && c.path == path; }), std::string::npos);
        const size_t created = Find(calls, 0, [](const FileCall& c) { return Writable(c) && c.done; });
        ASSERT_NE(created, std::string::npos);
        const std::string temporary = calls[created].path;
        EXPECT_EQ(temporary.rfind(state.folder.Path() + "/", 0), 0u) << temporary;
        EXPECT_EQ(calls[created].flags & (O_CREAT | O_EXCL | O_NOFOLLOW), O_CREAT | O_EXCL | O_NOFOLLOW);

        // Written, flushed, then renamed over the copy's name; nothing is
        // written after the flush.
        const auto on = [&](FileCall::Kind kind, const std::string& p) {
            return [kind, p](const FileCall& c) { return c.kind == kind && c.path == p && c.done; };
        };
        const size_t written = Find(calls, created, on(FileCall::Write, temporary));
        const size_t flushed = Find(calls, created, on(FileCall::Fsync, temporary));
        const size_t renamed = Find(calls, created, [&](const FileCall& c) {
            return c.kind == FileCall::Rename && c.path == temporary && c.to == path && c.done;
        });
        ASSERT_NE(written, std::string::npos);
        ASSERT_NE(flushed, std::string::npos);
        ASSERT_NE(renamed, std::string::npos);
        EXPECT_LT(written, flushed);
        EXPECT_LT(flushed, renamed);
        EXPECT_EQ(Find(calls, flushed, on(FileCall::Write, temporary)), std::string::npos);

        // The rename reaches the disk with the folder, flushed after it.
        const size_t folderOpened = Find(calls, renamed, [&](const FileCall& c) {
            return c.kind == FileCall::Open && c.path == state.folder.Path() && (c.flags & O_DIRECTORY) && c.done;
        });
        ASSERT_NE(folderOpened, std::string::npos);
        EXPECT_NE(Find(calls, folderOpened, on(FileCall::Fsync, state.folder.Path())), std::string::npos);
    }
}

// The write is cut off at every one of its file calls in turn, as by a
// crash (that call and every later one have no effect; a write stopped
// there puts down half its bytes), or only that call fails. Each time the
// folder holds the previous copy or the new one, whole, and a retry cleans
// up after the stopped one.
TEST(SettingsCopyDurability, AWriteCutOffAtAnyStepLeavesTheOldCopyOrTheNewOne) {
    for (const Write& write : kWrites) {
        size_t steps = 0;
        {
            PendingFolder state;
            std::string path, error;
            FileCallLog log;
            ASSERT_TRUE(write.run(state.store, state.pending, path, error)) << error;
            steps = log.Calls().size();
        }
        ASSERT_GE(steps, 4u);
        for (const bool crash : {true, false}) {
            std::set<std::string> seen;
            for (size_t n = 1; n <= steps; ++n) {
                SCOPED_TRACE(std::string(write.name) + (crash ? ", stopped at call " : ", failed call ") +
                             std::to_string(n));
                PendingFolder state;
                std::string path, error;
                bool ok = false;
                {
                    FileCallLog log;
                    crash ? log.StopAt(n) : log.FailAt(n);
                    ok = write.run(state.store, state.pending, path, error);
                }
                state.ExpectOnlyWholeCopies(write);
                const std::string offered = state.Offered();
                seen.insert(offered);
                if (!crash) {
                    // A failure is reported, and leaves nothing behind.
                    EXPECT_EQ(offered, ok ? write.after : kOlder);
                    EXPECT_EQ(ok, error.empty()) << error;
                    EXPECT_EQ(state.Leftovers(), std::vector<std::string>{});
                }
                // Written again in full, whatever a stopped write left.
                ASSERT_TRUE(write.run(state.store, state.pending, path, error)) << error;
                EXPECT_EQ(state.Offered(), write.after);
                EXPECT_EQ(state.Leftovers(), std::vector<std::string>{});
            }
            // Cut off early, the old copy stays; late, the new one is there.
            if (crash) {
                EXPECT_EQ(seen, (std::set<std::string>{kOlder, write.after})) << write.name;
            }
        }
    }
}

// A symbolic link where the copy or its temporary is written, planted
// before the write or right after the write cleared the temporary's name
// (as a race would): the link is never followed, its target never touched.
TEST(SettingsCopyDurability, SymbolicLinksAreNotFollowed) {
    enum Where { AtTheCopy, AtTheTemporary, AtTheTemporaryAfterItsCleanUp };
    const struct {
        const char* name;
        const Write& write;
        Where where;
    } cases[] = {
        {"rewrite, at the copy", kWrites[1], AtTheCopy},
        {"rewrite, at the temporary", kWrites[1], AtTheTemporary},
        {"rewrite, raced at the temporary", kWrites[1], AtTheTemporaryAfterItsCleanUp},
        {"save, at the copy's name", kWrites[0], AtTheCopy},
        {"save, at the temporary", kWrites[0], AtTheTemporary},
        {"save, raced at the temporary", kWrites[0], AtTheTemporaryAfterItsCleanUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder outside;
        const std::string victim = outside.Path() + "/victim";
        std::ofstream(victim) << "not the copy's\n";
        PendingFolder state;
        // The names the write takes: a newer copy is named for its time.
        const std::string copyName = c.write.after == kNewer ? state.folder.Path() + "/" +
                                                                   SettingsCopyStore::FilePrefix(9, kSerial) +
                                                                   "20261215T110000.000Z.txt"
                                                             : state.pending;
        const std::string temporary = copyName + ".partial";
        if (c.where == AtTheCopy) {
            if (copyName == state.pending) unlink(copyName.c_str());
            ASSERT_EQ(symlink(victim.c_str(), copyName.c_str()), 0);
        } else if (c.where == AtTheTemporary) {
            ASSERT_EQ(symlink(victim.c_str(), temporary.c_str()), 0);
        }
        std::string path, error;
        bool ok = false;
        {
            FileCallLog log;
            log.after = [&](const FileCall& call) {
                if (c.where == AtTheTemporaryAfterItsCleanUp && call.kind == FileCall::Unlink && call.path == temporary)
                    symlink(victim.c_str(), temporary.c_str());
            };
            ok = c.write.run(state.store, state.pending, path, error);
        }
        EXPECT_EQ(Contents(victim), "not the copy's\n");
        if (ok) {
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(Contents(path), FormatSettingsCopy(c.write.written));
        } else {
            EXPECT_FALSE(error.empty());
        }
        unlink(temporary.c_str());
        unlink(copyName.c_str());
    }
}

}  // namespace
