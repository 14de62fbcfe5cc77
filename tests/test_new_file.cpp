// SPDX-License-Identifier: MIT
// New files named only when complete: what each way of naming does to an
// existing file, that nothing is left when a file is not named, and that
// an ending signal removes a hidden temporary name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "files/files.h"
#include "files/names.h"
#include "files/new_file.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::NewFile;

namespace {

class NewFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir = pdx::FileDescriptor(open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY)); }

    // A file "x.csv" holding `text`, made unnamed or under a hidden name,
    // and given its name as `how` says.
    NewFile::Outcome write(const std::string& text, bool unnamed, NewFile::Replace how,
        const std::optional<pdx::FileId>& only = std::nullopt)
    {
        NewFile f(dir.get(), "x.csv", unnamed);
        EXPECT_TRUE(pdx::writeFull(f.fd(), text.data(), text.size()));
        // Until it is named, the folder shows nothing of it, or its hidden
        // name.
        std::set<std::string> before = entries(tmp.path);
        if (!f.unnamed())
            before.erase(f.hiddenName());
        EXPECT_EQ(before, existing);
        EXPECT_EQ(f.sync(), 0);
        int e = 0;
        const NewFile::Outcome o = f.publish(how, only, e);
        EXPECT_EQ(e, 0);
        return o;
    }

    TempDir tmp;
    pdx::FileDescriptor dir;
    std::set<std::string> existing;
};

TEST_F(NewFileTest, EachWayOfNamingTreatsAnExistingFileAsItSays)
{
    using R = NewFile::Replace;
    using O = NewFile::Outcome;
    enum class There { nothing, theOldFile, anotherFile };
    struct Case {
        There there;
        R how;
        O outcome;
        const char* after; // what x.csv holds afterwards ("" for nothing)
    };
    const Case cases[] = {
        {There::nothing, R::No, O::Done, "new"},
        {There::theOldFile, R::No, O::Exists, "old"},
        {There::theOldFile, R::Any, O::Done, "new"},
        {There::anotherFile, R::Any, O::Done, "new"},
        {There::theOldFile, R::Only, O::Done, "new"},
        {There::anotherFile, R::Only, O::Changed, "another"},
        {There::nothing, R::Only, O::Done, "new"},
    };
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "hidden name") + ", case "
                + std::to_string(&c - cases));
            fs::remove_all(tmp.path / "x.csv");
            existing.clear();
            std::optional<pdx::FileId> old;
            if (c.there != There::nothing) {
                writeFileBytes(tmp.path / "x.csv", "old");
                old = pdx::fileIdAt(dir.get(), "x.csv");
                existing.insert("x.csv");
            }
            if (c.there == There::anotherFile) {
                writeFileBytes(tmp.path / "other", "another");
                fs::rename(tmp.path / "other", tmp.path / "x.csv");
            }
            EXPECT_EQ(write("new", unnamed, c.how, old), c.outcome);
            EXPECT_EQ(readFileBytes(tmp.path / "x.csv"), c.after);
            EXPECT_EQ(entries(tmp.path), std::set<std::string>{"x.csv"});
        }
    }
}

TEST_F(NewFileTest, AFileNotNamedLeavesNothing)
{
    for (const bool unnamed : {true, false}) {
        {
            NewFile f(dir.get(), "x.csv", unnamed);
            ASSERT_TRUE(pdx::writeFull(f.fd(), "abc", 3));
        }
        EXPECT_TRUE(entries(tmp.path).empty());
    }
    // A hidden name fits the folder's longest name however long the final
    // one is.
    const std::string longName(255, 'n');
    NewFile f(dir.get(), longName, false);
    EXPECT_LE(f.hiddenName().size(), 255u);
    EXPECT_EQ(f.hiddenName().front(), '.');
}

// A child process with a file under a hidden name, a second name of another
// file and an unrelated name registered, ended by a signal: the hidden name
// and the second name go, the process ends by that signal, nothing else is
// touched.
TEST_F(NewFileTest, AnEndingSignalRemovesTheRegisteredNames)
{
    writeFileBytes(tmp.path / "old.csv", "old");
    writeFileBytes(tmp.path / "mine", "mine");
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        ASSERT_EQ(link((tmp.path / "old.csv").c_str(), (tmp.path / "backup").c_str()), 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                pdx::protectFileWrites();
                NewFile f(dir.get(), "x.csv", false);
                pdx::RemoveOnSignal second(dir.get(), "backup", "old.csv");
                // "mine" is another file than "old.csv": it stays.
                pdx::RemoveOnSignal notSecond(dir.get(), "mine", "old.csv");
                (void)!::write(ready[1], "r", 1);
                for (;;)
                    pause();
            } catch (...) {
            }
            _exit(1);
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(child, sig);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(entries(tmp.path), (std::set<std::string>{"old.csv", "mine"}));
        EXPECT_EQ(readFileBytes(tmp.path / "old.csv"), "old");
    }
}

TEST(Names, ParadoxFileExtensions)
{
    for (const char* name : {"a.DB", "a.db", "a.Mb", "a.PX", "a.px", "a.VAL", "a.X02", "a.y0a", "a.XG0", "a.yg12",
             "a.LCK", "PDOXUSRS.NET", "x.csv.db", ".DB", "a.TV", "a.tvf", "a.FAM", "a.Set", "a.F", "a.f1", "a.F14",
             "a.r", "a.R9"})
        EXPECT_TRUE(pdx::hasParadoxExtension(name)) << name;
    for (const char* name : {"a.csv", "a", "a.dbx", "a.x", "a.x1", "a.x123", "a.xz1", "a.xg", "a.txt", "db", "a.db.csv", "a.", "a.f15",
             "a.r0", "a.F01", "a.fx", "a.rtf", "a.tvx", "a.settings"})
        EXPECT_FALSE(pdx::hasParadoxExtension(name)) << name;
}

} // namespace
