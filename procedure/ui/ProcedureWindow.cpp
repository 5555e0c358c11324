/*
 * Lets an operator run a procedure on one unit: the window loads and checks the procedure, borrows
 * or opens the meter's port, and starts a thread that drives the runner. ProcedureRun joins the
 * two threads: the runner's events become queued calls to the window's On... methods, and a prompt
 * blocks the runner's thread until an answer or a stop wakes it. A set m_run means a run is going
 * on and keeps the input fields disabled. Finishing, closing and destruction go through EndRun,
 * which stops the run, waits for its thread and reclaims the serial panel's connection. The
 * finished record then serves the JSON file and the certificate until the next unit.
 */
#include "ProcedureWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "Archive.h"
#include "ArchiveWriter.h"
#include "Certificate.h"
#include "InstrumentReferences.h"
#include "ObserverPair.h"
#include "OutcomeColours.h"
#include "PortMap.h"
#include "ProcedureFile.h"
#include "Prompter.h"
#include "RecordJson.h"
#include "SerialLink.h"
#include "SettingsStore.h"
#include "StabilityPlot.h"
#include "StoredPortTable.h"
#include "UnitCertificate.h"
#include "UnitRecorder.h"

namespace procedure {

namespace {

const QString kCaption = QStringLiteral("Procedura di collaudo");

// How long closing the window waits for a stopped run to end: a meter
// transaction that times out and the output set back to Normal fit well
// within it.
constexpr std::chrono::seconds kEndBound{30};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Waiting gives an invalid QColor on purpose: SetState takes it as "no colour" and puts the
// table's own background back.
QColor StateColour(StepState state) {
    switch (state) {
        case StepState::Waiting:
            return QColor();
        case StepState::Running:
            return kRunningCellColour;
        case StepState::Conforme:
            return OutcomeCellColour(Outcome::Conforme);
        case StepState::NonConforme:
            return OutcomeCellColour(Outcome::NonConforme);
        case StepState::Errore:
            return OutcomeCellColour(Outcome::Errore);
        case StepState::Interrotto:
            return OutcomeCellColour(Outcome::Interrotto);
    }
    return QColor();
}

// Waiting and Running have no counterpart among the outcomes. A value outside the enumeration
// falls to Errore, so that it can't show as a unit that passed.
StepState StateOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Conforme:
            return StepState::Conforme;
        case Outcome::NonConforme:
            return StepState::NonConforme;
        case Outcome::Errore:
            return StepState::Errore;
        case Outcome::Interrotto:
            return StepState::Interrotto;
    }
    return StepState::Errore;
}

// The local calendar date, for the start checks. std::tm counts years from 1900 and months from 0:
// 7 March 2025 arrives as 125, 2, 7 and leaves as 2025, 3, 7.
Date Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

QString StepStateText(StepState state) {
    switch (state) {
        case StepState::Waiting:
            return QStringLiteral("in attesa");
        case StepState::Running:
            return QStringLiteral("in corso");
        case StepState::Conforme:
            return QStringLiteral("CONFORME");
        case StepState::NonConforme:
            return QStringLiteral("NON CONFORME");
        case StepState::Errore:
            return QStringLiteral("ERRORE");
        case StepState::Interrotto:
            return QStringLiteral("INTERROTTO");
    }
    return QString();
}

// One unit's run: the procedure, the link, the runner, and the bridge between
// the runner's thread and the window. Shared by the window and the thread,
// so that it outlives whichever lets go first.
class ProcedureRun : public OperatorInterface, public RunObserver {
public:
    // `ports` maps the COM names of the procedure's instruments.
    ProcedureRun(ProcedureWindow& window, Procedure procedure, const PortMap& ports)
        : procedure(std::move(procedure)), references(ports), m_window(&window) {}

    // The window goes: nothing more is posted to it.
    void Detach() {
        // Posting tests m_window under this same mutex, so once Detach returns no thread can queue
        // another call. Calls queued earlier still run while the window exists.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_window = nullptr;
    }

    // Stops the run at its next wait or prompt; a prompt waiting is
    // answered Stop.
    void Stop() {
        {
            // Set under the mutex so that Ask can't test its condition, miss the flag and then
            // sleep through the notification.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        // The flag above ends a prompt that is waiting here; the runner's own flag ends its waits
        // between prompts. A stop needs both.
        if (runner) runner->RequestStop();
    }

    // The window's answer to the prompt shown.
    void Give(Answer answer, double milliamperes = 0) {
        {
            // Answer and number change under one lock, so Ask wakes to a matching pair. An answer
            // given while no prompt waits has no effect, since Ask clears it before the next
            // prompt.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answer = answer;
            m_milliamperes = milliamperes;
        }
        m_changed.notify_all();
    }

    // Runs on the runner's thread.
    void Run(const UnitStart& start) {
        // Takes as long as the whole test, the operator's pauses included, because Ask blocks this
        // same thread.
        UnitRecord record = runner->Run(start);
        // A borrowed port goes back to the serial panel; one of our own is
        // closed.
        link.GiveBack();
        link.Close();
        // Queued after the port is released and before m_finished is set. The window can therefore
        // reclaim the port when it handles the end, and a successful wait in EndRun means the
        // result is already in the window's queue. The record is captured by value, since the
        // local one is gone when the call runs.
        Post([record](ProcedureWindow& window) { window.OnFinished(record); });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
    }

    // Waits until Run() ended, at most `bound`.
    bool WaitFinished(std::chrono::steady_clock::duration bound) {
        // The condition is also notified by Stop and Give, and may wake for no reason; the test of
        // m_finished sends such wake-ups back to sleep. A run that has already ended returns true
        // at once, and false means that the bound passed first.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_finished; });
    }

    // OperatorInterface, on the runner's thread.
    void Show(const std::string& text) override {
        // Widgets belong to the window's thread, so the runner's thread does no more than queue a
        // call. The text is converted first: the closure then owns it and doesn't depend on the
        // caller's string.
        const QString notice = Text(text);
        Post([notice](ProcedureWindow& window) { window.OnNotice(notice); });
    }
    Answer Confirm(const std::string& text, const std::string& image) override {
        return Ask(ProcedureWindow::PromptKind::Confirm, text, image, nullptr);
    }
    Answer AskYesNo(const std::string& text, const std::string& image) override {
        return Ask(ProcedureWindow::PromptKind::YesNo, text, image, nullptr);
    }
    bool AskMilliamperes(const std::string& text, double& value) override {
        // Stop comes back as false, with `value` left as it was.
        return Ask(ProcedureWindow::PromptKind::Milliamperes, text, "", &value) == Answer::Ok;
    }

    // RunObserver, on the runner's thread.
    void StepStarted(const Step& step, int attempt) override {
        // The position is worked out here and sent in place of the step, and the window uses it as
        // the table's row.
        const int index = Index(step);
        Post([index, attempt](ProcedureWindow& window) { window.OnStepStarted(index, attempt); });
    }
    void WindowSampled(const Step&, const StabilityWindow& readings) override {
        // Copies the whole window of readings, because the reference is good for this call and the
        // drawing happens later on another thread.
        Post([readings](ProcedureWindow& window) { window.OnSampled(readings); });
    }
    void StepEnded(const Step& step, const Attempt& attempt) override {
        const int index = Index(step);
        // The table needs the outcome and the note, so the attempt's measurements are not copied
        // for it.
        const Outcome outcome = attempt.outcome;
        const QString note = Text(attempt.note);
        Post([index, outcome, note](ProcedureWindow& window) {
            window.OnStepEnded(index, outcome, note);
        });
    }
    void OutputLeftForced(const std::string& reason) override {
        const QString text = Text(reason);
        Post([text](ProcedureWindow& window) { window.OnOutputLeftForced(text); });
    }

    // The runner keeps references to the procedure, link, clock and references, and pointers to
    // the observers and the recorder. Members are destroyed in reverse order, so with the runner
    // declared after them it goes first and never refers to a destroyed one. Keep that order when
    // adding a collaborator.
    Procedure procedure;
    MeterLink link;
    SystemClock clock;
    InstrumentReferences references;
    // The unit's archive and the runner's observers (this run and the
    // archive); nullptr without an archive.
    std::unique_ptr<UnitRecorder> recorder;
    std::unique_ptr<ObserverPair> observers;
    std::unique_ptr<Runner> runner;
    // Joined by the window, or let go when the run does not end in time.
    std::thread thread;

private:
    // Takes the mutex itself, which is not recursive: code that already holds it, as Ask does,
    // must call PostLocked or it would deadlock.
    template <typename F>
    void Post(F function) {
        std::lock_guard<std::mutex> lock(m_mutex);
        PostLocked(std::move(function));
    }

    // The caller holds m_mutex, so the window can't be detached between the null test and the
    // queuing.
    template <typename F>
    void PostLocked(F function) {
        if (m_window == nullptr) return;
        // The queued closure runs later without the mutex, so it carries this copy of the pointer
        // and does not read the guarded member.
        ProcedureWindow* window = m_window;
        // Dropped by Qt if the window is gone by the time it would run.
        QMetaObject::invokeMethod(
            window, [window, function] { function(*window); }, Qt::QueuedConnection);
    }

    // Shows a prompt in the window and blocks the runner's thread until Give or Stop.
    // `milliamperes` is null for prompts that take no number, and is written only when an answer,
    // not a stop, ends the wait.
    Answer Ask(ProcedureWindow::PromptKind kind, const std::string& text, const std::string& image,
               double* milliamperes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_stopped is never cleared, so after a stop every further prompt returns Stop without
        // being shown. With the window detached nobody could answer, and the wait would have no
        // end but a stop.
        if (m_stopped || m_window == nullptr) return Answer::Stop;
        // Without this, the OK given to one prompt would still be there and would answer the next
        // one at once.
        m_answer.reset();
        const QString shown = Text(text);
        const QString picture = Text(image);
        // Queued while the mutex is held. Give needs that mutex, so an answer, however quick,
        // can't arrive before the wait below has begun.
        PostLocked([kind, shown, picture](ProcedureWindow& window) {
            window.OnPrompt(kind, shown, picture);
        });
        // Waiting releases the mutex, which is what lets Give and Stop in from the window's
        // thread.
        m_changed.wait(lock, [this] { return m_answer.has_value() || m_stopped; });
        // A stop wins over an answer that came in together with it.
        if (!m_answer || m_stopped) return Answer::Stop;
        if (milliamperes != nullptr) *milliamperes = m_milliamperes;
        return *m_answer;
    }

    // The distance between two elements of one vector: the third step gives 2. It holds because
    // the runner works on this very `procedure` by reference; a copied Step, or a steps vector
    // changed during the run, would make the result meaningless.
    int Index(const Step& step) const { return static_cast<int>(&step - procedure.steps.data()); }

    // Guards the window pointer, the two flags and the answer with its number, which both threads
    // use.
    std::mutex m_mutex;
    // Shared by two waits on different threads: Ask waits for an answer or a stop, WaitFinished
    // for the end. Hence notify_all, as notify_one could wake the wrong one and leave the other
    // asleep.
    std::condition_variable m_changed;
    ProcedureWindow* m_window;  // guarded by m_mutex; null once the window goes
    bool m_stopped = false;
    bool m_finished = false;
    std::optional<Answer> m_answer;
    double m_milliamperes = 0;
};

// Builds the widgets, connects them, restores the last file, operator and port, and ends with
// NextUnit, so the window opens in the same state as between two units. `archive` may be null;
// runs are then not archived.
ProcedureWindow::ProcedureWindow(Prompter& prompter, ArchiveWriter* archive, QWidget* parent)
    : QDialog(parent), m_prompter(prompter), m_archive(archive) {
    setWindowTitle(kCaption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);

    auto* fields = new QGridLayout;
    m_file = new QLineEdit(this);
    m_file->setObjectName(QStringLiteral("file"));
    m_browse = new QPushButton(QStringLiteral("Sfoglia\u2026"), this);
    // In a QDialog an auto-default button is pressed by Enter from another field. It is turned off
    // for the buttons here, so that Enter in the serial number or current field does what its
    // returnPressed connection says and nothing else.
    m_browse->setAutoDefault(false);
    m_browse->setObjectName(QStringLiteral("sfoglia"));
    m_port = new QComboBox(this);
    m_port->setObjectName(QStringLiteral("porta"));
    m_serial = new QLineEdit(this);
    m_serial->setObjectName(QStringLiteral("matricola"));
    m_operator = new QLineEdit(this);
    m_operator->setObjectName(QStringLiteral("operatore"));
    m_start = new QPushButton(QStringLiteral("Avvia"), this);
    m_start->setAutoDefault(false);
    m_start->setObjectName(QStringLiteral("avvia"));
    m_stop = new QPushButton(QStringLiteral("Interrompi"), this);
    m_stop->setAutoDefault(false);
    m_stop->setEnabled(false);
    m_stop->setObjectName(QStringLiteral("interrompi"));
    fields->addWidget(new QLabel(QStringLiteral("File della procedura:"), this), 0, 0);
    fields->addWidget(m_file, 0, 1, 1, 2);
    fields->addWidget(m_browse, 0, 3);
    fields->addWidget(new QLabel(QStringLiteral("Porta:"), this), 1, 0);
    fields->addWidget(m_port, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("Operatore:"), this), 1, 2);
    fields->addWidget(m_operator, 1, 3);
    fields->addWidget(new QLabel(QStringLiteral("Matricola:"), this), 2, 0);
    fields->addWidget(m_serial, 2, 1);
    auto* runButtons = new QHBoxLayout;
    runButtons->addWidget(m_start);
    runButtons->addWidget(m_stop);
    fields->addLayout(runButtons, 2, 2, 1, 2);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(3, 1);

    m_title = new QLabel(this);
    m_steps = new QTableWidget(0, 3, this);
    m_steps->setObjectName(QStringLiteral("passi"));
    m_steps->setHorizontalHeaderLabels(
        {QStringLiteral("Passo"), QStringLiteral("Stato"), QStringLiteral("Nota")});
    m_steps->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_steps->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_steps->horizontalHeader()->setStretchLastSection(true);
    m_steps->verticalHeader()->setVisible(false);
    m_steps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_steps->setSelectionMode(QAbstractItemView::NoSelection);
    m_steps->setMinimumHeight(160);
    m_live = new QLabel(this);
    m_live->setObjectName(QStringLiteral("valore"));
    m_plot = new StabilityPlot(this);
    m_plot->hide();
    m_progress = new QProgressBar(this);
    // Range 0 to 1 at value 0 draws an empty bar; a range of 0 to 0 would be Qt's moving busy bar.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);

    m_prompt = new QGroupBox(QStringLiteral("Richiesta all'operatore"), this);
    m_promptText = new QLabel(m_prompt);
    m_promptText->setWordWrap(true);
    m_promptImage = new QLabel(m_prompt);
    m_promptValue = new QLineEdit(m_prompt);
    m_promptValue->setPlaceholderText(QStringLiteral("mA"));
    m_promptValue->setMaximumWidth(120);
    m_promptValue->setObjectName(QStringLiteral("richiesta_valore"));
    m_promptError = new QLabel(m_prompt);
    m_promptOk = new QPushButton(QStringLiteral("OK"), m_prompt);
    m_promptYes = new QPushButton(QStringLiteral("S\u00ec"), m_prompt);
    m_promptNo = new QPushButton(QStringLiteral("No"), m_prompt);
    m_promptStop = new QPushButton(QStringLiteral("Interrompi"), m_prompt);
    for (QPushButton* button : {m_promptOk, m_promptYes, m_promptNo, m_promptStop})
        button->setAutoDefault(false);
    m_prompt->setObjectName(QStringLiteral("richiesta"));
    m_promptOk->setObjectName(QStringLiteral("richiesta_ok"));
    m_promptYes->setObjectName(QStringLiteral("richiesta_si"));
    m_promptNo->setObjectName(QStringLiteral("richiesta_no"));
    m_promptStop->setObjectName(QStringLiteral("richiesta_interrompi"));
    m_promptText->setObjectName(QStringLiteral("richiesta_testo"));
    m_promptImage->setObjectName(QStringLiteral("richiesta_immagine"));
    m_promptError->setObjectName(QStringLiteral("richiesta_errore"));
    auto* promptLayout = new QVBoxLayout(m_prompt);
    auto* promptBody = new QHBoxLayout;
    promptBody->addWidget(m_promptImage);
    promptBody->addWidget(m_promptText, 1);
    promptLayout->addLayout(promptBody);
    auto* promptButtons = new QHBoxLayout;
    promptButtons->addWidget(m_promptValue);
    promptButtons->addWidget(m_promptError, 1);
    promptButtons->addWidget(m_promptOk);
    promptButtons->addWidget(m_promptYes);
    promptButtons->addWidget(m_promptNo);
    promptButtons->addWidget(m_promptStop);
    promptLayout->addLayout(promptButtons);
    // Visibility is also state: Answer ignores whatever arrives while the box is hidden.
    m_prompt->hide();

    m_outcome = new QLabel(this);
    m_outcome->setObjectName(QStringLiteral("esito"));
    QFont big = m_outcome->font();
    // A 9-point font becomes 22 points, so that the outcome can be read from a distance.
    big.setPointSize(big.pointSize() * 2 + 4);
    big.setBold(true);
    m_outcome->setFont(big);
    m_failed = new QLabel(this);
    m_failed->setWordWrap(true);
    m_failed->setObjectName(QStringLiteral("passo_non_superato"));
    m_save = new QPushButton(QStringLiteral("Salva record JSON\u2026"), this);
    m_save->setAutoDefault(false);
    m_save->setObjectName(QStringLiteral("salva"));
    m_certificate = new QPushButton(QStringLiteral("Certificato\u2026"), this);
    m_certificate->setAutoDefault(false);
    m_certificate->setObjectName(QStringLiteral("certificato"));
    m_next = new QPushButton(QStringLiteral("Prossima unit\u00e0"), this);
    m_next->setAutoDefault(false);
    m_next->setObjectName(QStringLiteral("prossima"));
    auto* endButtons = new QHBoxLayout;
    endButtons->addWidget(m_outcome, 1);
    endButtons->addWidget(m_save);
    endButtons->addWidget(m_certificate);
    endButtons->addWidget(m_next);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_title);
    layout->addWidget(m_steps, 1);
    layout->addWidget(m_live);
    layout->addWidget(m_plot);
    layout->addWidget(m_progress);
    layout->addWidget(m_prompt);
    layout->addLayout(endButtons);
    layout->addWidget(m_failed);
    resize(760, 560);

    connect(m_browse, &QPushButton::clicked, this, [this] { Browse(); });
    connect(m_start, &QPushButton::clicked, this, [this] { Start(); });
    // NextUnit leaves the focus in this field, so one unit after another can be typed and started
    // from the keyboard.
    connect(m_serial, &QLineEdit::returnPressed, this, [this] { Start(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { Stop(); });
    connect(m_save, &QPushButton::clicked, this, [this] { SaveRecord(); });
    connect(m_certificate, &QPushButton::clicked, this, [this] { SaveCertificate(); });
    connect(m_next, &QPushButton::clicked, this, [this] { NextUnit(); });
    connect(m_promptOk, &QPushButton::clicked, this,
            [this] { Answer(OperatorInterface::Answer::Ok); });
    // Enter counts as OK, and goes through the same check of the number.
    connect(m_promptValue, &QLineEdit::returnPressed, this,
            [this] { Answer(OperatorInterface::Answer::Ok); });
    connect(m_promptYes, &QPushButton::clicked, this,
            [this] { Answer(OperatorInterface::Answer::Yes); });
    connect(m_promptNo, &QPushButton::clicked, this,
            [this] { Answer(OperatorInterface::Answer::No); });
    connect(m_promptStop, &QPushButton::clicked, this,
            [this] { Answer(OperatorInterface::Answer::Stop); });

    {
        // The block closes this settings object before FillPorts opens the store again.
        const std::unique_ptr<QSettings> settings = OpenSettingsStore();
        settings->beginGroup(QString::fromLatin1(kSettingsGroup));
        m_file->setText(settings->value(QStringLiteral("file")).toString());
        m_operator->setText(settings->value(QStringLiteral("operatore")).toString());
        settings->endGroup();
    }
    FillPorts();
    NextUnit();
}

ProcedureWindow::~ProcedureWindow() {
    // Comes first, while the widgets still exist; it does nothing when the close already ended the
    // run.
    EndRun();
    if (m_certificateWriter)
        m_certificateWriter->wait();  // a certificate takes well under a second
}

void ProcedureWindow::FillPorts() {
    StoredPortTable table;
    table.Refresh();
    // Keyed by the port choice, one less than the row's number: row 3 is choice 2. The map keeps
    // the list in order and gives a port found in both sources a single entry.
    std::map<int, QString> names;  // port choice -> shown text
    for (const PortRow& row : table.Rows()) {
        QString text = Text(PortMap::ComName(row.number - 1));
        if (!row.description.empty()) text += QStringLiteral(" \u2013 ") + Text(row.description);
        names[row.number - 1] = text;
    }
    // Runs after the table, so an explicit mapping replaces the table's text for the same choice.
    for (const auto& mapping : SerialLink.portMap.Mappings())
        names[mapping.first] = Text(PortMap::ComName(mapping.first)) + QStringLiteral(" \u2013 ") +
                               Text(mapping.second);
    // With no port known, choices 0 to 7 are offered by name alone, so that the operator still has
    // something to select.
    if (names.empty())
        for (int choice = 0; choice < 8; ++choice) names[choice] = Text(PortMap::ComName(choice));
    // The choice travels as the item's data, and Start reads it from there; the position in the
    // list is no guide, as choices can have gaps.
    for (const auto& name : names) m_port->addItem(name.second, name.first);

    const std::unique_ptr<QSettings> settings = OpenSettingsStore();
    const QVariant stored =
        settings->value(QString::fromLatin1(kSettingsGroup) + QStringLiteral("/porta"));
    // The port of this window's last start comes first, then the serial panel's.
    const int wanted = stored.isValid() ? stored.toInt() : SerialLink.portChoice;
    const int index = m_port->findData(wanted);
    // findData gives -1 for a port no longer listed, and the box then stays on its first entry.
    if (index >= 0) m_port->setCurrentIndex(index);
}

void ProcedureWindow::Browse() {
    // Opens in the folder of the file now in the field. A cancelled dialog returns no path and
    // leaves the field alone.
    const std::optional<QString> path = m_prompter.OpenFileName(
        this, QStringLiteral("Apri procedura di collaudo"), QFileInfo(m_file->text()).path(),
        QStringLiteral("Procedure (*.toml);;Tutti i file (*)"));
    if (path) m_file->setText(*path);
}

bool ProcedureWindow::Running() const {
    // Tells whether the window still holds a run, not whether the thread is alive: m_run is set
    // just before the thread starts and is taken away by EndRun.
    return m_run != nullptr;
}

int ProcedureWindow::StepCount() const {
    return static_cast<int>(m_states.size());
}

StepState ProcedureWindow::State(int step) const {
    // at() throws std::out_of_range past the last step, and for a negative number too, which the
    // cast turns into a huge one.
    return m_states.at(static_cast<std::size_t>(step));
}

// Checks go from the cheapest to the port itself, and a refusal returns before the display, the
// last record or m_run is touched. The window's state changes once the link is ready, and the
// thread starts last of all.
void ProcedureWindow::Start() {
    if (Running()) return;
    const QString file = m_file->text().trimmed();
    const std::string serialNumber = m_serial->text().trimmed().toStdString();
    if (file.isEmpty()) {
        m_prompter.MessageBox(this, QStringLiteral("Scegliere il file della procedura."), kCaption,
                              MsgIcon::Warning);
        return;
    }
    Procedure procedure;
    std::vector<std::string> errors;
    // The file is read again at each start, so a change saved on disk counts from the next unit.
    if (!LoadProcedure(file.toStdString(), procedure, errors)) {
        QString text = QStringLiteral("La procedura non \u00e8 valida:\n");
        for (const std::string& error : errors) text += QStringLiteral("\n") + Text(error);
        m_prompter.MessageBox(this, text, kCaption, MsgIcon::Error);
        return;
    }
    // The runner leaves these checks to its caller, so they have to come before it is created.
    const std::vector<std::string> problems = StartProblems(procedure, serialNumber, Today());
    if (!problems.empty()) {
        QString text = QStringLiteral("Collaudo non avviato:\n");
        for (const std::string& problem : problems) text += QStringLiteral("\n") + Text(problem);
        m_prompter.MessageBox(this, text, kCaption, MsgIcon::Warning);
        return;
    }
    if (m_port->currentIndex() < 0) {
        m_prompter.MessageBox(this, QStringLiteral("Scegliere la porta del conducimetro."),
                              kCaption, MsgIcon::Warning);
        return;
    }
    const int portChoice = m_port->currentData().toInt();
    // A port an earlier run gave back after the window stopped waiting for
    // it is the serial panel's again before the choice below.
    DefaultLink().Reclaim();
    // A copy for this run: the table's rows are applied to it and not to the serial panel's map.
    // The meter's device and the instruments' ports are both resolved through it.
    PortMap map = SerialLink.portMap;
    StoredPortTable table;
    table.Refresh();
    table.Apply(map);
    const std::string device = map.DevicePath(portChoice);

    // Shared because two owners need it, this window and the thread's closure. The local
    // `procedure` is moved from here on; use run->procedure.
    auto run = std::make_shared<ProcedureRun>(*this, std::move(procedure), map);
    // The serial panel's connection on this port is borrowed for the whole
    // run; any other port is opened here at the rate of the last connection
    // the serial panel made.
    const bool borrowed = SerialLink.connected == 1 && SerialLink.deviceName == device &&
                          DefaultLink().Lend(run->link);
    const uint32_t baud = table.Last().baudChoice == 0 ? 9600 : 115200;
    // On failure the run is simply dropped: m_run was not set, so the window stays ready for
    // another try.
    if (!borrowed && run->link.Open(device, baud) != OpenStep::None) {
        const int error = run->link.State().lastError;
        m_prompter.MessageBox(this,
                              QStringLiteral("Impossibile aprire %1 (%2): %3.")
                                  .arg(m_port->currentText(), Text(device),
                                       QString::fromLocal8Bit(std::strerror(error))),
                              kCaption, MsgIcon::Error);
        return;
    }

    {
        // Saved once the port is open, so a start that was refused doesn't replace the remembered
        // values. The operator field is stored as typed, even when empty, and not the default name
        // used in its place below.
        const std::unique_ptr<QSettings> settings = OpenSettingsStore();
        settings->beginGroup(QString::fromLatin1(kSettingsGroup));
        settings->setValue(QStringLiteral("file"), file);
        settings->setValue(QStringLiteral("porta"), portChoice);
        settings->setValue(QStringLiteral("operatore"), m_operator->text().trimmed());
        settings->endGroup();
    }

    // Filled by position, in the order the struct declares: the run appears twice, as the
    // operator's side and as the observer.
    Runner::Collaborators with{run->link, *run, run->clock, run->references, run.get()};
    // With an archive, the pair replaces the run as the observer and tells both the run and the
    // recorder, and the recorder also names the series. The run owns these objects, since the
    // runner holds plain pointers to them.
    if (m_archive != nullptr) {
        run->recorder = std::make_unique<UnitRecorder>(*m_archive);
        run->observers = std::make_unique<ObserverPair>(run.get(), run->recorder.get());
        with.observer = run->observers.get();
        with.seriesArchive = run->recorder.get();
    }
    // Needs the run's own procedure: the runner keeps a reference to it, and Index depends on its
    // address.
    run->runner = std::make_unique<Runner>(run->procedure, with);
    // The previous unit's record goes now, so it can't be saved under the new run's display.
    m_record.reset();
    ShowSteps(run->procedure);
    m_title->setText(QStringLiteral("%1 \u2013 versione %2 \u2013 modello %3 \u2013 unit\u00e0 %4")
                         .arg(Text(run->procedure.name), Text(run->procedure.version),
                              Text(run->procedure.model), Text(serialNumber)));
    m_outcome->clear();
    m_failed->clear();
    ClearLive();
    // Set before EnableFields, which reads it to lock the input fields and enable Interrompi.
    m_run = run;
    EnableFields();

    const std::string operatorName = m_operator->text().trimmed().isEmpty()
                                         ? OperatorName().toStdString()
                                         : m_operator->text().trimmed().toStdString();
    UnitStart unit;
    unit.serialNumber = serialNumber;
    unit.operatorName = operatorName;
    unit.station = StationName().toStdString();
    unit.port = PortMap::ComName(portChoice);
    unit.device = device;
    unit.programVersion = TARVO_VERSION;
    // The closure's copy of the shared pointer keeps the run alive even if the window lets go of
    // it. The table was filled beforehand, and calls queued by the thread wait for the event loop,
    // so the first StepStarted finds its row.
    run->thread = std::thread([run, unit] { run->Run(unit); });
}

void ProcedureWindow::Stop() {
    // A request, not an end: the fields stay locked until the runner reaches its next wait or
    // prompt and OnFinished arrives.
    if (m_run) m_run->Stop();
    HidePrompt();
}

// Clears what belongs to the unit and keeps the file, port and operator for the next one. Ignored
// during a run, whose rows and record it would wipe.
void ProcedureWindow::NextUnit() {
    if (Running()) return;
    m_serial->clear();
    m_record.reset();
    m_states.clear();
    m_steps->setRowCount(0);
    m_title->clear();
    ClearLive();
    m_outcome->clear();
    m_failed->clear();
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    HidePrompt();
    EnableFields();
    m_serial->setFocus();
}

void ProcedureWindow::SaveRecord() {
    if (!m_record) return;
    const std::optional<QString> path = m_prompter.SaveFileNameSuggesting(
        this, Text(m_record->serialNumber) + QStringLiteral(".json"));
    if (!path) return;
    std::ofstream out(path->toStdString(), std::ios::binary | std::ios::trunc);
    out << UnitRecordJson(*m_record);
    // Buffered data may reach the disk only at the close, so the stream is tested after it; a full
    // disk would otherwise go unreported.
    out.close();
    if (!out)
        m_prompter.MessageBox(this, QStringLiteral("Impossibile scrivere il file %1.").arg(*path),
                              kCaption, MsgIcon::Error);
}

void ProcedureWindow::SaveCertificate() {
    // A set writer means that a certificate is still being written, and a second one is not
    // started beside it.
    if (!m_record || m_certificateWriter) return;
    const std::optional<QString> path = m_prompter.SaveFileNameSuggesting(
        this, Text(m_record->serialNumber) + QStringLiteral("_certificato.pdf"));
    if (!path) return;
    const CertificateHeading heading = LoadCertificateHeading(*OpenSettingsStore());
    // The series' data file read and the pages painted away from the window's
    // thread, which never waits on a disk.
    m_certificateWriter = StartUnitCertificate(
        *m_record, heading, *path, this, [this, path = *path](const QString& error) {
            // Cleared before EnableFields, which enables the certificate button only when there is
            // no writer.
            m_certificateWriter = nullptr;
            EnableFields();
            if (!error.isEmpty())
                m_prompter.MessageBox(
                    this,
                    QStringLiteral("Impossibile scrivere il certificato %1: %2.").arg(path, error),
                    kCaption, MsgIcon::Error);
        });
    EnableFields();
}

void ProcedureWindow::ShowSteps(const Procedure& procedure) {
    // Comes before the rows are filled, because SetState ignores a step outside m_states. The
    // three items of a row are likewise created before SetState uses them.
    m_states.assign(procedure.steps.size(), StepState::Waiting);
    m_steps->setRowCount(static_cast<int>(procedure.steps.size()));
    for (int row = 0; row < m_steps->rowCount(); ++row) {
        const Step& step = procedure.steps[static_cast<std::size_t>(row)];
        m_steps->setItem(row, 0, new QTableWidgetItem(Text(step.name)));
        m_steps->setItem(row, 1, new QTableWidgetItem);
        m_steps->setItem(row, 2, new QTableWidgetItem);
        SetState(row, StepState::Waiting);
    }
    // -1 stands for no step in progress; OnSampled then labels its value "Valore".
    m_running = -1;
    UpdateProgress();
}

void ProcedureWindow::SetState(int step, StepState state, const QString& note) {
    // A call still queued from a run that was let go may name a row the table no longer has, and
    // is ignored.
    if (step < 0 || step >= StepCount()) return;
    m_states[static_cast<std::size_t>(step)] = state;
    const QColor colour = StateColour(state);
    for (int column = 0; column < 3; ++column) {
        QTableWidgetItem* item = m_steps->item(step, column);
        if (colour.isValid())
            item->setBackground(colour);
        else
            item->setBackground(QBrush());
    }
    m_steps->item(step, 1)->setText(StepStateText(state));
    m_steps->item(step, 2)->setText(note);
}

void ProcedureWindow::UpdateProgress() {
    int done = 0;
    for (StepState state : m_states)
        if (state != StepState::Waiting && state != StepState::Running) ++done;
    // At least 1, for the same reason as at construction: 0 to 0 would show the busy bar.
    m_progress->setRange(0, std::max(1, StepCount()));
    m_progress->setValue(done);
}

// Derives the state of the fields and buttons from m_run, m_record and m_certificateWriter, so
// call it after changing one of them. Saving, the certificate and the next unit appear once a
// record exists and no run is going on.
void ProcedureWindow::EnableFields() {
    const bool running = Running();
    m_file->setEnabled(!running);
    m_browse->setEnabled(!running);
    m_port->setEnabled(!running);
    m_serial->setEnabled(!running);
    m_operator->setEnabled(!running);
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
    m_save->setVisible(!running && m_record.has_value());
    m_certificate->setVisible(!running && m_record.has_value());
    m_certificate->setEnabled(!m_certificateWriter);
    m_next->setVisible(!running && m_record.has_value());
}

void ProcedureWindow::OnStepStarted(int step, int attempt) {
    m_running = step;
    ClearLive();
    SetState(step, StepState::Running,
             attempt > 1 ? QStringLiteral("tentativo %1").arg(attempt) : QString());
    if (m_steps->item(step, 0) != nullptr) m_steps->scrollToItem(m_steps->item(step, 0));
    UpdateProgress();
}

void ProcedureWindow::OnStepEnded(int step, Outcome outcome, const QString& note) {
    SetState(step, StateOf(outcome), note);
    m_running = -1;
    ClearLive();
    // A step can end with its prompt still open, as after a stop, and the box must not stay for
    // the next step.
    HidePrompt();
    UpdateProgress();
}

void ProcedureWindow::ClearLive() {
    m_live->clear();
    m_plot->Clear();
    m_plot->hide();
}

void ProcedureWindow::OnSampled(const StabilityWindow& window) {
    if (window.values.empty()) return;
    const double value = window.values.back();
    const double variation = window.variation;
    const double maximum = window.stability.maxVariation;
    QString quantity;
    int code = 0;
    // The step is looked up only while the run is held and a step is in progress, since this
    // queued call may arrive after either has ended. Without them the value is still shown, under
    // a general name and code 0.
    if (m_run && m_running >= 0 && m_running < StepCount()) {
        const Step& step = m_run->procedure.steps[static_cast<std::size_t>(m_running)];
        quantity = Text(step.quantity);
        code = step.quantityCode;
    }
    if (quantity.isEmpty()) quantity = QStringLiteral("Valore");
    m_plot->ShowWindow(code, window);
    m_plot->show();
    // With a spread of 0.8 and a bound of 1 it reads "banda 0.800 % (ammessa 1 %)" and "stabile".
    // A spread equal to the bound counts as steady; the infinite one of a zero mean does not.
    m_live->setText(QStringLiteral("%1 = %2 \u2013 banda %3 % (ammessa %4 %) %5")
                        .arg(quantity, QString::number(value, 'g', 6),
                             QString::number(variation, 'f', 3), QString::number(maximum, 'g', 4),
                             variation <= maximum ? QStringLiteral("\u2013 stabile")
                                                  : QStringLiteral("\u2013 in attesa")));
}

void ProcedureWindow::OnNotice(const QString& text) {
    m_live->setText(text);
}

void ProcedureWindow::OnPrompt(PromptKind kind, const QString& text, const QString& image) {
    // The runner waits for the operator, not for a value: the plot makes
    // room for the prompt until the next reading.
    m_plot->hide();
    m_promptKind = kind;
    m_promptText->setText(text);
    QPixmap picture;
    if (!image.isEmpty() && picture.load(image)) {
        m_promptImage->setPixmap(
            picture.scaled(320, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_promptImage->show();
    } else {
        // Two cases meet here: with no image the label is hidden, and with one that can't be
        // loaded it stays visible and gives the path, so the operator knows that a picture was
        // meant.
        m_promptImage->clear();
        m_promptImage->setVisible(!image.isEmpty());
        if (!image.isEmpty())
            m_promptImage->setText(QStringLiteral("(immagine non leggibile: %1)").arg(image));
    }
    // Empties the previous reading, which could otherwise be confirmed again by mistake.
    m_promptValue->clear();
    m_promptError->clear();
    // The number field goes with a current, OK with everything but a yes/no question, Sì and No
    // with that question. Interrompi stays available in all three.
    m_promptValue->setVisible(kind == PromptKind::Milliamperes);
    m_promptOk->setVisible(kind != PromptKind::YesNo);
    m_promptYes->setVisible(kind == PromptKind::YesNo);
    m_promptNo->setVisible(kind == PromptKind::YesNo);
    m_prompt->show();
    if (kind == PromptKind::Milliamperes)
        m_promptValue->setFocus();
    else if (kind == PromptKind::YesNo)
        m_promptYes->setFocus();
    else
        m_promptOk->setFocus();
}

void ProcedureWindow::Answer(OperatorInterface::Answer answer) {
    // Drops a click or an Enter that comes after the prompt was answered or withdrawn, so that it
    // can't reach the runner.
    if (!m_run || !m_prompt->isVisible()) return;
    double milliamperes = 0;
    if (answer == OperatorInterface::Answer::Ok && m_promptKind == PromptKind::Milliamperes) {
        QString number = m_promptValue->text().trimmed();
        // Accepts the Italian decimal comma: "12,004" is read as 12.004. A number with both marks,
        // such as "1.234,5", becomes "1.234.5" and is refused.
        number.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        milliamperes = number.toDouble(&ok);
        if (!ok) {
            m_promptError->setText(QStringLiteral("Scrivere la corrente letta in mA."));
            m_promptValue->setFocus();
            // Returns without Give: the prompt stays open and the runner goes on waiting for a
            // number.
            return;
        }
    }
    HidePrompt();
    m_run->Give(answer, milliamperes);
}

void ProcedureWindow::HidePrompt() {
    m_prompt->hide();
}

void ProcedureWindow::OnOutputLeftForced(const QString& reason) {
    // Shown at once, while the run is still ending. OnFinished rewrites this label and repeats the
    // warning from the record's outputLeftForced.
    m_failed->setText(QStringLiteral("ATTENZIONE: %1.").arg(reason));
}

void ProcedureWindow::OnFinished(const UnitRecord& record) {
    // Joins the thread, which has little left to do after queuing this call, and clears m_run, so
    // that EnableFields below sees no run. When the close has already ended the run it returns at
    // once.
    EndRun();
    m_record = record;
    // A step the run never reached stays "in attesa"; one it was in when
    // stopped is told by its StepEnded.
    QString text = QString::fromLatin1(OutcomeText(record.outcome));
    if (record.outcome == Outcome::Conforme && record.marginal)
        text += QStringLiteral(" (marginale)");
    m_outcome->setText(text);
    QPalette palette = m_outcome->palette();
    palette.setColor(QPalette::WindowText, OutcomeTextColour(record.outcome));
    m_outcome->setPalette(palette);
    QStringList lines;
    for (const StepRecord& step : record.steps) {
        if (step.outcome == Outcome::Conforme) continue;
        QString line = QStringLiteral("Passo non superato: \u00ab%1\u00bb (%2")
                           .arg(Text(step.name), QString::fromLatin1(OutcomeText(step.outcome)));
        // The step's outcome is that of its last attempt, so the note is taken from the same one.
        // A line reads, for example, «Zero» (NON CONFORME: instabile).
        if (!step.attempts.empty() && !step.attempts.back().note.empty())
            line += QStringLiteral(": ") + Text(step.attempts.back().note);
        lines << line + QStringLiteral(")");
    }
    if (record.outputLeftForced)
        lines << QStringLiteral(
            "ATTENZIONE: la corrente d'uscita del conducimetro potrebbe essere ancora forzata.");
    if (m_archive != nullptr)
        if (const std::optional<QString> warning = m_archive->TakeWarning()) lines << *warning;
    m_failed->setText(lines.join(QLatin1Char('\n')));
    m_live->clear();
    HidePrompt();
    UpdateProgress();
    EnableFields();
    m_next->setFocus();
}

// Called at the finish, at the close and from the destructor, so it may run twice for one run; the
// second call finds m_run empty. It blocks the window's thread for up to kEndBound.
void ProcedureWindow::EndRun() {
    if (!m_run) return;
    // Taken out of m_run first, so Running() is false from here on, while the local pointer keeps
    // the run alive to the end of this method.
    std::shared_ptr<ProcedureRun> run = std::move(m_run);
    run->Stop();
    std::thread& thread = run->thread;
    if (run->WaitFinished(kEndBound)) {
        // A std::thread destroyed while still joinable ends the program, so both branches settle
        // it, by join here or by detach below.
        if (thread.joinable()) thread.join();
    } else if (thread.joinable()) {
        // The run keeps itself alive through its shared pointer; it no longer
        // reaches this window. A port it borrowed comes back when it ends,
        // and the serial panel's link takes it at its next use.
        thread.detach();
    }
    // After the wait, so that the result queued meanwhile isn't lost to a window that remains
    // open. Following a time-out it cuts off what the detached thread would still post.
    run->Detach();
    // The serial panel's connection, when the run borrowed it, is the
    // panel's again from here.
    DefaultLink().Reclaim();
}

void ProcedureWindow::closeEvent(QCloseEvent* event) {
    // Also withdraws an open prompt before EndRun blocks. The close goes ahead whether or not the
    // run ended within the bound.
    Stop();
    EndRun();
    QDialog::closeEvent(event);
}

}  // namespace procedure
