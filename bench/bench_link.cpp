// Timing of the serial link against the simulated meter on a pseudo-terminal.
//
// Prints, from one run:
//  - the median time of one ReadCode round trip on the program's default
//    connection and on a link object of its own (MeterLink), next to the same
//    exchange made against the same simulator by the floor (a bare termios exchange: write 12
//    bytes, poll and read until 12 have come back, nothing else), by Qt's
//    QSerialPort (write, waitForBytesWritten, waitForReadyRead until 12 bytes)
//    and by a short python3-serial script;
//  - with the simulator pacing its line at 115200 and at 9600 baud, the time of
//    thirteen reads in a row (the variables panel's sequence) next to the wire
//    time of their 26 frames, 12 bytes of 10 bits each.
//
// Usage: bench_link [round trips per round, default 500] [rounds, default 15]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "MeterSim.h"
#include "SerialLink.h"

#ifdef TARVO_BENCH_QSERIALPORT
#include <QCoreApplication>
#include <QSerialPort>
#endif

#ifndef TARVO_BENCH_DIR
#define TARVO_BENCH_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// One read of `code` by `read` (ReadCode or a link object's), checked.
template <class Read>
bool ReadOk(int code, Read&& read) {
    char reply[kReplyBufferSize];
    const TxStatus status = read(code, reply);
    if (status == kTxDone && reply[0] == '$' && reply[1] == 'D' && reply[11] == '!') return true;
    std::fprintf(stderr, "ReadCode(%d): stato %u, risposta \"%.12s\"\n", code, status, reply);
    return false;
}

bool ReadOk(int code) {
    return ReadOk(code, ReadCode);
}

// Median round trip of `read` in microseconds, or a negative value on failure.
template <class Read>
double RoundTrip(int count, Read&& read) {
    std::vector<double> times;
    for (int i = 0; i < 10 + count; ++i) {
        const auto start = Clock::now();
        if (!ReadOk(11, read)) return -1;
        if (i >= 10) times.push_back(Microseconds(Clock::now() - start));
    }
    return Median(times);
}

// Median ReadCode round trip on the program's default connection.
double LinkRoundTrip(int count) {
    return RoundTrip(count, ReadCode);
}

// The same on a link object of its own, opened on `device` at 115200 baud
// and closed again.
double LinkObjectRoundTrip(const std::string& device, int count) {
    MeterLink link;
    if (link.Open(device, 115200) != OpenStep::None) {
        std::fprintf(stderr, "MeterLink: %s, errore %d\n", device.c_str(), link.State().lastError);
        return -1;
    }
    return RoundTrip(count, [&link](int code, char* reply) { return link.ReadCode(code, reply); });
}

const char kRequest[] = "$R110000000!";

bool ReplyOk(const char* reply) {
    return reply[0] == '$' && reply[1] == 'D' && reply[2] == '1' && reply[3] == '1' &&
           reply[11] == '!';
}

// The floor: the same exchange with nothing but the system calls it needs,
// on a descriptor set to raw 115200 baud. Median in microseconds, negative on
// failure.
double FloorRoundTrip(const std::string& device, int count) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios settings;
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &settings);
    std::vector<double> times;
    for (int i = 0; i < 10 + count; ++i) {
        const auto start = Clock::now();
        if (write(fd, kRequest, kFrameSize) != kFrameSize) break;
        char reply[kFrameSize];
        int got = 0;
        while (got < kFrameSize) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 2000) != 1) break;
            const ssize_t n = read(fd, reply + got, kFrameSize - got);
            if (n <= 0) break;
            got += static_cast<int>(n);
        }
        if (got != kFrameSize || !ReplyOk(reply)) break;
        if (i >= 10) times.push_back(Microseconds(Clock::now() - start));
    }
    close(fd);
    return static_cast<int>(times.size()) == count ? Median(times) : -1;
}

// Qt's QSerialPort, used as its documentation shows for blocking exchanges.
// Median in microseconds, negative on failure or when it was not built in.
double QSerialPortRoundTrip(const std::string& device, int count) {
#ifdef TARVO_BENCH_QSERIALPORT
    QSerialPort port;
    port.setPortName(QString::fromStdString(device));
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "QSerialPort: %s\n", port.errorString().toLocal8Bit().constData());
        return -1;
    }
    port.setBaudRate(QSerialPort::Baud115200);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    std::vector<double> times;
    for (int i = 0; i < 10 + count; ++i) {
        const auto start = Clock::now();
        port.write(kRequest, kFrameSize);
        if (!port.waitForBytesWritten(2000)) break;
        while (port.bytesAvailable() < kFrameSize && port.waitForReadyRead(2000)) {
        }
        const QByteArray reply = port.read(kFrameSize);
        if (reply.size() != kFrameSize || !ReplyOk(reply.constData())) break;
        if (i >= 10) times.push_back(Microseconds(Clock::now() - start));
    }
    port.close();
    return static_cast<int>(times.size()) == count ? Median(times) : -1;
#else
    static_cast<void>(device);
    static_cast<void>(count);
    return -1;
#endif
}

// The python3-serial script's median round trip in microseconds, or a
// negative value when it cannot run.
double PythonRoundTrip(const std::string& device, int count) {
    // The system interpreter carries python3-serial; a python3 found first on
    // PATH may not.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string command = std::string(python) + " " + TARVO_BENCH_DIR +
                                    "/link_roundtrip.py " + device + " " + std::to_string(count) +
                                    " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) continue;
        char line[64] = {};
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        const int status = pclose(pipe);
        if (got && status == 0) return std::atof(line);
    }
    return -1;
}

// Median time in microseconds of the thirteen reads of the variables panel,
// over `runs` runs, against a meter paced at `baud`.
double ThirteenReads(unsigned baud, int runs) {
    PtyMeter::Options options;
    options.paceBaud = baud;
    PtyMeter meter(options);
    if (!meter.Ok() || !ConnectBenchLink(meter.SlavePath(), baud == 9600 ? 0 : 1)) return -1;
    std::vector<double> times;
    for (int run = 0; run < runs + 1; ++run) {
        const auto start = Clock::now();
        for (int code = 1; code <= 13; ++code)
            if (!ReadOk(code)) return -1;
        if (run > 0) times.push_back(Microseconds(Clock::now() - start));
    }
    ReleasePort();
    return Median(times);
}

// "  name   figure us   ratio to the floor", or "not available".
void PrintContestant(const char* name, const std::vector<double>& times, double floor) {
    if (*std::min_element(times.begin(), times.end()) < 0) {
        std::printf("  %-22s not available\n", name);
        return;
    }
    const double median = Median(times);
    std::printf("  %-22s %8.1f us   %5.3f x floor\n", name, median, median / floor);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TARVO_BENCH_QSERIALPORT
    QCoreApplication app(argc, argv);  // QSerialPort's notifiers want one
#endif
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

    // The contestants take turns on the same simulator, so that a busy
    // machine weighs on all of them alike.
    // Many short rounds: on a shared machine the load changes from one round
    // to the next, and the median of the rounds sets that aside.
    const int kRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    PtyMeter meter;
    if (!meter.Ok()) {
        std::fprintf(stderr, "simulatore: %s\n", meter.Error().c_str());
        return 1;
    }
    std::vector<double> floor, link, object, qt, python;
    for (int round = 0; round < kRounds; ++round) {
        floor.push_back(FloorRoundTrip(meter.SlavePath(), count));
        if (!ConnectBenchLink(meter.SlavePath(), 1)) return 1;
        link.push_back(LinkRoundTrip(count));
        ReleasePort();  // the next contestant opens the same port
        object.push_back(LinkObjectRoundTrip(meter.SlavePath(), count));
        qt.push_back(QSerialPortRoundTrip(meter.SlavePath(), count));
        python.push_back(PythonRoundTrip(meter.SlavePath(), count));
    }
    if (*std::min_element(link.begin(), link.end()) < 0 ||
        *std::min_element(floor.begin(), floor.end()) < 0)
        return 1;

    std::printf("One round trip (code 11), unpaced simulator, median of %d rounds of %d:\n",
                kRounds, count);
    const double floorMedian = Median(floor);
    PrintContestant("floor (bare termios)", floor, floorMedian);
    PrintContestant("ReadCode", link, floorMedian);
    PrintContestant("MeterLink::ReadCode", object, floorMedian);
    PrintContestant("QSerialPort", qt, floorMedian);
    PrintContestant("python3-serial", python, floorMedian);

    std::printf("Thirteen reads in a row, paced simulator, median of 5 runs:\n");
    for (const unsigned baud : {115200u, 9600u}) {
        const double measured = ThirteenReads(baud, 5);
        const double wire = 26.0 * 12 * 10 / baud * 1e6;
        std::printf("  %6u baud  measured %10.1f us   wire %10.1f us   ratio %.3f\n", baud,
                    measured, wire, measured / wire);
    }
    return 0;
}
