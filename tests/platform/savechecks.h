// Whether a save respects the file it replaces: a file the user may not
// write is left alone, mode, owner, group and hard links stay, and what a
// killed save left is cleared away. The saves run in a child process as the
// user the tests run as and, under root, once more as "nobody", since root
// may write any file.
#pragma once

#include "platform/stream.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace savechecks {

// A save of one kind: it writes `fresh` to the file (also when the file held
// `old`); it returns "" when it saved, else the reason it gives.
struct Saver {
    const char* what;
    std::string old, fresh;
    std::function<std::string(const std::string& fileName)> save;
};

namespace detail {

struct Who {
    uid_t uid;
    gid_t gid;
};

inline struct stat StatOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "no " << path;
    return st;
}

inline pid_t DeadProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

inline void Put(const std::string& path, const std::string& bytes, Who owner, mode_t mode)
{
    testutil::WriteFile(path, bytes);
    if (::chown(path.c_str(), owner.uid, owner.gid) != 0 || ::chmod(path.c_str(), mode) != 0)
        ADD_FAILURE() << "cannot set up " << path;
}

// What each save said, as `saver` in a child process: "" or the reason.
inline std::vector<std::string> SaveAs(const Saver& s, Who saver, bool switchUser, const std::vector<std::string>& files)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(saver.gid) != 0 || ::setuid(saver.uid) != 0))
            ::_exit(2);
        std::string out;
        for (const std::string& f : files) out += s.save(f) + "\n";
        const bool written = ::write(pipeFds[1], out.data(), out.size()) == ssize_t(out.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeFds[1]);
    std::string in;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        in.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the saving process failed: " << status;
    std::vector<std::string> said;
    for (size_t at = 0, nl; (nl = in.find('\n', at)) != std::string::npos; at = nl + 1)
        said.push_back(in.substr(at, nl - at));
    return said;
}

// A group the saver is not in but that root can give a file, or one of its
// own other groups when the tests do not run as root.
inline gid_t OtherGroup(Who saver, bool root)
{
    if (root) return saver.gid == 0 ? 65534 : 0;
    std::vector<gid_t> groups(size_t(std::max(0, ::getgroups(0, nullptr))));
    groups.resize(size_t(std::max(0, ::getgroups(int(groups.size()), groups.data()))));
    for (gid_t g : groups)
        if (g != saver.gid) return g;
    return saver.gid;
}

inline void Check(const Saver& s, Who saver, bool switchUser)
{
    const bool root = ::geteuid() == 0;
    const bool privileged = saver.uid == 0;
    const std::string as = std::string(s.what) + " as uid " + std::to_string(saver.uid) + ": ";
    testutil::TempFolder dir;
    ::chmod(dir.Path().c_str(), 0777);  // a folder the saver may write in
    if (switchUser)
        for (std::filesystem::path p = std::filesystem::path(dir.Path()).parent_path().parent_path();
             p.has_relative_path(); p = p.parent_path()) {
            if (!(StatOf(p.string()).st_mode & S_IXOTH)) GTEST_SKIP() << "another user cannot reach " << p;
        }
    // Someone else's file the saver may not write (a file of its own when the
    // tests cannot give files away: read-only stops the owner too).
    const Who other = root ? Who{privileged ? uid_t(65534) : uid_t(0), privileged ? gid_t(65534) : gid_t(0)} : saver;
    const std::string readOnly = dir.File("readonly"), grouped = dir.File("grouped"), linked = dir.File("linked"),
                      linkedToo = dir.File("linked.too"), fresh = dir.File("fresh");
    Put(readOnly, s.old, other, 0444);
    const gid_t group = OtherGroup(saver, root);
    Put(grouped, s.old, {saver.uid, group}, 0660);
    Put(linked, s.old, saver, 0644);
    ASSERT_EQ(::link(linked.c_str(), linkedToo.c_str()), 0);
    const ino_t inode = StatOf(linked).st_ino;
    const std::string stale = dir.File(".fresh." + std::to_string(DeadProcess()) + "-1.tmp");
    Put(stale, "left by a killed save", saver, 0644);

    const std::vector<std::string> said = SaveAs(s, saver, switchUser, {readOnly, grouped, linked, fresh});
    ASSERT_EQ(said.size(), 4u) << as;
    if (privileged) {
        EXPECT_EQ(said[0], "") << as;
        EXPECT_EQ(testutil::ReadFile(readOnly), s.fresh) << as;
    } else {
        EXPECT_NE(said[0].find("Permission denied"), std::string::npos) << as << said[0];
        EXPECT_NE(said[0].find(readOnly), std::string::npos) << as << said[0];
        EXPECT_EQ(testutil::ReadFile(readOnly), s.old) << as;
    }
    EXPECT_EQ(StatOf(readOnly).st_uid, other.uid) << as;
    EXPECT_EQ(StatOf(readOnly).st_mode & 07777, 0444u) << as;

    EXPECT_EQ(said[1], "") << as;
    EXPECT_EQ(testutil::ReadFile(grouped), s.fresh) << as;
    EXPECT_EQ(StatOf(grouped).st_gid, group) << as;
    EXPECT_EQ(StatOf(grouped).st_uid, saver.uid) << as;
    EXPECT_EQ(StatOf(grouped).st_mode & 07777, 0660u) << as;

    EXPECT_EQ(said[2], "") << as;
    EXPECT_EQ(testutil::ReadFile(linkedToo), s.fresh) << as;
    EXPECT_EQ(StatOf(linked).st_ino, inode) << as;
    EXPECT_EQ(StatOf(linked).st_nlink, 2u) << as;

    EXPECT_EQ(said[3], "") << as;
    EXPECT_EQ(testutil::ReadFile(fresh), s.fresh) << as;
    EXPECT_FALSE(std::filesystem::exists(stale)) << as;

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fresh", "grouped", "linked", "linked.too", "readonly"})) << as;
}

}  // namespace detail

// A stream that only counts what is written to it.
class CountingStream : public platform::TStream {
public:
    int64_t written = 0;
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override
    {
        written += count;
        return count;
    }
    int64_t Seek(int64_t, uint16_t) override { return written; }
};

inline void ExpectSavesRespectTheFile(const Saver& s)
{
    detail::Check(s, {::geteuid(), ::getegid()}, false);
    if (::geteuid() != 0) return;
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user \"nobody\" to save as";
    detail::Check(s, {nobody->pw_uid, nobody->pw_gid}, true);
}

}  // namespace savechecks
