/*
 * Exercises locks, threads, sleeps, time stamps and small file services under real contention,
 * with helpers that keep a failure from hanging the run or leaking anything. Steps that could
 * block go through kotest::runOnOtherThread or BoundedThread, while Descriptor, Pipe and
 * ChildProcess tie descriptors and a forked child to a scope. Tests of failing calls set up an
 * ErrorListScope first, make the call, and then read the number it posted. Region locks are tried
 * both between threads of this process and against a child that holds a lock of its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/fastut.h"
#include "core/koerror.h"
#include "core/kolock.h"
#include "core/komsgno.h"
#include "platform/kofilelock.h"
#include "test_deadline.h"
#include "test_error_scope.h"
#include "test_case_name.h"

namespace {
} // namespace

namespace {

// Closes a descriptor however the test ends.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    // With a copy, two objects would close the same number, and the second close could hit a file
    // opened in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes the one held and takes fd.
    void reset(int fd = -1)
    {
        // Zero is a valid descriptor, so -1 marks an empty holder; a failed mkstemp or open is
        // stored as -1 and never closed.
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Both ends of a pipe; each side of a fork closes the end it does not use.
struct Pipe {
    // When pipe fails both ends keep their -1, which ok() reports.
    Pipe()
    {
        int ends[2];
        if (pipe(ends) == 0) {
            read.reset(ends[0]);
            write.reset(ends[1]);
        }
    }
    bool ok() const { return read.get() >= 0 && write.get() >= 0; }
    Descriptor read;
    Descriptor write;
};

// A forked child that is killed and reaped however the test ends.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess()
    {
        // A failed fork gives -1, and kill with 0 or -1 would signal a whole group of processes,
        // so nothing but a real pid gets through.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Needs no time limit, since SIGKILL cannot be caught or ignored; the wait removes the
            // zombie.
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reaps the child once it exits, within the limit: its wait status, or
    // -1 when it is still running (the destructor then kills it).
    int reap(std::chrono::milliseconds limit = kotest::kWaitLimit)
    {
        int status = -1;
        // With WNOHANG each try returns at once, 0 while the child runs and its pid once it has
        // ended, so the limit stays with waitUntil.
        if (!kotest::waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit))
            return -1;
        // Once reaped, the number may be given to another process, which the destructor must not
        // kill.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

// One byte from fd, or 0 when none comes within the limit.
char readByteWithin(int fd, std::chrono::milliseconds limit = kotest::kWaitLimit)
{
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    // When the other end closes without writing, poll can report the descriptor ready although no
    // byte is there; read then gives 0 and so does this function.
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1 || read(fd, &c, 1) != 1)
        return 0;
    return c;
}

} // namespace

TEST(CriticalSection, Excludes)
{
    KoCriticalSection lock;
    long counter = 0;
    {
        // The inner block ends the life of the threads before the plain counter is read below it.
        std::vector<kotest::BoundedThread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 10000; ++i) {
                    // Taken and let go in every round, so the threads compete 10000 times each; a
                    // lost increment would leave the sum below 4 * 10000.
                    KoSectionGuard g(lock);
                    ++counter;
                }
            });
    }
    EXPECT_EQ(counter, 40000);
}

// Held by this thread, a disabled section still lets another thread in; were
// it locking, the other thread would wait forever and miss the deadline.
TEST(CriticalSection, DisabledNeverBlocksAnotherThread)
{
    // The second argument disables the section, and the copy must take that setting along, so both
    // go through the same checks.
    KoCriticalSection off(0, 1);
    KoCriticalSection copy(off);
    EXPECT_EQ(copy.disabled, 1);
    for (KoCriticalSection* section : {&off, &copy}) {
        section->enter();
        std::atomic<bool> entered{false};
        kotest::runOnOtherThread(
            [&] {
                section->enter();
                entered = true;
                section->leave();
                // Even a try succeeds while the main thread is still inside; a locking section
                // would answer 0.
                EXPECT_EQ(section->tryEnter(), 1);
                section->leave();
            },
            "a second thread entering a disabled section", std::chrono::seconds(10));
        EXPECT_TRUE(entered.load());
        section->leave();
    }
}

TEST(CriticalSection, RecursiveReentersAndNormalExcludesOtherThreads)
{
    KoCriticalSection rec(1);
    rec.enter();
    EXPECT_EQ(rec.tryEnter(), 1);
    // One leave for the enter and one for the tryEnter that succeeded.
    rec.leave();
    rec.leave();
    KoCriticalSection normal;
    normal.enter();
    // Asked from another thread, because exclusion between threads is what the normal kind is for.
    kotest::runOnOtherThread([&] { EXPECT_EQ(normal.tryEnter(), 0); });
    normal.leave();
}

// Four threads on one quick lock: no increment is lost, whether a thread
// finds the word free or has to sleep for it.
TEST(QuickLockThreads, Excludes)
{
    KoQuickLock lock;
    long counter = 0;
    {
        std::vector<kotest::BoundedThread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; ++i) {
                    // Entering and leaving in each round gives the threads 20000 chances each to
                    // collide, and 4 * 20000 is the sum expected below.
                    lock.enter();
                    ++counter;
                    lock.leave();
                }
            });
    }
    EXPECT_EQ(counter, 80000);
}

// Threads that find the lock held sleep until it is let go, then each gets
// in once; a held lock refuses tryEnter, a free one grants it.
TEST(QuickLockThreads, WaitersSleepUntilLetGo)
{
    KoQuickLock lock;
    lock.enter();
    std::atomic<int> inside{0};
    std::atomic<int> started{0};
    {
        std::vector<kotest::BoundedThread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                // Counted before enter, so the main thread knows that this one is running and
                // about to ask for the lock.
                ++started;
                lock.enter();
                ++inside;
                lock.leave();
            });
        while (started.load() < 3)
            std::this_thread::yield();
        // The started count does not show that a thread has reached enter, so the pause gives it
        // time to go to sleep there. A late thread does no harm to the check, as inside must stay
        // 0 either way while the lock is held.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(inside.load(), 0);
        kotest::runOnOtherThread([&] { EXPECT_EQ(lock.tryEnter(), 0); });
        // Has to come before the block ends: the threads cannot finish without the lock.
        lock.leave();
    }
    EXPECT_EQ(inside.load(), 3);
    EXPECT_EQ(lock.tryEnter(), 1);
    lock.leave();
}

TEST(CriticalSection, ExchangePrimitives)
{
    unsigned long v = 3;
    // Each call returns the value it replaced: 3 gives way to 8, then 8 to 9.
    EXPECT_EQ(atomicThreadExchange(&v, 8), 3u);
    EXPECT_EQ(atomicTaskExchange(&v, 9), 8u);
    EXPECT_EQ(v, 9u);
}

TEST(Semaphore, SlotProtocol)
{
    // A slot holds a marker or a pointer. Both null, used here, and 2, used below, make enter
    // create a cell, which is why a real pointer is checked to lie above 2.
    KoSemaphore* cell = nullptr;
    EXPECT_EQ(koSemaphoreEnter(&cell), 0);
    ASSERT_GT(reinterpret_cast<uintptr_t>(cell), 2u);
    EXPECT_EQ(koSemaphoreExit(&cell), 0);
    delete cell;  // registered with marker 2 only when created from a destroyed cell
    cell = reinterpret_cast<KoSemaphore*>(2);
    EXPECT_EQ(koSemaphoreEnter(&cell), 0);
    // Kept aside for the delete, since the slot itself goes back to 2. That marker makes the next
    // enter create a new cell instead of using the freed one.
    KoSemaphore* created = cell;
    koSemaphoreExit(&cell);
    delete created;
    EXPECT_EQ(cell, reinterpret_cast<KoSemaphore*>(2));
    EXPECT_EQ(koSemaphoreEnter(&cell), 0);
    koSemaphoreExit(&cell);
    delete cell;
}

TEST(Thread, CreateJoinAndCooperativeStop)
{
    KoThread t;
    // Static because the thread functions must convert to plain function pointers, and a lambda
    // that captures a local variable does not.
    static std::atomic<int> started{0};
    started = 0;  // the count outlives a run when tests are repeated
    ASSERT_EQ(t.createThread(
                  [](void* arg) -> void* {
                      auto* self = static_cast<KoThread*>(arg);
                      ++started;
                      // The worker is handed its own KoThread so that it can ask this; the answer
                      // turns nonzero when a stop is requested, and that ends the loop.
                      while (!self->sleepUnlessStopped(10000)) {
                      }
                      return nullptr;
                  },
                  &t),
              0);
    EXPECT_TRUE(t.isRunning());
    // While a worker runs, a second create reports success but starts nothing; the count of 1
    // checked below proves it.
    EXPECT_EQ(t.createThread([](void*) -> void* { ++started; return nullptr; }, nullptr), 0);
    // The joins run on a bounded thread, so a worker that ignores the stop
    // fails this test instead of hanging it.
    const auto begin = std::chrono::steady_clock::now();
    kotest::runOnOtherThread([&] { EXPECT_EQ(t.terminateThread(), 0); }, "terminateThread");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(started.load(), 1);
    // With no thread left to wait for, the call still reports success.
    EXPECT_EQ(t.waitForExit(), 0);

    // The same object can start a new worker after the old one was stopped, this time one that
    // ends by itself.
    ASSERT_EQ(t.createThread([](void*) -> void* { return nullptr; }, nullptr), 0);
    kotest::runOnOtherThread([&] { EXPECT_EQ(t.waitForExit(), 0); }, "waitForExit");
    EXPECT_FALSE(t.isRunning());
}

TEST(Thread, CreationFailurePosts2852)
{
    ErrorListScope scope;
    KoThread t;
    // Arms a failure for the next create, so the error path runs without using up the system's
    // threads.
    KoThread::failNextCreate(11);
    EXPECT_EQ(t.createThread([](void*) -> void* { return nullptr; }, nullptr), 1);
    KoError* r = KoErrorKeeper::getLastError();
    // Fatal, because the record is dereferenced from here on.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getMessageNumber(), KO_MSG_WORKER_START_FAILED);
    // An SQLSTATE has five characters, and the sixth is for the NUL.
    char state[6];
    r->getSqlState(state);
    EXPECT_STREQ(state, "HY000");
    EXPECT_EQ(r->getOdbcErrorNumber(), 60);
    EXPECT_FALSE(t.isRunning());
}

TEST(Sleep, DurationsAndZero)
{
    auto begin = std::chrono::steady_clock::now();
    bossleep(0);
    // The 50 ms are slack for a busy machine, not part of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
    begin = std::chrono::steady_clock::now();
    bossleep(120);
    // Just a lower bound: how much later a sleeper wakes depends on the load of the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(120));
}

// A text and the mask it stands for. Digits are hexadecimal with or without 0x, so "20" gives 32
// and not 20; null and text without a hexadecimal digit give 0.
struct MaskCase {
    const char* text;
    std::uint64_t mask;
};

class DebugMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(DebugMask, ParsesHexadecimal) { EXPECT_EQ(KoRunTimeDebug::parseMask(GetParam().text), GetParam().mask); }

INSTANTIATE_TEST_SUITE_P(Texts, DebugMask,
                         ::testing::Values(MaskCase{"20", 0x20}, MaskCase{"1", 1}, MaskCase{"0x1", 1},
                                           MaskCase{"zz", 0}, MaskCase{nullptr, 0}, MaskCase{"7FF", 0x7FF}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             return kotest::caseName("Text", kotest::spelled(c.text));
                         });

TEST(DebugMask, ReadFromEnvironmentAtLoad)
{
    // Null when the variable is unset. parseMask gives 0 for that, so the comparison holds with
    // and without the variable.
    const char* env = std::getenv("KO_DEBUGGING");
    EXPECT_EQ(BOS_RUNTIME_DEBUG.mask, KoRunTimeDebug::parseMask(env));
}

TEST(TimeStamps, Formats)
{
    char out[32];
    koFormatDayTimeStamp(out, 2025, 2, 3, 9, 5, 7, 42);
    EXPECT_STREQ(out, "2025-02-03 09:05:07.000042 ");
    getCurrentDayTimeStampString(out);
    // Ten characters of date, a blank, fifteen of time with six decimals and a closing blank make
    // 27, so out[26] is the last one.
    EXPECT_EQ(std::strlen(out), 27u);
    EXPECT_EQ(out[4], '-');
    EXPECT_EQ(out[26], ' ');

    KoTime t;
    // The month comes first, then the day, which is why 13:03 is refused below while 02:03 is
    // taken.
    ASSERT_EQ(t.initialize("02:03:2025:09:05:07.42"), 0);
    EXPECT_EQ(t.year, 2025);
    EXPECT_EQ(t.hundredths, 42);
    char day[32];
    t.getCurrentDayTimeStamp(day);
    EXPECT_STREQ(day, "02:03:2025:09:05:07.42");
    t.getCurrentTimeStamp(day);
    EXPECT_STREQ(day, "09:05:07.42");
    KoTime bad;
    EXPECT_EQ(bad.initialize("13:03:2025:09:05:07.42"), 1);
    EXPECT_EQ(bad.initialize("02-03:2025:09:05:07.42"), 1);
    // Two failed calls must leave no fields behind, so the object still equals a new one.
    EXPECT_TRUE(bad == KoTime());

    KoTime later = t;
    // From 09:05:07.42 to 10:05:07.42 is exactly one hour, which already counts as elapsed. A day
    // does not, until the day field moves from 3 to 4 below.
    later.hour = 10;
    EXPECT_TRUE(later.anHourElapsed(t));
    EXPECT_FALSE(t.anHourElapsed(later));
    EXPECT_FALSE(later.aDayElapsed(t));
    later.day = 4;
    EXPECT_TRUE(later.aDayElapsed(t));
    EXPECT_FALSE(later > t);  // not every field larger
}

// Plain fcntl record locks belong to a process and do not keep its threads apart, so the refusals
// here need a record of which thread holds a range. Uses are counted: two takes by one thread need
// two releases before another thread gets in.
TEST(RegionLock, ThreadsOfOneProcessExcludeEachOther)
{
    ErrorListScope scope;
    char name[] = "/tmp/kolockXXXXXX";
    const Descriptor file(mkstemp(name));
    const int fd = file.get();
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file alive, while the name is gone even if an assertion ends
    // the test early.
    unlink(name);
    EXPECT_EQ(bosRegionLock(0, 0, 0, 10), 0);
    // The second argument picks the action: 0 takes the range, 1 gives it back.
    ASSERT_EQ(bosRegionLock(fd, 0, 0, 100), 0);
    ASSERT_EQ(bosRegionLock(fd, 0, 0, 100), 0);  // same thread, same range: one more use
    kotest::runOnOtherThread([fd] {
        // A scope of its own, as the refusal is looked for on the thread that asked.
        ErrorListScope threadScope;
        // Bytes 10 to 14 lie inside the held 0 to 99, so an overlap is enough for a refusal, and
        // it comes back as 1 instead of a wait.
        EXPECT_EQ(bosRegionLock(fd, 0, 10, 5), 1);
        EXPECT_EQ(threadScope.lastNumber(), KO_MSG_FILE_LOCKED);
    });
    ASSERT_EQ(bosRegionLock(fd, 1, 0, 100), 0);
    kotest::runOnOtherThread([fd] { EXPECT_EQ(bosRegionLock(fd, 0, 10, 5), 1); });  // still one use left
    ASSERT_EQ(bosRegionLock(fd, 1, 0, 100), 0);
    kotest::runOnOtherThread([fd] {
        EXPECT_EQ(bosRegionLock(fd, 0, 10, 5), 0);
        // Given back by the thread that took it.
        EXPECT_EQ(bosRegionLock(fd, 1, 10, 5), 0);
    });
}

TEST(SmallServices, CountersTextAndRename)
{
    // The library may have been counted before, so the checks are relative to base. Each call down
    // returns the number its matching call up gave: base, base + 1, base + 1, base.
    const KoSize base = countDBLibInits(1);
    EXPECT_EQ(countDBLibInits(1), base + 1);
    EXPECT_EQ(countDBLibInits(0), base + 1);
    EXPECT_EQ(countDBLibInits(0), base);

    char text[] = "abC1d";
    // The length stops the change after C, so the d stays small. The 100 given to LowerText below
    // is more than the text holds, and there the NUL ends the work.
    UpperText(text, 3);
    EXPECT_STREQ(text, "ABC1d");
    LowerText(text, 100);
    EXPECT_STREQ(text, "abc1d");

    ErrorListScope scope;
    char from[] = "/tmp/korenXXXXXX";
    const int fd = mkstemp(from);
    ASSERT_GE(fd, 0);
    // The test needs the file and its name, not the descriptor.
    close(fd);
    std::string to = std::string(from) + ".new";
    EXPECT_EQ(bosrname(from, to.c_str()), 0);
    EXPECT_NE(access(to.c_str(), F_OK), -1);
    EXPECT_EQ(access(from, F_OK), -1);
    // The same call again must fail, because the first one took the source name away.
    EXPECT_EQ(bosrname(from, to.c_str()), 1);
    EXPECT_EQ(KoErrorKeeper::getLastErrorNumber(), KO_MSG_CANNOT_RENAME);
    unlink(to.c_str());
    EXPECT_EQ(bosstcwd("/nonexistent/dir"), 1);
    EXPECT_EQ(KoErrorKeeper::getLastErrorNumber(), KO_MSG_CANNOT_CHANGE_DIRECTORY);
}

// A failed record lock posts the file layer's number for its errno, one record.
TEST(RegionLock, FailuresPostTheFileLayerNumbers)
{
    char name[] = "/tmp/kolockXXXXXX";
    const Descriptor file(mkstemp(name));
    const int fd = file.get();
    ASSERT_GE(fd, 0);
    // Opened by name, so it must come before the unlink.
    const Descriptor readOnlyFile(open(name, O_RDONLY));
    const int readOnly = readOnlyFile.get();
    unlink(name);
    ASSERT_GE(readOnly, 0);

    struct Case {
        const char* what;
        int fd;
        long start;
        unsigned short expected;
        const char* textHas;  // the system's error text where the layer adds it
    };
    // A write lock needs a descriptor open for writing, so fcntl gives EBADF for the read-only one
    // as for the closed one, and both cases expect the same message. The start of -10 gives
    // EINVAL, posted as the general system error with the system's text.
    const Case cases[] = {
        {"write lock on a read-only descriptor", readOnly, 0, KO_MSG_BAD_FILE_HANDLE, nullptr},
        {"closed descriptor", 9999, 0, KO_MSG_BAD_FILE_HANDLE, nullptr},
        {"range before the start of the file", fd, -10, KO_MSG_OS_ERROR, std::strerror(EINVAL)},
    };
    for (const Case& c : cases) {
        // A new scope for each case, so the count of one record holds for that case alone.
        ErrorListScope scope;
        EXPECT_EQ(bosRegionLock(c.fd, 0, c.start, 5), 1) << c.what;
        EXPECT_EQ(KoErrorKeeper::getLastErrorNumber(), c.expected) << c.what;
        EXPECT_EQ(scope.list().getCount(), 1u) << c.what;
        if (c.textHas != nullptr && scope.list().getCount() == 1) {
            const char* text = reinterpret_cast<const char*>(scope.list().getLastError()->getErrorText());
            EXPECT_NE(std::strstr(text, c.textHas), nullptr) << c.what << ": " << text;
        }
    }

    // A range another process holds. The child waits for a byte or the end
    // of the pipe, so it also leaves when this side fails and closes it.
    Pipe ready;
    // The ready pipe brings the child's answer back, and this one tells the child to leave.
    Pipe done;
    ASSERT_TRUE(ready.ok() && done.ok());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child must drop its copy of the write end of done as well; holding it, its own read
        // would never see the end of the pipe.
        ready.read.reset();
        done.write.reset();
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 100;
        // Record locks are not inherited over fork, so the child is an owner of its own. F_SETLK
        // returns at once, and a failure reaches the parent as 'n'.
        const char ok = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        (void)!write(ready.write.get(), &ok, 1);
        char c;
        (void)!read(done.read.get(), &c, 1);
        // Leaves without the exit handlers and buffered output copied from the parent.
        _exit(0);
    }
    // Wrapped before the first assertion that could return, so no path leaves the child running.
    ChildProcess child(pid);
    // With this copy closed, a child that dies without writing shows up as the end of the pipe.
    ready.write.reset();
    done.read.reset();
    // The lock below must not be tried before the child reports its own, or it could be granted.
    ASSERT_EQ(readByteWithin(ready.read.get()), 'y') << "the child did not take its lock";
    {
        ErrorListScope scope;
        EXPECT_EQ(bosRegionLock(fd, 0, 10, 5), 1);
        EXPECT_EQ(KoErrorKeeper::getLastErrorNumber(), KO_MSG_FILE_LOCKED);
        EXPECT_EQ(scope.count(), 1u);
    }
    ASSERT_EQ(write(done.write.get(), "x", 1), 1);
    const int status = child.reap();
    // The -1 of a child still running is sorted out first, as the macros expect a real wait
    // status.
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// UTF-16 names reach the file system as their 8-bit (Latin-1) bytes.
TEST(SmallServices, RenameWithUtf16Names)
{
    ErrorListScope scope;
    char from[] = "/tmp/kor\xe9nXXXXXX";
    const int fd = mkstemp(from);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string to = std::string(from) + ".new";
    auto widen = [](const std::string& bytes) {
        std::vector<KoWChar> wide;
        // Taken as unsigned char, because a signed E9 would widen to FFE9 and not to 00E9.
        for (unsigned char b : bytes)
            wide.push_back(b);
        // bosrname gets no length, so the name must end in a zero unit.
        wide.push_back(0);
        return wide;
    };
    const std::vector<KoWChar> wideFrom = widen(from);
    const std::vector<KoWChar> wideTo = widen(to);
    EXPECT_EQ(bosrname(wideFrom.data(), wideTo.data()), 0);
    EXPECT_EQ(access(to.c_str(), F_OK), 0);
    EXPECT_EQ(access(from, F_OK), -1);
    EXPECT_EQ(scope.list().getCount(), 0u);

    EXPECT_EQ(bosrname(wideFrom.data(), wideTo.data()), 1);
    EXPECT_EQ(KoErrorKeeper::getLastErrorNumber(), KO_MSG_CANNOT_RENAME);
    unlink(to.c_str());
}
