// The all-or-nothing output files: what each signal that would end a
// recording does with them, the file-size limit, Ctrl-C's stop, and what a
// replaced file keeps.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output/output_file.h"
#include "support/files.h"

namespace {

// Checks how temporary output files fare when signals, size limits and replacements meet them,
// mostly from a forked child, since a signal that works as intended kills the process that
// receives it. The child installs the handlers, creates its temporaries and is then put to the
// test; the parent reads the wait status and lists the directory to see what stayed. Exit codes
// from 90 up are the child's own reports of a failed step. The permission test runs in the test
// process itself, so it has to put back the handlers and the umask.
enum Delivery { RAISE, KILL_SELF, FAULT, RAISE_TWICE };

// In a child: the handlers installed (a recording's rules unless install
// says otherwise), a live temporary in each slot, then the signal. Returns
// the child's wait status; the child exits 0 when the signal let it go on
// with both temporaries still there.
int wait_status_after(const std::string &dir, int signal_number, Delivery delivery,
                      int ignored_at_start, void (*install)(void) = output_signals_install)
{
    // Buffers emptied before the fork leave the child no copy of pending output to print a second
    // time.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A sanitizer's report of the fault below is not this test's output.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        // Must come before the install: SIG_IGN is then the disposition the install finds in
        // place, as in a program started under nohup. Set afterwards, it would simply replace the
        // new handler.
        if (ignored_at_start)
            signal(signal_number, SIG_IGN);
        install();
        // Leaving by _exit skips the atexit handlers and stdio buffers copied from the parent's
        // test run.
        if (output_temp_create(OUTPUT_SLOT_RUN, dir.c_str(), (dir + "/a.gif").c_str()) < 0 ||
            output_temp_create(OUTPUT_SLOT_FRAME, dir.c_str(), (dir + "/f1.ppm").c_str()) < 0)
            _exit(90);
        switch (delivery) {
        case RAISE:
            raise(signal_number);
            break;
        // On Linux, raise arrives with si_code SI_TKILL, kill with SI_USER and the process's own
        // pid, which is also how the kernel's SIGXFSZ looks. That is why the same signal can have
        // two expected outcomes: SIGXFSZ ends a recording when raised but not when sent this way.
        case KILL_SELF:
            kill(getpid(), signal_number);
            break;
        case FAULT: {
            // A page that may not be touched: a real fault, not undefined
            // behaviour a sanitizer would stop before.
            void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (page == MAP_FAILED)
                _exit(93);
            *static_cast<volatile int *>(page) = 1;
            break;
        }
        case RAISE_TWICE:
            raise(signal_number);
            // The first signal may only ask for a stop, so the request must be set and the run's
            // temporary still there; 91 says otherwise. The second is then expected to end the
            // process.
            if (!output_stop_requested() || access(output_temp_path(OUTPUT_SLOT_RUN), F_OK) != 0)
                _exit(91);
            raise(signal_number);
            break;
        }
        const int both_there = access(output_temp_path(OUTPUT_SLOT_RUN), F_OK) == 0 &&
                               access(output_temp_path(OUTPUT_SLOT_FRAME), F_OK) == 0;
        // Reached only if the process outlived the signal: 0 with both temporaries present, 92 if
        // either is gone.
        _exit(both_there ? 0 : 92);
    }
    int status = -1;
    // On Linux a status of -1 satisfies neither WIFEXITED nor WIFSIGNALED, so a failed fork or
    // wait fails the caller's assertion whichever ending it expects.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return status;
}

TEST(OutputFile, EverySignalThatEndsARecordingRemovesItsTemporariesFirst)
{
    // SIGINT is the one entry delivered twice, because under a recording's rules the first only
    // requests a stop. SIGTERM appears with both deliveries, so its outcome must not depend on how
    // it was sent.
    const struct {
        int signal_number;
        Delivery delivery;
    } cases[] = {
        {SIGHUP, RAISE},    {SIGINT, RAISE_TWICE}, {SIGQUIT, RAISE},   {SIGILL, RAISE},
        {SIGTRAP, RAISE},   {SIGABRT, RAISE},      {SIGBUS, RAISE},    {SIGFPE, RAISE},
        {SIGUSR1, RAISE},   {SIGSEGV, RAISE},      {SIGUSR2, RAISE},   {SIGPIPE, RAISE},
        {SIGALRM, RAISE},   {SIGTERM, RAISE},      {SIGXCPU, RAISE},   {SIGXFSZ, RAISE},
        {SIGVTALRM, RAISE}, {SIGPROF, RAISE},      {SIGSYS, RAISE},    {SIGIO, RAISE},
        {SIGPWR, RAISE},    {SIGRTMIN, RAISE},     {SIGRTMAX, RAISE},  {SIGTERM, KILL_SELF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(strsignal(c.signal_number));
        TempDir dir;
        const int status = wait_status_after(dir.path, c.signal_number, c.delivery, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // The earlier action takes over: for a fault under a sanitizer, its
        // report, which aborts.
        const int fault = c.signal_number == SIGSEGV || c.signal_number == SIGBUS ||
                          c.signal_number == SIGFPE || c.signal_number == SIGILL;
        if (!(fault && WTERMSIG(status) == SIGABRT)) {
            EXPECT_EQ(WTERMSIG(status), c.signal_number);
        }
        EXPECT_EQ(dir.names(), std::vector<std::string>{});
    }
}

TEST(OutputFile, SignalsThatDoNotEndTheRecording)
{
    const struct {
        const char *what;
        int signal_number;
        Delivery delivery;
        int ignored_at_start;
    } cases[] = {
        // The kernel's word for a write past the file-size limit: the write
        // itself fails.
        {"own SIGXFSZ", SIGXFSZ, KILL_SELF, 0},
        {"ignored SIGTERM", SIGTERM, RAISE, 1},
        {"ignored SIGINT", SIGINT, RAISE, 1},
        {"ignored SIGPIPE", SIGPIPE, RAISE, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const int status = wait_status_after(dir.path, c.signal_number, c.delivery,
                                             c.ignored_at_start);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Both temporaries remain because the child leaves by _exit without discarding them.
        EXPECT_EQ(dir.names().size(), 2u);
    }
}

TEST(OutputFile, WithoutARecordingsRulesAFirstCtrlCAndTheFileSizeLimitEndTheProgramToo)
{
    const struct {
        const char *what;
        int signal_number;
        Delivery delivery;
        int ignored_at_start;
        int ends;
    } cases[] = {
        {"first SIGINT", SIGINT, RAISE, 0, 1},
        {"own SIGXFSZ", SIGXFSZ, KILL_SELF, 0, 1},
        {"SIGTERM", SIGTERM, RAISE, 0, 1},
        {"ignored SIGINT", SIGINT, RAISE, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Only the install function differs from the tests above: a single SIGINT and a SIGXFSZ
        // sent by kill, both survived there, must now kill the child.
        const int status = wait_status_after(dir.path, c.signal_number, c.delivery,
                                             c.ignored_at_start, output_signals_install_all);
        if (c.ends) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.signal_number);
            EXPECT_EQ(dir.names(), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(dir.names().size(), 2u);
        }
    }
}

TEST(OutputFile, AFaultIsReportedWhereItHappenedAfterTheTemporariesGo)
{
    TempDir dir;
    // FAULT doesn't raise the number passed; the write to the protected page brings the SIGSEGV.
    // Accepted exit codes stop below 90 so that the child's own 90 to 93, such as 93 for a failed
    // mmap, can't pass for a sanitizer's exit.
    const int status = wait_status_after(dir.path, SIGSEGV, FAULT, 0);
    // By the default action, or by a sanitizer's report and its exit or
    // abort.
    EXPECT_TRUE((WIFSIGNALED(status) &&
                 (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT)) ||
                (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) < 90))
        << status;
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST(OutputFile, AWritePastTheFileSizeLimitFailsWithoutEndingTheProgram)
{
    TempDir dir;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        output_signals_install();
        const int fd = output_temp_create(OUTPUT_SLOT_RUN, dir.path.c_str(),
                                          (dir.path + "/a.gif").c_str());
        // Set in the child, so the parent's own files stay unlimited.
        const rlimit limit = {100, 100};
        if (fd < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(90);
        char block[64] = {};
        ssize_t written = 0;
        // With 64-byte blocks and a limit of 100, the first write stores 64 bytes, the second is
        // cut to 36 and the third returns -1 with EFBIG, which ends the loop.
        for (int i = 0; i < 3 && written >= 0; ++i)
            written = write(fd, block, sizeof block);
        // Saved at once, since the discard below may change errno.
        const int error = errno;
        output_temp_discard(OUTPUT_SLOT_RUN);
        _exit(written == -1 && error == EFBIG ? 0 : 91);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A file that can't
// be examined gives 0, as info starts zeroed.
mode_t mode_of(const std::string &path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Writes "new" to final through a temporary; 0 when it is there.
int replace(const std::string &dir, const std::string &final)
{
    const int fd = output_temp_create(OUTPUT_SLOT_FRAME, dir.c_str(), final.c_str());
    if (fd < 0)
        return -1;
    const int written = write(fd, "new", 3) == 3;
    close(fd);
    // Only a complete three-byte write is committed; after a short one, final is left as it was.
    return written ? output_temp_commit(OUTPUT_SLOT_FRAME, final.c_str()) : -1;
}

TEST(OutputFile, AReplacedFileKeepsItsPermissionBitsAndAnyNameFits)
{
    TempDir dir;
    // A fixed mask makes the new-file result predictable: 0666 without 022 is 0644. It would also
    // strip group write from 0664, so that case shows the old file's bits win over the mask.
    const mode_t mask = umask(022);
    output_signals_install();
    // 251 letters and ".gif" make 255 bytes, the usual limit for one file name, so a temporary
    // named by adding to the final name would not fit.
    const struct {
        const char *what;
        std::string name;
        int existing_mode; // -1: no file there before
        mode_t expected;
    } cases[] = {
        {"read-only", "ro.gif", 0400, 0400},
        {"group-writable", "gw.gif", 0664, 0664},
        {"executable", "x.gif", 0750, 0750},
        {"new file", "new.gif", -1, 0644},
        {"255-byte name", std::string(251, 'n') + ".gif", -1, 0644},
        {"255-byte name replaced", std::string(251, 'r') + ".gif", 0600, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string final = dir.path + "/" + c.name;
        if (c.existing_mode >= 0) {
            FILE *old = std::fopen(final.c_str(), "w");
            ASSERT_NE(old, nullptr);
            std::fputs("old", old);
            std::fclose(old);
            // Done after writing, because fopen's mode passes through the umask and a 0400 file
            // could not normally be opened for writing.
            chmod(final.c_str(), static_cast<mode_t>(c.existing_mode));
        }
        ASSERT_EQ(replace(dir.path, final), 0) << std::strerror(errno);
        EXPECT_EQ(mode_of(final), c.expected);
        FILE *now = std::fopen(final.c_str(), "r");
        // Zeroed and larger than the content, so the three bytes read stay terminated and extra
        // bytes would show in the count. If the open fails, the text stays empty and the
        // comparison below fails.
        char text[8] = {};
        if (now) {
            EXPECT_EQ(std::fread(text, 1, sizeof text, now), 3u);
            std::fclose(now);
        }
        EXPECT_STREQ(text, "new");
    }
    output_signals_remove();
    umask(mask);
    struct sigaction now = {};
    // A null new action only queries, here to see that removal restored the default.
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    EXPECT_EQ(dir.names().size(), 6u); // no temporary left
}

} // namespace
