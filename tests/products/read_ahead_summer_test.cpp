// The deep check's readers: files read and summed ahead of the caller by a few threads, answered in list order.
#include <products/ReadAheadSummer.h>

#include <core/Utilities.h>

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "support/Files.h"
#include "support/HungMount.h"

#include <unistd.h>

using product::ReadAheadSummer;

namespace
{
struct Written
{
    juce::File file;
    juce::MemoryBlock bytes;
};

Written writeFile (const juce::File& folder, const juce::String& name, size_t size, int seed)
{
    Written w { folder.getChildFile (name), {} };
    w.bytes.setSize (size);
    juce::Random random (seed);
    auto* data = static_cast<juce::uint8*> (w.bytes.getData());

    for (size_t i = 0; i < size; ++i)
        data[i] = (juce::uint8) random.nextInt (256);

    if (size == 0)
        w.file.create(); // replaceWithData deletes the file for no bytes
    else
        w.file.replaceWithData (w.bytes.getData(), w.bytes.getSize());

    return w;
}

uint32_t crcOf (const juce::MemoryBlock& bytes)
{
    return crc32cExtend (0, bytes.getData(), bytes.getSize());
}

class ReadAheadSummerTest : public ::testing::Test
{
protected:
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("summer");
};
} // namespace

TEST_F (ReadAheadSummerTest, EverySizeAroundTheChunkSumsAsOneReadWould)
{
    ASSERT_TRUE (folder.createDirectory());
    constexpr auto chunk = ReadAheadSummer::chunkSize;
    const size_t sizes[] = { 0, 1, chunk - 1, chunk, chunk + 1, 3 * chunk + 5, 4 * chunk + 7 };

    std::vector<Written> written;
    std::vector<ReadAheadSummer::Entry> entries;

    for (const auto size : sizes)
    {
        written.push_back (writeFile (folder, "f" + juce::String ((int) written.size()), size, (int) size));
        entries.push_back ({ written.back().file.getFullPathName().toStdString(), (int64_t) size });
    }

    ReadAheadSummer summer (entries);

    for (size_t i = 0; i < written.size(); ++i)
    {
        const auto outcome = summer.sum (i, {});
        EXPECT_TRUE (outcome.read) << sizes[i];
        EXPECT_FALSE (outcome.stopped);
        EXPECT_EQ (outcome.bytesRead, (int64_t) sizes[i]);
        EXPECT_EQ (outcome.crc, crcOf (written[i].bytes)) << sizes[i];
    }
}

TEST_F (ReadAheadSummerTest, MissingWrongSizedAndLeftOutFilesDoNotDisturbTheOthers)
{
    ASSERT_TRUE (folder.createDirectory());
    const auto a = writeFile (folder, "a", 700000, 1);
    const auto b = writeFile (folder, "b", 5000, 2);
    const auto c = writeFile (folder, "c", 900000, 3);
    const auto d = writeFile (folder, "d", 300, 4);

    ReadAheadSummer summer ({
        { a.file.getFullPathName().toStdString(), 700000 },
        { folder.getChildFile ("missing").getFullPathName().toStdString(), 10 },
        { b.file.getFullPathName().toStdString(), 4999 },     // listed with another size
        { c.file.getFullPathName().toStdString(), 900000 },   // left out by the caller
        { folder.getFullPathName().toStdString(), 4096 },     // a folder
        { d.file.getFullPathName().toStdString(), 300 },
    });

    EXPECT_EQ (summer.sum (0, {}).crc, crcOf (a.bytes));
    EXPECT_FALSE (summer.sum (1, {}).read);
    EXPECT_FALSE (summer.sum (2, {}).read);
    EXPECT_FALSE (summer.sum (4, {}).read);

    const auto last = summer.sum (5, {});
    EXPECT_TRUE (last.read);
    EXPECT_EQ (last.crc, crcOf (d.bytes));

    // Asked again after the reader is done: an answer, not a wait.
    EXPECT_FALSE (summer.sum (5, {}).read);
}

TEST_F (ReadAheadSummerTest, AStopEndsTheFileAtOnceAndTheNextFileIsStillRight)
{
    ASSERT_TRUE (folder.createDirectory());
    // A sparse file of 1 GiB: its reading lasts long enough for the stop to come first.
    const auto big = folder.getChildFile ("big");
    constexpr int64_t bigSize = int64_t (1) << 30;
    {
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
    }
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) bigSize), 0);
    const auto next = writeFile (folder, "next", 123456, 6);

    for (const int readers : { 1, 3 })
    {
        ReadAheadSummer summer ({ { big.getFullPathName().toStdString(), bigSize },
                                  { next.file.getFullPathName().toStdString(), 123456 } },
                                readers);

        int asked = 0;
        const auto stopped = summer.sum (0, [&asked] { return ++asked >= 2; });
        EXPECT_TRUE (stopped.stopped) << readers;
        EXPECT_FALSE (stopped.read);
        EXPECT_LT (stopped.bytesRead, bigSize);

        // With one reader, the file after the stopped one is read only once the reader has left it.
        const auto outcome = summer.sum (1, {});
        EXPECT_TRUE (outcome.read) << readers;
        EXPECT_EQ (outcome.crc, crcOf (next.bytes));
    }
}

TEST_F (ReadAheadSummerTest, ManyFilesInAnyNumberOfReadersComeBackInListOrderWithTheirOwnSums)
{
    ASSERT_TRUE (folder.createDirectory());
    std::vector<Written> written;
    std::vector<ReadAheadSummer::Entry> entries;

    for (int i = 0; i < 60; ++i)
    {
        const auto size = (size_t) ((i * 7919) % 300000) + (i % 5 == 0 ? ReadAheadSummer::chunkSize : 0);
        written.push_back (writeFile (folder, "f" + juce::String (i), size, 100 + i));
        entries.push_back ({ written.back().file.getFullPathName().toStdString(), (int64_t) size });
    }

    for (const int readers : { 1, 2, 4, 7 })
    {
        ReadAheadSummer summer (entries, readers);

        for (size_t i = 0; i < written.size(); ++i)
        {
            // Every third file left out: the readers give it up or drop what they found.
            if (i % 3 == 1)
                continue;

            const auto outcome = summer.sum (i, {});
            ASSERT_TRUE (outcome.read) << readers << " " << i;
            EXPECT_EQ (outcome.bytesRead, (int64_t) written[i].bytes.getSize());
            EXPECT_EQ (outcome.crc, crcOf (written[i].bytes)) << readers << " " << i;
        }
    }
}

TEST_F (ReadAheadSummerTest, DestroyedWhileReadingEndsWithoutWaitingForTheFiles)
{
    ASSERT_TRUE (folder.createDirectory());
    const auto big = writeFile (folder, "big", 5 * ReadAheadSummer::chunkSize, 7);
    std::vector<ReadAheadSummer::Entry> entries (50, { big.file.getFullPathName().toStdString(), (int64_t) big.bytes.getSize() });

    for (int round = 0; round < 5; ++round)
    {
        ReadAheadSummer summer (entries);

        if (round % 2 == 1)
        {
            EXPECT_TRUE (summer.sum (0, {}).read);
        }
    }
}

// A listed path may hold anything: what is no regular file is not read, and never waited on, so the
// readers and the check behind them end.
TEST_F (ReadAheadSummerTest, WhatIsNoRegularFileIsNotReadAndNeverWaitedOn)
{
    using tavrotest::NotTheFile;

    ASSERT_TRUE (folder.getChildFile ("listed").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("outside").createDirectory());
    const std::string bytes = "outside";
    std::vector<ReadAheadSummer::Entry> entries;
    std::vector<std::string> pipes;

    for (const auto kind : tavrotest::everyNotTheFile)
    {
        bool made = false;
        entries.push_back ({ folder.getChildFile ("listed/" + juce::String ((int) kind)).getFullPathName().toStdString(), (int64_t) bytes.size() });
        pipes.push_back (tavrotest::putInPlaceOfFile (kind, entries.back().path, folder.getChildFile ("outside").getFullPathName().toStdString(),
                                                      made, bytes));
        ASSERT_TRUE (made) << tavrotest::describe (kind);
    }

    tavrotest::PipeWatch watch (pipes);

    {
        // One reader per file: each takes one at once, however they are asked for.
        ReadAheadSummer summer (entries, (int) entries.size());

        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto kind = tavrotest::everyNotTheFile[i];
            SCOPED_TRACE (tavrotest::describe (kind));
            const auto outcome = summer.sum (i, {});

            // A link is followed, as the check's look at the file follows it.
            EXPECT_EQ (outcome.read, kind == NotTheFile::linkOut);
            EXPECT_EQ (outcome.crc, kind == NotTheFile::linkOut ? crc32cExtend (0, bytes.data(), bytes.size()) : 0u);
        }
    }

    EXPECT_TRUE (watch.finish()) << "a reader waited on a FIFO";
}

// Files on a drive that never answers: after the bound the file is not answering (the wait told its
// folder first), the readers held in the kernel are left to the drive, and no more than the cap of them
// ever are: a summer started at the cap touches no drive. Once the drive is gone they end, and files
// are read again.
TEST_F (ReadAheadSummerTest, ADriveThatNeverAnswersIsToldAndLeavesNoMoreReadersThanTheCap)
{
    ASSERT_TRUE (folder.createDirectory());
    tavrotest::HungMount mount (folder.getChildFile ("share"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.whyNot();

    struct BoundAgain
    {
        BoundAgain() { ReadAheadSummer::setBoundForTesting (1200); }
        ~BoundAgain() { ReadAheadSummer::setBoundForTesting (0); }
    } bound;

    const auto healthy = writeFile (folder, "healthy", 1000, 3);
    const auto onShare = mount.root().getChildFile ("Samples/a.wav").getFullPathName().toStdString();
    int touchingSummers = 0;

    for (int round = 0; round < ReadAheadSummer::maxLeft + 3; ++round)
    {
        SCOPED_TRACE (round);
        const bool atCap = ReadAheadSummer::getNumLeft() >= ReadAheadSummer::maxLeft;
        touchingSummers += atCap ? 0 : 1;
        std::vector<std::string> told;

        {
            ReadAheadSummer summer ({ { onShare, 10 }, { onShare, 10 }, { healthy.file.getFullPathName().toStdString(), 1000 } }, 2);
            const auto outcome = summer.sum (0, {}, [&told] (const std::string& f) { told.push_back (f); });
            EXPECT_TRUE (outcome.notAnswering);
            EXPECT_FALSE (outcome.statted);
            // Once a drive did not answer, nothing else of the list is asked.
            EXPECT_TRUE (summer.sum (2, {}).notAnswering);
        }

        // The wait told its folder past the notice time, and cleared it at its end; at the cap, no wait.
        if (atCap)
            EXPECT_TRUE (told.empty());
        else
            EXPECT_EQ (told, (std::vector<std::string> { mount.root().getChildFile ("Samples").getFullPathName().toStdString(), std::string() }));

        EXPECT_LE (ReadAheadSummer::getNumLeft(), ReadAheadSummer::maxLeft);
    }

    EXPECT_LT (touchingSummers, ReadAheadSummer::maxLeft + 3) << "a summer at the cap started readers";

    mount.end();
    const auto until = juce::Time::getMillisecondCounter() + 60000;

    while (ReadAheadSummer::getNumLeft() > 0 && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (5);

    EXPECT_EQ (ReadAheadSummer::getNumLeft(), 0);

    ReadAheadSummer again ({ { healthy.file.getFullPathName().toStdString(), 1000 } });
    const auto outcome = again.sum (0, {});
    EXPECT_TRUE (outcome.read);
    EXPECT_EQ (outcome.crc, crcOf (healthy.bytes));
}
