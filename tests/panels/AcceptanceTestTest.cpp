// The acceptance test engine without the panel: the data file byte for byte,
// the timing of a series, the reply buffers it keeps, and what happens when
// the meter or the disk misbehaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "AcceptanceTest.h"
#include "CommandSet.h"
#include "Files.h"
#include "PanelFixture.h"

namespace {

// std::tm counts years from 1900 and months from 0, so June 2020 is stored as 120 and 5. The
// fields not set here, such as the weekday, stay 0.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Day and month differ and every part but the year has one digit, so swapped fields or missing
// zero padding show in 05/06/2020 09:03:07.
const std::tm kJune5 = LocalTime(2020, 6, 5, 9, 3, 7);

std::string ReadFrame(int code) {
    // The extra byte stays zero and ends the string after a full frame.
    char frame[kFrameSize + 1] = {};
    BuildFixedFrame('R', code, frame);
    return frame;
}

// Takes a plain function pointer, so a lambda without captures can set one fault inside a case
// table while the others keep their defaults.
MeterFaults Faults(void (*set)(MeterFaults&)) {
    MeterFaults faults;
    set(faults);
    return faults;
}

// Clears the whole buffer first, so bytes of an earlier case cannot follow a shorter text. The
// text must fit in kReplyBufferSize, as its length is not checked here.
void Fill(char* buffer, const char* bytes) {
    std::memset(buffer, 0, kReplyBufferSize);
    std::memcpy(buffer, bytes, std::strlen(bytes));
}

}  // namespace

// The engine keeps its state in the global AcceptanceTest, so the fixture resets it on both sides
// of each test; otherwise an open data file or a countdown would carry over into the next one.
class AcceptanceTestTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        ResetAcceptanceTest();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        // The engine is reset before the base class takes down its own part, the reverse of the
        // order in SetUp.
        ResetAcceptanceTest();
        PanelTest::TearDown();
    }

    std::string Path(const std::string& name) const {
        return dir.path().toStdString() + "/" + name;
    }

    // Starts a series of n acquisitions s seconds apart into Path(name).
    void Start(uint32_t n, uint32_t s, const std::string& name) {
        // The same counts go to both calls: BeginSeries checks and prepares, OpenDataFile creates
        // the file, writes the header and starts the countdown. A failed ASSERT in here leaves
        // only this helper, and the calling test goes on.
        std::string error;
        ASSERT_TRUE(BeginSeries({n, s}, error)) << error;
        ASSERT_TRUE(OpenDataFile(Path(name), {n, s}, error)) << error;
    }

    // The meter's value text for a read code, as the data file shows it.
    std::string MeterValue(int code) {
        // The model may only be touched while the lock is held, which lasts until the return.
        auto lock = meter->Lock();
        const std::string v = meter->Model().ValueText(code);
        // Puts the decimal comma before the last of seven digits: 0014130 becomes 001413,0.
        return v.substr(0, 6) + "," + v.substr(6);
    }

    // The directory and the data files in it are removed when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(AcceptanceTestTest, ShortSeriesWritesHeaderAndLinesByteForByte) {
    {
        // The inner block releases the lock before the link starts to exchange frames with the
        // meter.
        auto lock = meter->Lock();
        meter->Model().SetValue(21, 4300127);
        meter->Model().SetValue(22, 4300512);
        meter->Model().SetValue(23, 815);
        meter->Model().SetValue(17, 85);
    }
    Connect();
    Start(2, 1, "prova");
    // Taken from the model instead of being written out, because the test does not set this value
    // itself.
    const std::string h = MeterValue(8);
    EXPECT_EQ(MeterValue(11), "001413,0");
    EXPECT_EQ(MeterValue(19), "000025,3");

    const StepResult first = AcquisitionStep(kJune5);
    EXPECT_TRUE(first.lineWritten);
    EXPECT_FALSE(first.seriesEnded);
    EXPECT_EQ(AcceptanceTest.remaining, 1u);
    // With N=2 and S=1 the second step is also the last: it writes its line, closes the file and
    // brings the countdown to 0.
    const StepResult last = AcquisitionStep(LocalTime(2020, 6, 5, 9, 3, 8));
    EXPECT_TRUE(last.lineWritten);
    EXPECT_TRUE(last.seriesEnded);
    EXPECT_FALSE(last.writeFailed);
    EXPECT_EQ(last.syncStatus, kTxDone);
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    EXPECT_EQ(AcceptanceTest.remaining, 0u);

    // Part numbers show all seven digits, so 815 is padded to 0000815. The cell constant uses only
    // the last four of 0000085, with the comma after the first of them: 0,085. Lines end in CR LF,
    // and the header has a tab before its line end while data lines have none.
    EXPECT_EQ(FileBytes(Path("prova.txt")),
              "data\tora\tn\ts_25_med\tH\tT\tHW-PN=4300127\tSW-PN=4300512\tN-MAT=0000815\t"
              "k-cella=0,085\t\r\n"
              "05/06/2020\t09:03:07\t1\t001413,0\t" +
                  h + "\t000025,3\r\n" + "05/06/2020\t09:03:08\t2\t001413,0\t" + h +
                  "\t000025,3\r\n");

    // Opening the file asks for the four header values once. After that each step reads three
    // codes, with a sync byte before every read.
    std::vector<std::string> expected = {ReadFrame(21), ReadFrame(22), ReadFrame(23),
                                         ReadFrame(17)};
    for (int step = 0; step < 2; ++step)
        for (int code : {8, 11, 19}) {
            expected.push_back("#");
            expected.push_back(ReadFrame(code));
        }
    EXPECT_EQ(Requests(), expected);
}

TEST_F(AcceptanceTestTest, TextsFromReplyBuffers) {
    struct Case {
        const char* reply;
        const char* value;   // as a data line shows it
        const char* cell;    // the k-cella item from the same bytes
        const char* serial;  // the N-MAT item from the same bytes
    };
    // All three texts are cut from fixed positions in the reply: the value from the seven digits
    // at offsets 4 to 10, the cell constant from the last four. In 0012345 these are 001234,5 and
    // 2,345. The characters are not checked, so time-out markers pass straight through. The comma
    // appears only if the part before it is complete: $D110012 gives 0012 without a comma, but 2,
    // for the cell constant.
    const Case cases[] = {
        {"$D110012345!", "001234,5", "k-cella=2,345", "N-MAT=0012345"},
        {"$D170000085!", "000008,5", "k-cella=0,085", "N-MAT=0000085"},
        {"$D170001234!", "000123,4", "k-cella=1,234", "N-MAT=0001234"},
        {"kkkkkkkkkkkk", "kkkkkk,k", "k-cella=k,kkk", "N-MAT=kkkkkkk"},
        {"$D0+++++++++", "++++++,+", "k-cella=+,+++", "N-MAT=+++++++"},
        {"", "", "k-cella=", "N-MAT="},                    // never filled: zero bytes
        {"$D110012", "0012", "k-cella=2,", "N-MAT=0012"},  // a zero byte ends the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Fill(AcceptanceTest.sigma25Mean, c.reply);
        Fill(AcceptanceTest.cellConstant, c.reply);
        Fill(AcceptanceTest.serialNumber, c.reply);
        EXPECT_EQ(ValueText(AcceptanceTest.sigma25Mean), c.value);
        const std::string header = HeaderLine();
        // The tabs and the line end are part of the search, so an item with extra characters
        // around it does not match.
        EXPECT_NE(header.find(std::string("\t") + c.cell + "\t\r\n"), std::string::npos) << header;
        EXPECT_NE(header.find(std::string("\t") + c.serial + "\t"), std::string::npos) << header;
    }
}

TEST_F(AcceptanceTestTest, DataLineFields) {
    StepResult values;
    values.sigma25Mean = "001234,5";
    values.h = "000045,6";
    values.temperature = "000025,3";
    // The acquisition number is written without padding, unlike the date and the time.
    EXPECT_EQ(DataLine(kJune5, 1, values),
              "05/06/2020\t09:03:07\t1\t001234,5\t000045,6\t000025,3\r\n");
    EXPECT_EQ(DataLine(LocalTime(1999, 12, 31, 23, 59, 59), 300, values),
              "31/12/1999\t23:59:59\t300\t001234,5\t000045,6\t000025,3\r\n");
}

// Ticks at which lines are written and the countdown after each tick. No link:
// the exchanges fail at once and only the counting is seen.
TEST_F(AcceptanceTestTest, TimingOfASeries) {
    struct Case {
        uint32_t n;
        uint32_t s;
        std::vector<int> lineTicks;
    };
    // A line is due at tick 1 and then every S ticks, while the series lasts N times S ticks. For
    // N=3 and S=5 the lines fall on 1, 6 and 11 but the series ends at 15, so the last interval
    // also runs out in full.
    const Case cases[] = {
        {3, 5, {1, 6, 11}}, {2, 1, {1, 2}}, {1, 4, {1}}, {4, 2, {1, 3, 5, 7}}, {1, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N=" << c.n << " S=" << c.s);
        // All cases write to the same file name. The line count checked below therefore also shows
        // that opening replaces the old content instead of adding to it.
        ResetAcceptanceTest();
        Start(c.n, c.s, "timing");
        const int ticks = static_cast<int>(c.n * c.s);
        std::vector<int> lineTicks;
        for (int tick = 1; tick <= ticks; ++tick) {
            const StepResult step = AcquisitionStep(kJune5);
            EXPECT_TRUE(step.counted);
            // The countdown is in ticks, not in lines: for N=4 and S=2 it goes from 8 to 0.
            EXPECT_EQ(AcceptanceTest.remaining, static_cast<uint32_t>(ticks - tick));
            EXPECT_EQ(step.seriesEnded, tick == ticks) << "tick " << tick;
            EXPECT_EQ(step.syncStatus, kTxPortUnusable);
            if (step.lineWritten) lineTicks.push_back(tick);
        }
        EXPECT_EQ(lineTicks, c.lineTicks);
        // A step after the end reports that it did not count, so a late timer tick does no harm to
        // the finished file.
        EXPECT_FALSE(AcquisitionStep(kJune5).counted);  // the series is over

        const auto lines = CrLfLines(FileBytes(Path("timing.txt")));
        // One header and N lines. Asserted, because the loop below indexes up to N.
        ASSERT_EQ(lines.size(), c.n + 1);
        for (uint32_t i = 1; i <= c.n; ++i)
            EXPECT_EQ(lines[i], "05/06/2020\t09:03:07\t" + std::to_string(i) +
                                    "\tkkkkkk,k\tkkkkkk,k\tkkkkkk,k");
    }
}

TEST_F(AcceptanceTestTest, SilentMeterGivesKs) {
    Connect();
    // Set before the series starts, so the four header reads go unanswered too and their items are
    // also filled with k.
    SetFaults(Faults([](MeterFaults& f) { f.silent = true; }));
    Start(1, 1, "silent");
    const StepResult step = AcquisitionStep(kJune5);
    EXPECT_TRUE(step.seriesEnded);
    // The unanswered sync byte is reported, yet the step still writes its line.
    EXPECT_EQ(step.syncStatus, kTxNoReply);
    EXPECT_EQ(FileBytes(Path("silent.txt")),
              "data\tora\tn\ts_25_med\tH\tT\tHW-PN=kkkkkkk\tSW-PN=kkkkkkk\tN-MAT=kkkkkkk\t"
              "k-cella=k,kkk\t\r\n"
              "05/06/2020\t09:03:07\t1\tkkkkkk,k\tkkkkkk,k\tkkkkkk,k\r\n");
}

// A read that did not complete is written as the time-out marker: never an
// earlier reply (a lost meter is not a measurement), never an empty column.
TEST_F(AcceptanceTestTest, ReadThatDidNotCompleteWritesTheMarker) {
    struct Case {
        const char* name;
        bool connect;  // the link was connected for the first step
        bool hangUp;   // the meter hangs up after the first step
        bool release;  // the link gives up the port after the first step
        std::string header;
    };
    const std::string answered =
        "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0000000\tSW-PN=0000000\tN-MAT=0000000\t"
        "k-cella=0,085\t";
    // Without a port the reply buffers keep the zero bytes of the reset, so the header items are
    // empty. In the other two cases the header was answered before the link was lost and stays as
    // written.
    const Case cases[] = {
        {"no port before any reply", false, false, false,
         "data\tora\tn\ts_25_med\tH\tT\tHW-PN=\tSW-PN=\tN-MAT=\tk-cella=\t"},
        {"port given up", true, false, true, answered},
        {"meter hung up", true, true, false, answered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAcceptanceTest();
        if (c.connect) {
            // The meter is replaced before its lock is taken; the other way round, the lock would
            // belong to the meter being destroyed.
            if (c.hangUp) meter = std::make_unique<PtyMeter>();
            auto lock = meter->Lock();
            MeterModel::Solution exact;
            // Without noise the readings repeat exactly, so MeterValue(8) asked for after the
            // series still matches what the first line recorded.
            exact.noise = false;
            meter->Model().SetSolution(exact);
            for (int code : {21, 22, 23}) meter->Model().SetValue(code, 0);
        }
        if (c.connect) Connect();
        Start(3, 1, "lost");
        // This step fills the reply buffers when the link is up, so old readings are there that
        // the later steps could wrongly write again.
        const StepResult first = AcquisitionStep(kJune5);
        EXPECT_EQ(first.readFailed, !c.connect);
        if (c.hangUp) meter->HangUp();
        if (c.release) ReleasePort();
        const StepResult second = AcquisitionStep(kJune5);
        EXPECT_TRUE(second.readFailed);
        EXPECT_EQ(second.sigma25Mean, kNoReadingText);
        // The third step completes N=3, so the file has a header and three lines in every case.
        AcquisitionStep(kJune5);

        const auto lines = CrLfLines(FileBytes(Path("lost.txt")));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], c.header);
        if (c.connect) {
            EXPECT_EQ(lines[1],
                      "05/06/2020\t09:03:07\t1\t001413,0\t" + MeterValue(8) + "\t000025,3");
        }
        // Marker lines begin at 2 if the first step was answered, otherwise at 1. The numbering
        // goes on through failed reads.
        for (int i = c.connect ? 2 : 1; i <= 3; ++i)
            EXPECT_EQ(lines[i], "05/06/2020\t09:03:07\t" + std::to_string(i) +
                                    "\tkkkkkk,k\tkkkkkk,k\tkkkkkk,k");
        // Each case decides for itself whether it is connected, so the port must not stay open for
        // the next one.
        ReleasePort();
    }
}

TEST_F(AcceptanceTestTest, DataFileNameAddsTxtUnlessThePathEndsInIt) {
    // 305 bytes in total, to show that the name is not cut to a fixed length.
    const std::string longPath = "/tmp/" + std::string(300, 'a');
    // The ending must be exactly .txt, in lower case and with its dot: prova.TXT and txt both get
    // the suffix. A name that consists only of .txt is left alone, and an empty one becomes .txt.
    const std::pair<std::string, std::string> cases[] = {
        {"/d/prova", "/d/prova.txt"},
        {"/d/prova.txt", "/d/prova.txt"},
        {"/d/prova.TXT", "/d/prova.TXT.txt"},
        {"/d/prova.txtx", "/d/prova.txtx.txt"},
        {"/d/prova.csv", "/d/prova.csv.txt"},
        {".txt", ".txt"},
        {"txt", "txt.txt"},
        {"", ".txt"},
        {longPath, longPath + ".txt"},
        {"/d/misure \xC3\xA0\xC3\xA8", "/d/misure \xC3\xA0\xC3\xA8.txt"},
    };
    for (const auto& [chosen, name] : cases) EXPECT_EQ(DataFileName(chosen), name) << chosen;
}

TEST_F(AcceptanceTestTest, DataFileTakesTheWholePath) {
    // Longer than any short name, with characters outside ASCII (UTF-8 bytes).
    const std::string folder = Path("collaudo del conducimetro \xC3\xA8 lungo");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string chosen = folder + "/misure giornaliere \xC3\xA0";
    std::string error;
    ASSERT_TRUE(BeginSeries({1, 1}, error));
    ASSERT_TRUE(OpenDataFile(chosen, {1, 1}, error)) << error;
    // The path is kept as chosen, without the added .txt.
    EXPECT_EQ(AcceptanceTest.chosenPath, chosen);
    AcquisitionStep(kJune5);
    // The header and the single line of a series with N=1 and S=1.
    EXPECT_EQ(CrLfLines(FileBytes(chosen + ".txt")).size(), 2u);
}

TEST_F(AcceptanceTestTest, CountsAreDecimalDigits) {
    struct Case {
        const char* n;
        const char* s;
        bool accepted;
        uint32_t acquisitions;
        uint32_t interval;
    };
    // An empty field counts as 0 and leading zeros are allowed. Beyond that only ASCII digits
    // pass: no sign, space or point. The product may reach 2147483647: 46341 times 46340 is
    // 2147441940 and passes, 46341 times 46341 is 2147488281 and does not. When the product is 0,
    // a number above 2147483647 is not refused but stored as 4294967295.
    const Case cases[] = {
        {"300", "1", true, 300, 1},
        {"", "1", true, 0, 1},
        {"3", "", true, 3, 0},
        {"0", "0", true, 0, 0},
        {"0003", "05", true, 3, 5},
        {"2147483647", "1", true, 2147483647u, 1},
        {"46341", "46340", true, 46341, 46340},
        // A product of 0 is a read-only run, whatever the other number.
        {"0", "99999999999999999999", true, 0, 4294967295u},
        {"2147483648", "0", true, 4294967295u, 0},
        {"", "4294967296", true, 0, 4294967295u},
        {"2147483648", "1", false, 0, 0},
        {"1", "99999999999999999999", false, 0, 0},
        {"46341", "46341", false, 0, 0},  // product above 2^31 - 1
        {"65536", "65536", false, 0, 0},  // product 2^32: would wrap to 0
        {"12a", "1", false, 0, 0},
        {"1", "x", false, 0, 0},
        {" 3", "1", false, 0, 0},
        {"3 ", "1", false, 0, 0},
        {"-3", "1", false, 0, 0},
        {"+3", "1", false, 0, 0},
        {"1.5", "1", false, 0, 0},
        {"\xD9\xA3", "1", false, 0, 0},  // ARABIC-INDIC DIGIT THREE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.n << "\" \"" << c.s << "\"");
        // Starting from 99 makes a field that the parser failed to set stand out, above all where
        // 0 is expected.
        SeriesCounts counts{99, 99};
        std::string error;
        EXPECT_EQ(ParseSeriesCounts(c.n, c.s, counts, error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(counts.acquisitions, c.acquisitions);
            EXPECT_EQ(counts.interval, c.interval);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST_F(AcceptanceTestTest, EachLineIsOnDiskBeforeTheNextStep) {
    Start(3, 2, "flushed");
    EXPECT_EQ(CrLfLines(FileBytes(Path("flushed.txt"))).size(), 1u);
    // With N=3 and S=2 lines are due at ticks 1, 3 and 5, so the count, header included, grows on
    // every other step. The file is read while the series still has it open, so a line held back
    // in a buffer would be missed.
    const std::size_t expectedLines[] = {2, 2, 3, 3, 4, 4};
    for (std::size_t expected : expectedLines) {
        AcquisitionStep(kJune5);
        EXPECT_EQ(CrLfLines(FileBytes(Path("flushed.txt"))).size(), expected);
    }
}

TEST_F(AcceptanceTestTest, DataFileThatCannotBeCreated) {
    std::string error;
    // BeginSeries does not know the path, so it succeeds; the missing folder shows only when the
    // file is opened.
    ASSERT_TRUE(BeginSeries({2, 1}, error));
    EXPECT_FALSE(OpenDataFile(Path("missing/prova"), {2, 1}, error));
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
    // The message names the file really tried, with .txt added, not the path as chosen.
    EXPECT_NE(error.find(Path("missing/prova.txt")), std::string::npos) << error;
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    // After a failed open with no earlier series nothing is left running, and the next step does
    // not count.
    EXPECT_EQ(AcceptanceTest.remaining, 0u);
    EXPECT_FALSE(AcquisitionStep(kJune5).counted);
}

TEST_F(AcceptanceTestTest, HeaderThatCannotBeWritten) {
    // /dev/full can be opened but refuses every write with ENOSPC, so the open succeeds and the
    // header fails. The link's name already ends in .txt, so the engine opens this very name.
    ASSERT_EQ(::symlink("/dev/full", Path("full.txt").c_str()), 0);
    std::string error;
    ASSERT_TRUE(BeginSeries({2, 1}, error));
    EXPECT_FALSE(OpenDataFile(Path("full.txt"), {2, 1}, error));
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    EXPECT_EQ(AcceptanceTest.remaining, 0u);
}

TEST_F(AcceptanceTestTest, LineThatCannotBeWrittenStopsTheSeries) {
    Start(3, 1, "fills");
    AcquisitionStep(kJune5);
    // The disk fills up: the data file's descriptor now leads to /dev/full.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // dup2 puts /dev/full behind the same descriptor number, so the engine's next write fails
    // without any change to its state. What was written to fills.txt before stays there.
    ASSERT_GE(::dup2(full, AcceptanceTest.dataFile), 0);
    ::close(full);

    const StepResult step = AcquisitionStep(kJune5);
    EXPECT_TRUE(step.writeFailed);
    EXPECT_FALSE(step.lineWritten);
    // A series stopped by a write error does not report a normal end, even though its countdown is
    // set to 0 as well. A caller has to look at writeFailed to tell the two apart.
    EXPECT_FALSE(step.seriesEnded);
    EXPECT_NE(step.error.find(std::strerror(ENOSPC)), std::string::npos) << step.error;
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    EXPECT_EQ(AcceptanceTest.remaining, 0u);
    EXPECT_FALSE(AcquisitionStep(kJune5).counted);
    // The header and the line written before the disk filled up; nothing of the failed line
    // reaches the file.
    EXPECT_EQ(CrLfLines(FileBytes(Path("fills.txt"))).size(), 2u);
}

TEST_F(AcceptanceTestTest, NewSeriesClosesTheEarlierDataFile) {
    Start(5, 1, "first");
    AcquisitionStep(kJune5);
    // Remembered here because the engine sets its own copy to -1 on closing.
    const int earlier = AcceptanceTest.dataFile;
    std::string error;
    // N=0 makes this a read-only run that will open no file, so BeginSeries itself ends the
    // running series. With a product above 0 it would leave that to OpenDataFile.
    ASSERT_TRUE(BeginSeries({0, 1}, error)) << error;
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    EXPECT_EQ(::fcntl(earlier, F_GETFD), -1);  // the descriptor is closed
    EXPECT_EQ(AcceptanceTest.remaining, 0u);
    EXPECT_FALSE(AcquisitionStep(kJune5).counted);
    EXPECT_EQ(CrLfLines(FileBytes(Path("first.txt"))).size(), 2u);
}

// A new series takes over only once its file is open: until then, and when
// the file cannot be made, the running series keeps its file and counters.
TEST_F(AcceptanceTestTest, RunningSeriesGoesOnUntilTheNewFileIsOpen) {
    Start(5, 1, "first");
    AcquisitionStep(kJune5);
    const int earlier = AcceptanceTest.dataFile;
    std::string error;
    ASSERT_TRUE(BeginSeries({2, 3}, error)) << error;
    EXPECT_EQ(AcceptanceTest.dataFile, earlier);
    EXPECT_TRUE(AcquisitionStep(kJune5).lineWritten);  // a tick while the dialog is open

    // The new file cannot be made, so the counts {2, 3} are dropped and the old ones stay in
    // force.
    EXPECT_FALSE(OpenDataFile(Path("missing/second"), {2, 3}, error));
    EXPECT_EQ(AcceptanceTest.dataFile, earlier);
    // Five ticks less the two steps taken so far; the failed attempt cost none.
    EXPECT_EQ(AcceptanceTest.remaining, 3u);
    EXPECT_EQ(AcceptanceTest.interval, 1u);
    EXPECT_EQ(AcceptanceTest.chosenPath, Path("first"));
    EXPECT_TRUE(AcquisitionStep(kJune5).lineWritten);

    ASSERT_TRUE(BeginSeries({2, 3}, error)) << error;
    ASSERT_TRUE(OpenDataFile(Path("second"), {2, 3}, error)) << error;
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(::fcntl(earlier, F_GETFD), -1);  // closed once the new one was open
    // Two acquisitions 3 seconds apart make 6 ticks, and line numbers start again at 1.
    EXPECT_EQ(AcceptanceTest.remaining, 6u);
    EXPECT_EQ(AcceptanceTest.lineNumber, 1u);
    // The header and three lines: one before the new series was asked for, one while it was being
    // set up, and one after the failed open.
    EXPECT_EQ(CrLfLines(FileBytes(Path("first.txt"))).size(), 4u);
    EXPECT_EQ(CrLfLines(FileBytes(Path("second.txt"))).size(), 1u);
}

TEST_F(AcceptanceTestTest, StopClosesTheFileAndKeepsTheRest) {
    Start(5, 1, "stopped");
    AcquisitionStep(kJune5);
    std::string error;
    EXPECT_TRUE(StopSeries(error));
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    // Stopping drops the four ticks that were left. The line number stays at 2, the number the
    // next line would have had.
    EXPECT_EQ(AcceptanceTest.remaining, 0u);
    EXPECT_EQ(AcceptanceTest.lineNumber, 2u);
    EXPECT_EQ(AcceptanceTest.chosenPath, Path("stopped"));
    // Again, with no data file open: nothing changes.
    EXPECT_TRUE(StopSeries(error));
    EXPECT_EQ(AcceptanceTest.lineNumber, 2u);
    EXPECT_EQ(AcceptanceTest.chosenPath, Path("stopped"));
    EXPECT_EQ(CrLfLines(FileBytes(Path("stopped.txt"))).size(), 2u);
}

// Whatever the meter does, every due line is written and the series ends.
TEST_F(AcceptanceTestTest, MisbehavingMeterNeverStopsASeries) {
    struct Case {
        const char* name;
        MeterFaults faults;
        const char* sigmaInFirstLine;  // nullptr: not checked
    };
    // The hang-up comes last because the cases share one connection and no later case could get an
    // answer. Each fault set is built from defaults, so no fault is carried from one case to the
    // next.
    const Case cases[] = {
        {"silent", Faults([](MeterFaults& f) { f.silent = true; }), "kkkkkk,k"},
        {"late", Faults([](MeterFaults& f) { f.lateReplyMs = 200; }), nullptr},
        {"short", Faults([](MeterFaults& f) { f.shortReplyBytes = 5; }), nullptr},
        {"high", Faults([](MeterFaults& f) { f.highBytes = true; }),
         "\xE0\xE1\xE2\xE3\xE4\xE5,\xE6"},
        {"wrongcode", Faults([](MeterFaults& f) { f.wrongCode = true; }), nullptr},
        {"stops", Faults([](MeterFaults& f) { f.silentAfterFrames = 9; }), nullptr},
        {"hangup", Faults([](MeterFaults& f) { f.hangUpAfterFrames = 7; }),
         nullptr},  // last: the line is gone
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFaults(c.faults);
        // The header is read under the fault as well, so opening the file must also get by with
        // bad replies.
        Start(2, 1, c.name);
        EXPECT_TRUE(AcquisitionStep(kJune5).lineWritten);
        const StepResult last = AcquisitionStep(kJune5);
        EXPECT_TRUE(last.lineWritten);
        EXPECT_TRUE(last.seriesEnded);
        // Connection faults must not cost a line: a header and both data lines are expected in
        // every case.
        const auto lines = CrLfLines(FileBytes(Path(c.name) + ".txt"));
        ASSERT_EQ(lines.size(), 3u);
        // rfind with start position 0 matches only at the beginning of the line, so this checks
        // the date, time and number and leaves the values open.
        EXPECT_EQ(lines[1].rfind("05/06/2020\t09:03:07\t1\t", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("05/06/2020\t09:03:07\t2\t", 0), 0u) << lines[2];
        if (c.sigmaInFirstLine != nullptr) {
            // Date, time and number take 22 characters with their tabs (11 + 9 + 2), so the first
            // value starts at offset 22. It is 8 long: six characters, the comma and one more.
            EXPECT_EQ(lines[1].substr(22, 8), c.sigmaInFirstLine) << lines[1];
        }
    }
}
