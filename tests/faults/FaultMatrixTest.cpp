// The fault matrix: every way the meter or its port can fail, produced by the
// real tarvo_meter_sim program on a pseudo-terminal, and what the operator
// then sees in the real panels: the boxes with their texts and captions, the
// field texts, the markers. One row per fault; docs/faults.md shows the same
// table in words.
//
// The serial panel's "Connetti!" opens COM1, mapped to a symbolic link to the
// simulator's terminal. The read time-out is long where every reply comes
// whole, and shortened to kWaitedOutMs in the cases that wait time-outs out,
// so that the whole matrix runs in about a minute; every case also checks
// that its exchanges end within their time-outs (a hang guard, not a speed
// check).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AcceptanceTest.h"
#include "CImposta_Param_ComDlg.h"
#include "CMemoryDlg.h"
#include "CReadVarDlg.h"
#include "CReadstackDlg.h"
#include "CReaduserDlg.h"
#include "CSetCurDlg.h"
#include "CWriteParDlg.h"
#include "CreadparDlg.h"
#include "Files.h"
#include "MeterProcess.h"
#include "MeterSim.h"
#include "PanelRows.h"
#include "Prompter.h"
#include "SerialLink.h"
#include "Waits.h"

// Field texts in failure messages as text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Clock = std::chrono::steady_clock;

// The read time-out of the cases whose replies come whole, instead of 2000 ms:
// no exchange waits it out.
constexpr int kAnswerTimeoutMs = static_cast<int>(kReplyWait.count());
// The read time-out of the cases that wait time-outs out, a dozen at most:
// the few bytes they get come from the simulator within milliseconds on an
// idle machine.
constexpr int kWaitedOutMs = 1000;
// What a case may take beyond its exchanges' time-outs before it counts as hung.
constexpr int kHangSlackMs = 20000;

constexpr int kConnect = 1003;     // serial panel "Connetti!"
constexpr int kDisconnect = 1187;  // serial panel "Disconnetti!"
constexpr uid_t kNobody = 65534;   // the unprivileged user of the permission case

// ---------------------------------------------------------------------------
// What the operator sees.

struct Box {
    QString text;
    QString caption;
    bool operator==(const Box& other) const {
        return text == other.text && caption == other.caption;
    }
};

void PrintTo(const Box& box, std::ostream* out) {
    *out << '{' << box.caption.toStdString() << " | " << box.text.toStdString() << '}';
}

// The read-failure box; the variables panel appends the read's place.
Box ReadFailure(int status, int place = 0) {
    QString text = QStringLiteral("Errori nei Timeouts della seriale");
    if (place > 0) text += QString::number(place);
    return {text, QStringLiteral("ERROR  MESSAGE     9#EM%1").arg(status)};
}
std::vector<Box> ReadFailures(std::vector<int> statuses) {
    std::vector<Box> boxes;
    for (int status : statuses) boxes.push_back(ReadFailure(status));
    return boxes;
}
std::vector<Box> Repeated(int count, int status) {
    return ReadFailures(std::vector<int>(static_cast<std::size_t>(count), status));
}
// The variables panel numbers each box with the place of its read.
std::vector<Box> NumberedFailures(std::vector<int> statuses) {
    std::vector<Box> boxes;
    for (std::size_t i = 0; i < statuses.size(); ++i)
        boxes.push_back(ReadFailure(statuses[i], static_cast<int>(i) + 1));
    return boxes;
}
// `first` for the first read, `status` for the `count` - 1 after it.
std::vector<int> FirstThen(int first, int count, int status) {
    std::vector<int> statuses(static_cast<std::size_t>(count), status);
    statuses.front() = first;
    return statuses;
}

const Box kPortOpened{QStringLiteral("Porta aperta correttamente"), QStringLiteral("OK\t#OK1")};
const Box kDisconnected{
    QStringLiteral("Disconnessione della porta seriale e chiusura della comunicazione"),
    QStringLiteral("INFORMATION  MESSAGE  #EM07")};
const Box kAlreadyClosed{QStringLiteral("Porta seriale già chiusa      "),
                         QStringLiteral("INFORMATION  MESSAGE  #EM08")};
Box OpenFailed(int error) {
    return {QStringLiteral("Non sono riuscito ad aprire la porta seriale,\nalla connessione.\n"
                           "Errore #%1")
                .arg(error),
            QStringLiteral("ERROR MESSAGE\t\t#EM1")};
}

using Fields = std::vector<std::pair<int, QString>>;

Fields Placeholders(const ReadRow* rows, int count) {
    Fields fields;
    for (int i = 0; i < count; ++i)
        fields.emplace_back(rows[i].fieldId, QString::fromLatin1(rows[i].placeholder));
    return fields;
}

// The seven value characters the simulated meter (no noise) answers for rows
// shown without a decimal point.
Fields MeterValues(const ReadRow* rows, int count) {
    MeterModel model;
    MeterModel::Solution solution;
    solution.noise = false;
    model.SetSolution(solution);
    Fields fields;
    for (int i = 0; i < count; ++i)
        fields.emplace_back(rows[i].fieldId, QString::fromStdString(model.ValueText(rows[i].code)));
    return fields;
}

Fields operator+(Fields a, const Fields& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Value bytes 0xE0 ... 0xE6 in every stack reply: size and used amount show
// them as U+FFE0 ..., the share cannot be computed.
Fields HighByteStackRows() {
    Fields fields;
    for (const StackRow& row : kStackRows) {
        fields.emplace_back(row.sizeId, QStringLiteral("\uFFE0\uFFE1\uFFE2"));
        fields.emplace_back(row.usedId, QStringLiteral("\uFFE4\uFFE5\uFFE6"));
        fields.emplace_back(row.percentId, QStringLiteral("--.-"));
    }
    return fields;
}

// ---------------------------------------------------------------------------
// The table.

enum class PanelKind {
    ReadVar,
    ReadUser,
    ReadPar,
    ReadStack,
    Calibration,
    OutputCurrent,
    Acceptance
};

std::unique_ptr<Dialog> MakePanel(PanelKind kind) {
    switch (kind) {
        case PanelKind::ReadVar:
            return std::make_unique<CReadVarDlg>();
        case PanelKind::ReadUser:
            return std::make_unique<CReaduserDlg>();
        case PanelKind::ReadPar:
            return std::make_unique<CreadparDlg>();
        case PanelKind::ReadStack:
            return std::make_unique<CReadstackDlg>();
        case PanelKind::Calibration:
            return std::make_unique<CWriteParDlg>();
        case PanelKind::OutputCurrent:
            return std::make_unique<CSetCurDlg>();
        case PanelKind::Acceptance:
            break;
    }
    return std::make_unique<CMemoryDlg>();
}

// One thing the operator does in the panel.
struct Step {
    enum Kind { Press, Type, Tick } kind;
    int id;
    const char* text;
};
Step Press(int id) {
    return {Step::Press, id, nullptr};
}
Step Type(int id, const char* text) {
    return {Step::Type, id, text};
}
Step Tick(int timerId) {
    return {Step::Tick, timerId, nullptr};
}

// What happens to the port around the exchanges.
enum class Event {
    None,           // "Connetti!" opens the port
    PortHeld,       // another process holds the port open, exclusively
    NoPermission,   // this user may not open the device
    HangUpBetween,  // after one good step the meter hangs up and comes back at the same link
};

struct Case {
    const char* name;
    std::vector<std::string> meterOptions;  // of tarvo_meter_sim, besides --link and --no-noise
    Event event;
    PanelKind panel;
    std::vector<Step> steps;
    int exchanges;                                // transactions the steps make, for the hang guard
    std::vector<Box> boxes;                       // every box the steps show, in order
    Fields fields;                                // field texts after the steps
    std::vector<std::string> dataFileHolds = {};  // acceptance test: pieces of the data file
    Fields afterReconnect = {};        // HangUpBetween: the first step again after reconnecting
    int timeoutMs = kAnswerTimeoutMs;  // the read time-out of every exchange
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<Case>& Matrix() {
    static const std::vector<Case> cases = {
        {"Silent",
         {"--silent"},
         Event::None,
         PanelKind::Acceptance,
         // One acquisition, one second: Start reads the identity, one tick ends the series.
         {Type(1198, "1"), Type(1199, "1"), Press(1200), Tick(CMemoryDlg::kTimerId)},
         4 + 6,
         {{QStringLiteral("SCRITTURA NEL FILE TERMINATA"),
           QStringLiteral("INFORMATION MESSAGE     8#EM9")}},
         {{1204, QStringLiteral("0")}},
         {"HW-PN=kkkkkkk\t", "k-cella=k,kkk\t", "\tkkkkkk,k\tkkkkkk,k\tkkkkkk,k\r\n"},
         {},
         kWaitedOutMs},
        {"SilentAfterThree",
         {"--silent-after", "3"},
         Event::None,
         PanelKind::ReadPar,
         {Press(1077), Press(1118)},
         10 + 1,
         Repeated(7, 9),
         MeterValues(kReadParRows, 3) + Placeholders(kReadParRows + 3, 4) +
             Fields{{1146, QStringLiteral("ERRORE1")}},
         {},
         {},
         kWaitedOutMs},
        {"ShortReply",
         {"--short", "5"},
         Event::None,
         PanelKind::ReadVar,
         {Press(1008)},
         13,
         NumberedFailures(FirstThen(1, 13, 1)),
         Placeholders(kReadVarRows, 13),
         {},
         {},
         kWaitedOutMs},
        // The reply to the first read comes while the second waits and is refused
        // there; the reply to the second comes after the third has timed out.
        // Replies 3 s after their request, time-outs of 2 s: a second's room
        // on either side.
        {"LateBeyondTimeout",
         {"--late", "3000"},
         Event::None,
         PanelKind::ReadUser,
         {Press(1081)},
         3,
         ReadFailures({9, 1, 9}),
         Placeholders(kReadUserRows, 3),
         {},
         {},
         kReadTimeoutMs},
        {"LateWithinTimeout",
         {"--late", "100"},
         Event::None,
         PanelKind::ReadPar,
         {Press(1077)},
         10,
         {},
         MeterValues(kReadParRows, 10)},
        {"WrongCode",
         {"--wrong-code"},
         Event::None,
         PanelKind::ReadUser,
         {Press(1081)},
         3,
         Repeated(3, 1),
         Placeholders(kReadUserRows, 3)},
        {"NoEnd",
         {"--no-end"},
         Event::None,
         PanelKind::Calibration,
         {Press(1155)},
         2,
         Repeated(2, 1),
         {{1149, QString()}, {1151, QString()}}},
        // The stack panel takes any reply that arrives.
        {"HighBytes",
         {"--high-bytes"},
         Event::None,
         PanelKind::ReadStack,
         {Press(1077)},
         7,
         {},
         HighByteStackRows()},
        {"Garbage",
         {"--wrong-code", "--no-end", "--high-bytes"},
         Event::None,
         PanelKind::OutputCurrent,
         {Press(1208)},
         2,
         {ReadFailure(1)},
         {{1207, QStringLiteral("PROVA_N_INF")}}},
        // Five bytes of the first reply, then the line goes: the link gives the
        // port up and the rest of the sequence finds it unusable.
        {"HangUpMidReply",
         {"--hang-up-mid", "5"},
         Event::None,
         PanelKind::ReadVar,
         {Press(1008)},
         13,
         NumberedFailures(FirstThen(1, 13, 10)),
         Placeholders(kReadVarRows, 13)},
        {"HangUpBetweenExchanges",
         {},
         Event::HangUpBetween,
         PanelKind::OutputCurrent,
         {Press(1156), Press(1208)},
         1 + 2,
         {ReadFailure(10)},
         {{1161, QStringLiteral("ERRORE1")}, {1207, QStringLiteral("PROVA_N_INF")}},
         {},
         {{1161, QStringLiteral("A120000400")}}},
        {"PortHeldByAnotherProcess",
         {},
         Event::PortHeld,
         PanelKind::ReadUser,
         {Press(1081)},
         3,
         Repeated(3, 10),
         Placeholders(kReadUserRows, 3)},
        {"NoPermission",
         {},
         Event::NoPermission,
         PanelKind::ReadUser,
         {Press(1081)},
         3,
         Repeated(3, 10),
         Placeholders(kReadUserRows, 3)},
    };
    return cases;
}

// ---------------------------------------------------------------------------
// Helpers around the panels and the port.

void RunStep(Dialog& panel, const Step& step) {
    switch (step.kind) {
        case Step::Press:
            panel.PressButton(step.id);
            break;
        case Step::Type:
            panel.SetControlText(step.id, QString::fromLatin1(step.text));
            break;
        case Step::Tick:
            panel.DeliverTimer(step.id);
            break;
    }
}

std::vector<Box> BoxesOf(const ScriptedPrompter& prompter) {
    std::vector<Box> boxes;
    for (const auto& box : prompter.boxes) boxes.push_back({box.text, box.caption});
    return boxes;
}

// What the serial panel showed: its two buttons as it opened, and its boxes.
struct SerialPanelRun {
    bool connectEnabled;
    bool disconnectEnabled;
    std::vector<Box> boxes;
};

// Opens the serial panel as the menu would, presses `buttons` in turn (a
// disabled one does nothing) and closes it.
SerialPanelRun InSerialPanel(std::vector<int> buttons) {
    ScriptedPrompter prompter;
    CImposta_Param_ComDlg panel;
    panel.SetPrompter(&prompter);
    panel.Create();
    SerialPanelRun run{
        panel.GetDlgItem(kConnect)->isEnabled(), panel.GetDlgItem(kDisconnect)->isEnabled(), {}};
    for (int id : buttons) panel.PressButton(id);
    run.boxes = BoxesOf(prompter);
    return run;
}

// Presses "Connetti!" as an unprivileged user, in a child process: root opens
// any device whatever its mode. Gives the boxes shown, or nothing when the
// child could not give up root.
std::optional<std::vector<Box>> ConnectAsNobody() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
            geteuid() == 0)
            _exit(3);
        std::string report;
        for (const Box& box : InSerialPanel({kConnect}).boxes)
            report += box.caption.toStdString() + '\x1f' + box.text.toStdString() + '\x1e';
        const bool sent =
            write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        _exit(sent ? 0 : 4);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string report;
    char buffer[512];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::vector<Box> boxes;
    for (std::size_t at = 0, end; (end = report.find('\x1e', at)) != std::string::npos;
         at = end + 1) {
        const std::string item = report.substr(at, end - at);
        const std::size_t split = item.find('\x1f');
        boxes.push_back({QString::fromStdString(item.substr(split + 1)),
                         QString::fromStdString(item.substr(0, split))});
    }
    return boxes;
}

// Another process holding the port the way the link does: open, exclusive
// lock, exclusive mode; it lets go when this object goes.
class PortHolder {
public:
    bool Hold(const std::string& path) {
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return false;
        if (pipe2(release, O_CLOEXEC) != 0) return false;
        const char* device = path.c_str();
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
            const bool held =
                fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCEXCL) == 0;
            const char answer = held ? 1 : 0;
            if (write(ready[1], &answer, 1) != 1) _exit(1);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            // The terminal would keep refusing others after this process ends.
            if (held) ioctl(fd, TIOCNXCL);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char answer = 0;
        pollfd pfd{ready[0], POLLIN, 0};
        const bool held = m_pid > 0 && poll(&pfd, 1, static_cast<int>(kProcessWait.count())) == 1 &&
                          read(ready[0], &answer, 1) == 1;
        close(ready[0]);
        return held && answer == 1;
    }
    ~PortHolder() {
        if (m_release >= 0) close(m_release);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

// ---------------------------------------------------------------------------

class FaultMatrix : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        char dir[] = "/tmp/tarvo-faults-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        chmod(dir, 0755);  // the unprivileged child of NoPermission must reach the link
        m_link = m_dir + "/COM1";
        ReleasePort();
        SerialLink = SerialLinkState{};
        SerialLink.readTimeoutMs = GetParam().timeoutMs;
        SerialLink.baudChoice = 1;  // COM1 at 115200, as the program starts
        std::string error;
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + m_link, error)) << error;
        ResetAcceptanceTest();
        prompter.answers = {QString::fromStdString(m_dir + "/collaudo")};
    }
    void TearDown() override {
        ReleasePort();
        SerialLink = SerialLinkState{};
        ResetAcceptanceTest();
        meter.Stop(SIGTERM);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::vector<std::string> MeterOptions() const {
        std::vector<std::string> options = GetParam().meterOptions;
        options.push_back("--no-noise");
        return options;
    }

    std::string DataFile() const { return FileBytes(m_dir + "/collaudo.txt"); }

    std::string m_dir;
    std::string m_link;
    MeterProcess meter;
    ScriptedPrompter prompter;
};

TEST_P(FaultMatrix, OperatorSeesWhatThePanelsPromise) {
    const Case& c = GetParam();
    ASSERT_TRUE(meter.Start(m_link, MeterOptions()));

    // Connecting, in the serial panel.
    PortHolder holder;
    std::vector<Box> expectedConnect = {kPortOpened};
    std::vector<Box> connectBoxes;
    if (c.event == Event::PortHeld) {
        ASSERT_TRUE(holder.Hold(m_link));
        // Without privileges the exclusive mode refuses the open; root passes
        // it and meets the lock.
        expectedConnect = {OpenFailed(geteuid() == 0 ? EWOULDBLOCK : EBUSY)};
    }
    if (c.event == Event::NoPermission) {
        char device[PATH_MAX];
        ASSERT_NE(realpath(m_link.c_str(), device), nullptr);
        ASSERT_EQ(chmod(device, 0), 0);
        expectedConnect = {OpenFailed(EACCES)};
    }
    if (c.event == Event::NoPermission && geteuid() == 0) {
        const std::optional<std::vector<Box>> boxes = ConnectAsNobody();
        if (!boxes) GTEST_SKIP() << "running as root and cannot become uid " << kNobody;
        connectBoxes = *boxes;
    } else {
        connectBoxes = InSerialPanel({kConnect}).boxes;
    }
    EXPECT_EQ(connectBoxes, expectedConnect);

    std::unique_ptr<Dialog> panel = MakePanel(c.panel);
    panel->SetPrompter(&prompter);
    panel->Create();
    if (c.event == Event::HangUpBetween) {
        RunStep(*panel, c.steps.front());
        ASSERT_TRUE(prompter.boxes.empty());
        meter.Stop(SIGKILL);
        ASSERT_TRUE(meter.Start(m_link, MeterOptions()));
    }

    const auto started = Clock::now();
    for (const Step& step : c.steps) RunStep(*panel, step);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();

    EXPECT_EQ(BoxesOf(prompter), c.boxes);
    for (const auto& [id, text] : c.fields) EXPECT_EQ(panel->ControlText(id), text) << id;
    EXPECT_LE(elapsedMs, c.exchanges * c.timeoutMs + kHangSlackMs);
    const std::string data = DataFile();
    for (const std::string& piece : c.dataFileHolds)
        EXPECT_NE(data.find(piece), std::string::npos) << piece << " not in\n" << data;

    if (c.event == Event::HangUpBetween) {
        // Without restarting the program: the serial panel, then the first
        // step again in a new panel, which now works.
        const auto expectReconnected = [&] {
            prompter.boxes.clear();
            std::unique_ptr<Dialog> again = MakePanel(c.panel);
            again->SetPrompter(&prompter);
            again->Create();
            RunStep(*again, c.steps.front());
            EXPECT_TRUE(prompter.boxes.empty());
            for (const auto& [id, text] : c.afterReconnect)
                EXPECT_EQ(again->ControlText(id), text) << id;
        };
        // The failed exchange made the link give the port up: the panel offers
        // "Connetti!" alone.
        SerialPanelRun run = InSerialPanel({kDisconnect, kConnect});
        EXPECT_TRUE(run.connectEnabled);
        EXPECT_FALSE(run.disconnectEnabled);
        EXPECT_EQ(run.boxes, std::vector<Box>{kPortOpened});
        expectReconnected();

        // Once more, the operator reconnecting before any exchange notices:
        // "Disconnetti!" closes the port of the meter that went away.
        meter.Stop(SIGKILL);
        ASSERT_TRUE(meter.Start(m_link, MeterOptions()));
        run = InSerialPanel({kDisconnect, kConnect});
        EXPECT_EQ(run.boxes, (std::vector<Box>{kDisconnected, kPortOpened}));
        expectReconnected();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(Matrix()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
