// The kit's reads and writes: whole ranges or an error, the end of a file told
// apart from a failure, a full device as ENOSPC, and signals that interrupt a
// blocking read or write neither lose nor repeat a byte.
#include "system/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "system/fd.h"

namespace {

using platform::Fd;

Fd FileWith(const TempDir& dir, const std::string& bytes) {
    const std::string path = dir.Path() + "/dati";
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.ok());
    EXPECT_EQ(platform::WriteFull(fd.get(), bytes.data(), bytes.size()), 0);
    return fd;
}

TEST(Io, PreadFullReadsTheWholeRangeOrSaysWhereItEnded) {
    TempDir dir;
    const Fd fd = FileWith(dir, "0123456789");
    struct Case {
        std::size_t n;
        std::uint64_t at;
        int result;
        std::string read;  // when the result is 0
    } const cases[] = {
        {10, 0, 0, "0123456789"},             // exactly the file
        {4, 6, 0, "6789"},                    // up to its last byte
        {0, 10, 0, ""},                       // nothing, at the end
        {11, 0, platform::kEndOfFile, ""},    // one byte past the end
        {1, 10, platform::kEndOfFile, ""},    // starting at the end
        {5, 1000, platform::kEndOfFile, ""},  // far past it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " at " + std::to_string(c.at));
        std::string buf(c.n, '\0');
        EXPECT_EQ(platform::PreadFull(fd.get(), buf.data(), c.n, c.at), c.result);
        if (c.result == 0) {
            EXPECT_EQ(buf, c.read);
        }
    }
    char b[4];
    EXPECT_EQ(platform::PreadFull(-1, b, sizeof b, 0), EBADF);
    EXPECT_NE(platform::kEndOfFile, EBADF);
}

TEST(Io, ReadsOfWhatIsThereStopAtTheEnd) {
    TempDir dir;
    const Fd fd = FileWith(dir, "abcdef");
    struct Case {
        std::size_t cap;
        std::string got;
    } const cases[] = {{3, "abc"}, {6, "abcdef"}, {100, "abcdef"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
        std::string buf(c.cap, '\0');
        std::size_t got = 99;
        EXPECT_EQ(platform::ReadUpTo(fd.get(), buf.data(), c.cap, got), 0);
        EXPECT_EQ(buf.substr(0, got), c.got);
    }
    ASSERT_EQ(::lseek(fd.get(), 2, SEEK_SET), 2);
    std::string all = "prima:";
    EXPECT_EQ(platform::ReadUntilEnd(fd.get(), all), 0);
    EXPECT_EQ(all, "prima:cdef");
    std::size_t got = 99;
    char b[4];
    EXPECT_EQ(platform::ReadSome(fd.get(), b, sizeof b, got), 0);
    EXPECT_EQ(got, 0u);  // at the end
    EXPECT_EQ(platform::PreadSome(fd.get(), b, sizeof b, 4, got), 0);
    EXPECT_EQ(std::string(b, got), "ef");
    std::string none;
    EXPECT_EQ(platform::ReadUntilEnd(-1, none), EBADF);
}

TEST(Io, WritesPlaceTheirBytesAndReportTheSystemsError) {
    TempDir dir;
    const Fd fd = FileWith(dir, "0123456789");
    ASSERT_EQ(platform::PwriteFull(fd.get(), "AB", 2, 3), 0);
    ASSERT_EQ(platform::PwriteFull(fd.get(), "Z", 1, 12), 0);  // past the end: a gap of zeros
    std::string back(13, '?');
    ASSERT_EQ(platform::PreadFull(fd.get(), back.data(), back.size(), 0), 0);
    EXPECT_EQ(back, std::string("012AB56789\0\0Z", 13));
    // The position is the plain write's, untouched by the positioned ones.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 10);

    const Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (full.ok()) {
        EXPECT_EQ(platform::WriteFull(full.get(), "x", 1), ENOSPC);
        EXPECT_EQ(platform::PwriteFull(full.get(), "x", 1, 0), ENOSPC);
    }
    const Fd readOnly(::open((dir.Path() + "/dati").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(platform::WriteFull(readOnly.get(), "x", 1), EBADF);
    EXPECT_EQ(platform::PwriteFull(readOnly.get(), "x", 1, 0), EBADF);
    EXPECT_EQ(platform::WriteFull(readOnly.get(), "", 0), 0);  // nothing to write
}

std::atomic<int> signalsTaken{0};
void Take(int) { signalsTaken.fetch_add(1, std::memory_order_relaxed); }

// A handler without SA_RESTART: a blocking read or write the signal lands in
// returns EINTR (or a partial count), as under a terminal's or a timer's signals.
struct InterruptingSignal {
    struct sigaction before {};
    InterruptingSignal() {
        struct sigaction sa {};
        sa.sa_handler = Take;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(SIGUSR1, &sa, &before);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &before, nullptr); }
};

// Interrupts `target` until `done`, pausing between signals so that the
// target gets back into its blocking call.
void Pester(pthread_t target, const std::atomic<bool>& done) {
    while (!done.load()) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string Patterned(std::size_t n) {
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    return data;
}

// Both ends of a pipe interrupted over and over: the reader waiting in an
// empty pipe (the writer hands over a little at a time), or the writer blocked
// on a full one (it writes a megabyte at once while the reader waits first).
TEST(Io, SignalsDuringABlockingReadOrWriteLoseNoByte) {
    struct Case {
        const char* name;
        std::size_t size, piece;
        std::chrono::microseconds writerPause, readerPause;
    } const cases[] = {
        {"read", 64 * 1000, 1000, std::chrono::microseconds(300), {}},
        {"write", 1 << 20, 1 << 20, {}, std::chrono::milliseconds(20)},
    };
    InterruptingSignal handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signalsTaken = 0;
        const std::string data = Patterned(c.size);
        int p[2];
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        Fd in(p[0]), out(p[1]);
        std::atomic<bool> done{false};
        int writeResult = -2;
        std::thread writer([&] {
            writeResult = 0;
            for (std::size_t at = 0; writeResult == 0 && at < data.size(); at += c.piece) {
                std::this_thread::sleep_for(c.writerPause);
                writeResult = platform::WriteFull(out.get(), data.data() + at, c.piece);
            }
            out.Reset();
        });
        std::thread pesterWriter([&] { Pester(writer.native_handle(), done); });
        const pthread_t self = ::pthread_self();
        std::thread pesterReader([&] { Pester(self, done); });

        std::this_thread::sleep_for(c.readerPause);
        char first[100];
        std::size_t n = 0;
        int readResult = platform::ReadUpTo(in.get(), first, sizeof first, n);
        std::string got(first, n);
        if (readResult == 0) readResult = platform::ReadUntilEnd(in.get(), got);
        done = true;
        writer.join();
        pesterWriter.join();
        pesterReader.join();

        EXPECT_EQ(readResult, 0);
        EXPECT_EQ(writeResult, 0);
        EXPECT_GT(signalsTaken.load(), 0);
        ASSERT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
    }
}

}  // namespace
