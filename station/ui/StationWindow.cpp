/*
 * Builds and drives the window for a bench of several slots: one row per slot, one shared
 * procedure and a panel for the operator's questions. A start goes through Prepare, which checks
 * the units and, when nothing runs, replaces the whole Bench with one made from the current
 * fields. News from the slots' threads comes back through Relay as queued calls, and the window
 * then reads the station's or the prompt queue's present state instead of carrying data in the
 * call. The widgets and m_bench are handled on the window's thread. EndBench is the one way a
 * bench is given up, on replacement, close and destruction.
 */
#include "StationWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Archive.h"
#include "Certificate.h"
#include "InstrumentReferences.h"
#include "OutcomeColours.h"
#include "PortMap.h"
#include "ProcedureFile.h"
#include "Prompter.h"
#include "ScpiLoopSwitch.h"
#include "SerialLink.h"
#include "SettingsStore.h"
#include "StoredPortTable.h"
#include "UnitCertificate.h"
#include "UnitRecorder.h"

using procedure::Outcome;

namespace station {

namespace {

const QString kCaption = QStringLiteral("Banco multiplo");
// Lower bound both of the spin box and of the rows restored from the settings.
constexpr int kLeastSlots = 2;
// How long closing the window waits for stopped slots to end: a meter
// transaction that times out and the output set back to Normal fit well
// within it.
constexpr std::chrono::seconds kEndBound{30};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The local calendar day, which the start checks take as today. The tm fields count years from
// 1900 and months from 0, so 125 and 0 become 2025 and 1.
procedure::Date Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

// The widgets of one slot's line. The pointers own nothing: the window is the widgets' Qt parent,
// and SetRowCount deletes them itself when a row goes. The label with the slot's number is not
// kept here and is found again by its place in the grid.
struct StationWindow::Row {
    QComboBox* port = nullptr;
    QLabel* device = nullptr;
    QLineEdit* serial = nullptr;
    QLabel* state = nullptr;
    QLabel* step = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* value = nullptr;
    QLabel* outcome = nullptr;
    QPushButton* certificate = nullptr;
    QPushButton* stop = nullptr;
};

// Carries the station's news to the window's thread; forgets the window
// when it goes.
class StationWindow::Relay : public StationObserver {
public:
    explicit Relay(StationWindow* window) : m_window(window) {}
    // Takes the same mutex as Post, so a Post under way finishes first, and once this returns no
    // slot's thread can reach the window through the relay.
    void Detach() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_window = nullptr;
    }
    // Carries the slot's index and no status. Refresh reads the status when it runs, so several
    // queued calls for one slot all show the newest state and their delay does no harm.
    void SlotChanged(int slot) override {
        Post([slot](StationWindow& window) { window.Refresh(slot); });
    }
    void PromptsChanged() {
        Post([](StationWindow& window) { window.RefreshPrompt(); });
    }

private:
    template <typename F>
    void Post(F function) {
        // Held until the call is queued, not just for the null check; otherwise the window could
        // detach and be destroyed between the check and invokeMethod. The queued connection keeps
        // the function itself from running under this lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_window == nullptr) return;
        StationWindow* window = m_window;
        // Dropped by Qt if the window is gone by the time it would run.
        QMetaObject::invokeMethod(
            window, [window, function] { function(*window); }, Qt::QueuedConnection);
    }

    std::mutex m_mutex;
    StationWindow* m_window;
};

// The station with everything it uses, kept together so that it can outlive
// the window when a slot is slow to stop.
struct StationWindow::Bench {
    // Wires the parts together by reference and pointer, so a Bench must stay where it was built;
    // the window holds it through a shared_ptr and hands over that pointer instead of moving the
    // object.
    Bench(StationWindow* window, procedure::Procedure file, PortMap ports,
          std::vector<SlotSetup> setups, Station::Bench who, ArchiveWriter* writer)
        : procedure(std::move(file)), references(std::move(ports)), relay(window) {
        // Without a writer the pointer stays null, which tells the station not to archive its
        // units.
        if (writer != nullptr) archive = std::make_unique<UnitRecorders>(*writer);
        prompts.SetChanged([this] { relay.PromptsChanged(); });
        // A commutatore in the file switches the shared multimeter to each
        // slot's loop instead of the operator.
        loopSwitch = ScpiLoopSwitch::ForProcedure(procedure, references);
        std::map<std::string, LoopSwitch*> switches;
        if (loopSwitch != nullptr) switches = loopSwitch->SwitchesOf(procedure);
        // Made last, because it is given references to the members set up above.
        station =
            std::make_unique<Station>(procedure, std::move(setups),
                                      Station::Collaborators{clock, references, prompts, &relay,
                                                             std::move(switches), archive.get()},
                                      std::move(who));
    }
    // The order of these members matters. They are destroyed from the last to the first, so the
    // station goes first and its destructor waits for the slots' threads while the procedure,
    // clock, references, prompts and relay they use still exist. A new member that the station
    // uses belongs above it.
    procedure::Procedure procedure;
    procedure::SystemClock clock;
    procedure::InstrumentReferences references;
    PromptQueue prompts;
    Relay relay;
    std::unique_ptr<ScpiLoopSwitch> loopSwitch;  // outlives the station that uses it
    std::unique_ptr<UnitRecorders> archive;      // likewise
    std::unique_ptr<Station> station;
};

// Builds the fixed widgets, connects them, and then restores the saved file, operator and ports.
// The rows come from SetRowCount, which needs m_grid to exist already.
StationWindow::StationWindow(Prompter& prompter, ArchiveWriter* archive, QWidget* parent)
    : QDialog(parent), m_prompter(prompter), m_archive(archive) {
    setWindowTitle(kCaption);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Procedura:")));
    m_file = new QLineEdit;
    m_file->setObjectName(QStringLiteral("file"));
    top->addWidget(m_file, 1);
    auto* browse = new QPushButton(QStringLiteral("Sfoglia\u2026"));
    browse->setObjectName(QStringLiteral("sfoglia"));
    top->addWidget(browse);
    top->addWidget(new QLabel(QStringLiteral("Operatore:")));
    m_operator = new QLineEdit;
    m_operator->setObjectName(QStringLiteral("operatore"));
    top->addWidget(m_operator);
    top->addWidget(new QLabel(QStringLiteral("Posti:")));
    m_count = new QSpinBox;
    m_count->setObjectName(QStringLiteral("posti"));
    m_count->setRange(kLeastSlots, kMaxSlots);
    top->addWidget(m_count);
    m_startAll = new QPushButton(QStringLiteral("Avvia tutti"));
    m_startAll->setObjectName(QStringLiteral("avvia_tutti"));
    top->addWidget(m_startAll);
    layout->addLayout(top);

    m_grid = new QGridLayout;
    const char* const headings[] = {"Posto", "Porta",       "Dispositivo", "Matricola", "Stato",
                                    "Passo", "Avanzamento", "Valore",      "Esito",     "",
                                    ""};
    // The eleven columns are the slot's number and the ten widgets SetRowCount places in each row;
    // the two empty headings stand over the buttons. A column added here needs its widget there,
    // in the same position.
    for (int column = 0; column < 11; ++column)
        m_grid->addWidget(new QLabel(QString::fromUtf8(headings[column])), 0, column);
    m_grid->setColumnStretch(4, 1);  // the state, with a failed unit's reason
    layout->addLayout(m_grid);

    m_prompt = new QGroupBox(QStringLiteral("Domanda all'operatore"));
    m_prompt->setObjectName(QStringLiteral("domanda"));
    auto* prompt = new QHBoxLayout(m_prompt);
    m_promptText = new QLabel;
    m_promptText->setObjectName(QStringLiteral("domanda_testo"));
    m_promptText->setWordWrap(true);
    prompt->addWidget(m_promptText, 1);
    m_promptValue = new QLineEdit;
    m_promptValue->setObjectName(QStringLiteral("domanda_valore"));
    m_promptValue->setPlaceholderText(QStringLiteral("mA"));
    prompt->addWidget(m_promptValue);
    m_promptOk = new QPushButton(QStringLiteral("OK"));
    m_promptOk->setObjectName(QStringLiteral("domanda_ok"));
    m_promptYes = new QPushButton(QStringLiteral("S\u00ec"));
    m_promptYes->setObjectName(QStringLiteral("domanda_si"));
    m_promptNo = new QPushButton(QStringLiteral("No"));
    m_promptNo->setObjectName(QStringLiteral("domanda_no"));
    m_promptStop = new QPushButton(QStringLiteral("Interrompi"));
    m_promptStop->setObjectName(QStringLiteral("domanda_interrompi"));
    for (QPushButton* button : {m_promptOk, m_promptYes, m_promptNo, m_promptStop})
        prompt->addWidget(button);
    layout->addWidget(m_prompt);
    m_prompt->hide();
    // The rows keep to the top however tall the window is.
    layout->addStretch(1);

    connect(browse, &QPushButton::clicked, this, [this] {
        const std::optional<QString> path = m_prompter.OpenFileName(
            this, QStringLiteral("Apri procedura di collaudo"), QFileInfo(m_file->text()).path(),
            QStringLiteral("Procedure (*.toml);;Tutti i file (*)"));
        if (path) m_file->setText(*path);
    });
    connect(m_startAll, &QPushButton::clicked, this, [this] { StartAll(); });
    connect(m_count, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int count) { SetRowCount(count); });
    using Answer = procedure::OperatorInterface::Answer;
    connect(m_promptOk, &QPushButton::clicked, this, [this] { this->Answer(Answer::Ok); });
    // Enter in the value field counts as OK, so a reading can be typed and sent without the mouse.
    connect(m_promptValue, &QLineEdit::returnPressed, this, [this] { this->Answer(Answer::Ok); });
    connect(m_promptYes, &QPushButton::clicked, this, [this] { this->Answer(Answer::Yes); });
    connect(m_promptNo, &QPushButton::clicked, this, [this] { this->Answer(Answer::No); });
    connect(m_promptStop, &QPushButton::clicked, this, [this] { this->Answer(Answer::Stop); });

    const std::unique_ptr<QSettings> settings = OpenSettingsStore();
    settings->beginGroup(QString::fromLatin1(kSettingsGroup));
    m_file->setText(settings->value(QStringLiteral("file")).toString());
    m_operator->setText(settings->value(QStringLiteral("operatore")).toString());
    const QStringList ports = settings->value(QStringLiteral("porte")).toStringList();
    settings->endGroup();
    // The number of saved ports is also the saved number of rows. An empty list gives 2 rows, five
    // ports give 5, and a list longer than kMaxSlots is cut to 8.
    const int count = std::clamp(static_cast<int>(ports.size()), kLeastSlots, kMaxSlots);
    SetRowCount(count);
    for (int slot = 0; slot < count && slot < ports.size(); ++slot) {
        // A saved port that is no longer on offer is not found, and the row keeps the choice
        // FillPorts made for it.
        const int index = m_rows[slot]->port->findData(ports[slot].toInt());
        if (index >= 0) m_rows[slot]->port->setCurrentIndex(index);
    }
    {
        // The rows for this count are already there, so the spin box is set without its signal
        // calling SetRowCount again.
        const QSignalBlocker quiet(m_count);
        m_count->setValue(count);
    }
    EnableFields();
}

StationWindow::~StationWindow() {
    // The bench goes first, so that no slot reports to a window being taken apart. The certificate
    // writers are then waited for, since their callbacks hold a pointer to this window.
    EndBench();
    // A certificate takes well under a second.
    for (const auto& writer : m_certificateWriters) writer.second->wait();
}

// Adds or removes rows at the end, so the rows that stay keep their ports and serial numbers. It
// does nothing while a slot runs, because the rows stand for the slots of the running station.
void StationWindow::SetRowCount(int count) {
    if (AnyRunning()) return;
    while (SlotCount() > count) {
        std::unique_ptr<Row>& row = m_rows.back();
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 row->port, row->device, row->serial, row->state, row->step, row->progress,
                 row->value, row->outcome, row->certificate, row->stop})
            delete widget;
        delete m_grid->itemAtPosition(SlotCount(), 0)->widget();
        m_rows.pop_back();
    }
    while (SlotCount() < count) {
        const int slot = SlotCount();
        const int line = slot + 1;
        // Object names count from 1 like the labels on screen: slot 0 has porta_1, matricola_1 and
        // so on.
        const QString suffix = QStringLiteral("_%1").arg(slot + 1);
        auto row = std::make_unique<Row>();
        m_grid->addWidget(new QLabel(QString::number(slot + 1)), line, 0);
        row->port = new QComboBox;
        row->device = new QLabel;
        row->serial = new QLineEdit;
        row->state = new QLabel(QStringLiteral("pronto"));
        row->step = new QLabel;
        row->progress = new QProgressBar;
        row->value = new QLabel;
        row->outcome = new QLabel;
        row->certificate = new QPushButton(QStringLiteral("Certificato\u2026"));
        row->stop = new QPushButton(QStringLiteral("Interrompi"));
        QFont large = row->outcome->font();
        large.setPointSizeF(large.pointSizeF() * 1.6);
        large.setBold(true);
        row->outcome->setFont(large);
        // A range of 0 to 0 would make Qt show a moving busy bar, so an idle row gets one empty
        // unit.
        row->progress->setRange(0, 1);
        row->progress->setValue(0);
        // A whole matricola in view; a long reason in the state on more lines.
        row->serial->setMinimumWidth(
            row->serial->fontMetrics().horizontalAdvance(QStringLiteral("TC0000000000")) + 12);
        row->state->setWordWrap(true);
        row->state->setMinimumWidth(row->state->fontMetrics().horizontalAdvance(
            QStringLiteral("in attesa del multimetro")));
        // The order of this table is the order of the columns, from column 1 on, and has to match
        // the headings set in the constructor.
        const std::pair<QWidget*, const char*> named[] = {{row->port, "porta"},
                                                          {row->device, "dispositivo"},
                                                          {row->serial, "matricola"},
                                                          {row->state, "stato"},
                                                          {row->step, "passo"},
                                                          {row->progress, "avanzamento"},
                                                          {row->value, "valore"},
                                                          {row->outcome, "esito"},
                                                          {row->certificate, "certificato"},
                                                          {row->stop, "interrompi"}};
        int column = 1;
        for (const auto& [widget, name] : named) {
            widget->setObjectName(QString::fromLatin1(name) + suffix);
            m_grid->addWidget(widget, line, column++);
        }
        // Filled before its signal is connected. Adding the first item changes the current index,
        // and ShowDevice would then look up m_rows[slot] before the row has been pushed.
        FillPorts(row->port, slot + 2);
        connect(row->port, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this, slot] { ShowDevice(slot); });
        connect(row->serial, &QLineEdit::returnPressed, this, [this, slot] { StartSlot(slot); });
        connect(row->stop, &QPushButton::clicked, this, [this, slot] { StopSlot(slot); });
        connect(row->certificate, &QPushButton::clicked, this,
                [this, slot] { SaveCertificate(slot); });
        m_rows.push_back(std::move(row));
        // Called by hand for the first choice, since the signal was not yet connected when the
        // port was selected.
        ShowDevice(slot);
    }
    EnableFields();
}

// Offers the ports of the stored table and of the port map, sorted by choice, and selects `wanted`
// if it is among them. If not, the combo stays on its first item. Each item's data is the choice,
// which is the port's number less one: port number 3 is choice 2.
void StationWindow::FillPorts(QComboBox* combo, int wanted) {
    StoredPortTable table;
    table.Refresh();
    std::map<int, QString> names;  // port choice -> shown text
    for (const PortRow& row : table.Rows()) {
        QString text = Text(PortMap::ComName(row.number - 1));
        if (!row.description.empty()) text += QStringLiteral(" \u2013 ") + Text(row.description);
        names[row.number - 1] = text;
    }
    // These come second, so a choice that is also in the table ends up with the plain COM name and
    // without its description.
    for (const auto& mapping : SerialLink.portMap.Mappings())
        names[mapping.first] = Text(PortMap::ComName(mapping.first));
    // With no port known at all, choices 0 to 9 are offered. That is enough for each row's first
    // wish of slot + 2, which for the eighth row, slot 7, is 9.
    if (names.empty())
        for (int choice = 0; choice < kMaxSlots + 2; ++choice)
            names[choice] = Text(PortMap::ComName(choice));
    for (const auto& name : names) combo->addItem(name.second, name.first);
    const int index = combo->findData(wanted);
    if (index >= 0) combo->setCurrentIndex(index);
}

// The device the row's COM name opens, and whether it is there now.
void StationWindow::ShowDevice(int slot) {
    Row& row = *m_rows[slot];
    if (row.port->currentIndex() < 0) {
        row.device->clear();
        return;
    }
    // The stored table is applied to a copy, so showing a device does not alter the map the serial
    // link uses.
    PortMap map = SerialLink.portMap;
    StoredPortTable table;
    table.Apply(map);
    const std::string device = map.DevicePath(row.port->currentData().toInt());
    // A COM name that maps to no device counts as absent, without asking the file system about an
    // empty path.
    const bool present = !device.empty() && QFileInfo::exists(Text(device));
    row.device->setText(Text(device) + (present ? QStringLiteral(" \u2013 presente")
                                                : QStringLiteral(" \u2013 assente")));
}

// Writes one port for each row, in row order; the constructor takes both the number of rows and
// their ports from this list.
void StationWindow::SaveSettings() {
    const std::unique_ptr<QSettings> settings = OpenSettingsStore();
    settings->beginGroup(QString::fromLatin1(kSettingsGroup));
    settings->setValue(QStringLiteral("file"), m_file->text().trimmed());
    settings->setValue(QStringLiteral("operatore"), m_operator->text().trimmed());
    QStringList ports;
    for (const auto& row : m_rows) ports << QString::number(row->port->currentData().toInt());
    settings->setValue(QStringLiteral("porte"), ports);
    settings->endGroup();
}

bool StationWindow::AnyRunning() const {
    return m_bench != nullptr && m_bench->station->AnyRunning();
}

// There can be more rows than the station has slots, as the count may be raised after a bench has
// ended its units. Such a row, like every row when there is no bench, gets the default idle
// status.
SlotStatus StationWindow::Status(int slot) const {
    if (m_bench == nullptr || slot >= m_bench->station->SlotCount()) return SlotStatus{};
    return m_bench->station->Status(slot);
}

std::optional<procedure::UnitRecord> StationWindow::Record(int slot) const {
    if (m_bench == nullptr || slot >= m_bench->station->SlotCount()) return std::nullopt;
    return m_bench->station->Record(slot);
}

// Makes m_bench ready to start `units`, or tells the operator why not and returns false. While a
// slot runs, the present bench and its procedure are kept and just the new units are checked.
// Otherwise the file is loaded again and a new bench is built. A refusal leaves the old bench in
// place, with the results its rows show.
bool StationWindow::Prepare(std::vector<std::pair<int, std::string>>& units) {
    auto refuse = [this](const QString& text, MsgIcon icon = MsgIcon::Warning) {
        m_prompter.MessageBox(this, text, kCaption, icon);
        return false;
    };
    const bool running = AnyRunning();
    procedure::Procedure loaded;
    // A unit joining others that run is checked against the procedure they are using, not against
    // the file as it may be on disk by now.
    const procedure::Procedure* file = running ? &m_bench->procedure : &loaded;
    if (!running) {
        const QString path = m_file->text().trimmed();
        if (path.isEmpty()) return refuse(QStringLiteral("Scegliere il file della procedura."));
        std::vector<std::string> errors;
        if (!procedure::LoadProcedure(path.toStdString(), loaded, errors)) {
            QString text = QStringLiteral("La procedura non \u00e8 valida:\n");
            for (const std::string& error : errors) text += QStringLiteral("\n") + Text(error);
            return refuse(text, MsgIcon::Error);
        }
    }
    // Every unit is checked before anything is replaced or started, and the first one with a
    // problem turns down the whole request.
    for (const auto& [slot, serial] : units) {
        const std::vector<std::string> problems = procedure::StartProblems(*file, serial, Today());
        if (problems.empty()) continue;
        QString text = QStringLiteral("Posto %1: collaudo non avviato:\n").arg(slot + 1);
        for (const std::string& problem : problems) text += QStringLiteral("\n") + Text(problem);
        return refuse(text);
    }
    if (running) return true;

    PortMap map = SerialLink.portMap;
    StoredPortTable table;
    table.Refresh();
    table.Apply(map);
    std::vector<SlotSetup> setups;
    std::set<std::string> devices;
    // All rows take part, even those with no serial number, because the station gets one slot per
    // row and a row may be started later while others run.
    for (const auto& row : m_rows) {
        const int choice = row->port->currentData().toInt();
        SlotSetup setup{PortMap::ComName(choice), map.DevicePath(choice)};
        // Compares the devices and not the COM names, so two different names that lead to one
        // device are refused as well.
        if (!devices.insert(setup.device).second)
            return refuse(
                QStringLiteral("La porta %1 \u00e8 scelta per due posti.").arg(Text(setup.port)));
        setups.push_back(std::move(setup));
    }
    SaveSettings();
    const std::string operatorName = m_operator->text().trimmed().isEmpty()
                                         ? OperatorName().toStdString()
                                         : m_operator->text().trimmed().toStdString();
    // The rate of the last connection the serial panel made.
    const uint32_t baud = table.Last().baudChoice == 0 ? 9600 : 115200;
    // Reached with no slot running, so this does not have to wait for a unit. It drops the last
    // bench's records, and with them the certificates that could still be saved from it.
    EndBench();
    m_bench = std::make_shared<Bench>(
        this, std::move(loaded), map, std::move(setups),
        Station::Bench{operatorName, StationName().toStdString(), TARVO_VERSION, baud}, m_archive);
    return true;
}

void StationWindow::StartSlot(int slot) {
    const std::string serial = m_rows[slot]->serial->text().trimmed().toStdString();
    if (m_bench != nullptr && m_bench->station->Running(slot)) return;
    std::vector<std::pair<int, std::string>> units{{slot, serial}};
    if (!Prepare(units)) return;
    std::string error;
    if (!m_bench->station->Start(slot, serial, error))
        m_prompter.MessageBox(this, Text(error), kCaption, MsgIcon::Warning);
    // All rows and not just this one: Prepare may have put a new bench in place, and the other
    // rows would still show results of the old one.
    for (int each = 0; each < SlotCount(); ++each) Refresh(each);
}

// Collects the idle rows that have a serial number; empty rows are passed over and running ones
// are left alone. The units go to the station in one call, so that they share a batch.
void StationWindow::StartAll() {
    std::vector<std::pair<int, std::string>> units;
    for (int slot = 0; slot < SlotCount(); ++slot) {
        const std::string serial = m_rows[slot]->serial->text().trimmed().toStdString();
        const bool running = m_bench != nullptr && m_bench->station->Running(slot);
        if (!serial.empty() && !running) units.emplace_back(slot, serial);
    }
    if (units.empty()) {
        m_prompter.MessageBox(this, QStringLiteral("Nessun posto con la matricola da avviare."),
                              kCaption, MsgIcon::Warning);
        return;
    }
    if (!Prepare(units)) return;
    std::string error;
    if (!m_bench->station->StartAll(units, error))
        m_prompter.MessageBox(this, Text(error), kCaption, MsgIcon::Warning);
    for (int slot = 0; slot < SlotCount(); ++slot) Refresh(slot);
}

void StationWindow::StopSlot(int slot) {
    if (m_bench != nullptr) m_bench->station->Stop(slot);
}

// Writes the certificate of the slot's last ended unit in the background, one at a time per row:
// an entry in m_certificateWriters means one is being written, and a second request for that row
// is ignored.
void StationWindow::SaveCertificate(int slot) {
    if (slot >= SlotCount() || m_certificateWriters.count(slot) != 0) return;
    // A copy of the record, taken before the file dialog opens, so the suggested name and the
    // certificate belong to the same unit.
    const std::optional<procedure::UnitRecord> unit = Record(slot);
    if (!unit) return;
    const std::optional<QString> path = m_prompter.SaveFileNameSuggesting(
        this, Text(unit->serialNumber) + QStringLiteral("_certificato.pdf"));
    if (!path) return;
    // The callback has to come after this assignment: if it ran inside the call, the entry would
    // be stored after the erase and the row's button would stay disabled.
    m_certificateWriters[slot] = StartUnitCertificate(
        *unit, LoadCertificateHeading(*OpenSettingsStore()), *path, this,
        [this, slot, path = *path](const QString& error) {
            // Erased before EnableFields, which keeps the button off for as long as the entry
            // exists.
            m_certificateWriters.erase(slot);
            EnableFields();
            if (!error.isEmpty())
                m_prompter.MessageBox(
                    this,
                    QStringLiteral("Impossibile scrivere il certificato %1: %2.").arg(path, error),
                    kCaption, MsgIcon::Error);
        });
    EnableFields();
}

// Redraws one row from the slot's present status.
void StationWindow::Refresh(int slot) {
    // A call queued by the relay can arrive after its row has been removed.
    if (slot >= SlotCount()) return;
    Row& row = *m_rows[slot];
    const SlotStatus status = Status(slot);
    const bool done = status.state == SlotState::Done;
    // A unit that did not conform says why where its state was.
    const std::string state = done ? (status.note.empty() ? "finito" : status.note) : status.text;
    row.state->setText(Text(state.empty() ? "pronto" : state));
    row.step->setText(Text(status.step));
    row.progress->setRange(0, std::max(1, status.stepCount));
    // The bar counts finished steps: during step 3 of 5 it stands at 2 of 5, and before any step
    // at 0. A unit that is done fills it, even if it ended at an early step.
    row.progress->setValue(done ? std::max(1, status.stepCount)
                                : std::max(0, status.stepNumber - 1));
    // Six significant digits: 12.345678 is shown as 12.3457.
    row.value->setText(status.value ? QString::number(*status.value, 'g', 6) : QString());
    if (done && status.outcome) {
        QString text = Text(procedure::OutcomeText(*status.outcome));
        if (status.marginal) text += QStringLiteral(" (marginale)");
        row.outcome->setText(text);
        QPalette palette = row.outcome->palette();
        palette.setColor(QPalette::WindowText, OutcomeTextColour(*status.outcome));
        row.outcome->setPalette(palette);
        // Gives the failing step and the note joined by a colon, or just the one that is there.
        QString tip = Text(status.failingStep);
        if (!status.note.empty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral(": ")) + Text(status.note);
        row.outcome->setToolTip(tip);
    } else {
        // Removes the last unit's outcome once the slot has been started again.
        row.outcome->clear();
        row.outcome->setToolTip(QString());
    }
    EnableFields();
}

// Brings the panel in line with the front of the queue. m_shown is the prompt on screen and is
// empty when the panel is hidden.
void StationWindow::RefreshPrompt() {
    const std::optional<Prompt> front =
        m_bench != nullptr ? m_bench->prompts.Front() : std::optional<Prompt>();
    if (!front) {
        m_shown.reset();
        m_prompt->hide();
        return;
    }
    // The queue also changes when another slot asks something. Without this check each such change
    // would clear a reading the operator is halfway through typing.
    if (m_shown && m_shown->id == front->id) return;
    m_shown = front;
    m_promptText->setText(Text(front->text));
    const bool reading = front->kind == Prompt::Kind::Milliamperes;
    const bool question = front->kind == Prompt::Kind::YesNo;
    m_promptValue->clear();
    m_promptValue->setVisible(reading);
    // OK answers everything but a yes/no question, and the stop button stays visible for every
    // kind.
    m_promptOk->setVisible(!question);
    m_promptYes->setVisible(question);
    m_promptNo->setVisible(question);
    m_prompt->show();
    if (reading) m_promptValue->setFocus();
}

// Sends the operator's reply to the prompt on screen. The number is parsed just for OK on a
// reading, so a stop goes through with the field empty.
void StationWindow::Answer(procedure::OperatorInterface::Answer answer) {
    if (!m_shown || m_bench == nullptr) return;
    Reply reply;
    reply.answer = answer;
    if (m_shown->kind == Prompt::Kind::Milliamperes &&
        answer == procedure::OperatorInterface::Answer::Ok) {
        bool number = false;
        reply.milliamperes = m_promptValue->text()
                                 .trimmed()
                                 .replace(QLatin1Char(','), QLatin1Char('.'))
                                 .toDouble(&number);
        // Text that is not a number leaves the prompt open and selected for retyping, and the slot
        // goes on waiting.
        if (!number) {
            m_promptValue->selectAll();
            return;
        }
    }
    // The reply names the prompt the operator has read, not whatever is at the front by now.
    // m_shown is emptied first so that RefreshPrompt draws the next prompt, or hides the panel, at
    // once.
    const uint64_t id = m_shown->id;
    m_shown.reset();
    m_bench->prompts.Answer(id, reply);
    RefreshPrompt();
}

// Sets what can be used from the state of the slots. The file, the count and the ports are locked
// while any slot runs, as the bench was built from them; the serial number and the stop button
// follow their own slot, so an idle row can be started beside running ones.
void StationWindow::EnableFields() {
    const bool running = AnyRunning();
    m_file->setEnabled(!running);
    m_count->setEnabled(!running);
    for (int slot = 0; slot < SlotCount(); ++slot) {
        // The station may have fewer slots than there are rows, so the index is checked before the
        // station is asked.
        const bool busy = m_bench != nullptr && slot < m_bench->station->SlotCount() &&
                          m_bench->station->Running(slot);
        m_rows[slot]->port->setEnabled(!running);
        m_rows[slot]->serial->setEnabled(!busy);
        m_rows[slot]->stop->setEnabled(busy);
        m_rows[slot]->certificate->setEnabled(!busy && m_certificateWriters.count(slot) == 0 &&
                                              Record(slot).has_value());
    }
}

// Stops the bench and lets it go, blocking the window's thread for at most about kEndBound while
// the slots end. If they end in time, the bench is destroyed on return. If not, a detached thread
// takes the last pointer, and the station's destructor waits for the slots there instead of
// freezing the window.
void StationWindow::EndBench() {
    if (m_bench == nullptr) return;
    // Emptied at once, so that calls still queued for the window find no bench and show idle rows.
    std::shared_ptr<Bench> bench = std::move(m_bench);
    // Comes before StopAll, so the news of slots being stopped is no longer posted to the window.
    bench->relay.Detach();
    m_shown.reset();
    bench->station->StopAll();
    const auto deadline = std::chrono::steady_clock::now() + kEndBound;
    while (bench->station->AnyRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A slot still not ended lets go of the station on a thread of its own.
    if (bench->station->AnyRunning())
        std::thread([bench = std::move(bench)]() mutable { bench.reset(); }).detach();
}

void StationWindow::closeEvent(QCloseEvent* event) {
    // Once the relay is detached nothing redraws the window, so the prompt is hidden and the rows
    // are refreshed here. With no bench they go back to "pronto", ready if the window is shown
    // again.
    EndBench();
    m_prompt->hide();
    for (int slot = 0; slot < SlotCount(); ++slot) Refresh(slot);
    QDialog::closeEvent(event);
}

}  // namespace station
