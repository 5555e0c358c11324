// tarvo_cli procedura run as a program against the simulated meter on a real
// pseudo-terminal: the file check, a good unit, the ways a run ends otherwise
// with their exit statuses, and the unit's JSON record.
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <fstream>

#include "CliFixture.h"

namespace {

// Runs the program on procedure files made from this template and judges it by its exit status,
// its printed text, the JSON record and the frames that reached the meter. WriteProcedure fills
// the two placeholders and keeps the text; RunUnit adds the serial number, the answers file and
// the record's path and waits for the end; Record and Writes then read back what the run left. The
// tests share one record path, so an old record has to go before a run is judged by it. Steps are
// picked by index, and answers and frames are counted against their order, so a change here
// reaches many expectations.
const char kProcedure[] =
    "[procedura]\n"
    "nome = \"Collaudo finale\"\n"
    "versione = \"3\"\n"
    "modello = \"TC-100\"\n"
    "matricola = '^TC[0-9]{6}$'\n"
    "TENTATIVI\n"
    "[[campione]]\n"
    "nome = \"KCl 1413\"\n"
    "valore = 1413\n"
    "lotto = \"L2026-118\"\n"
    "scadenza = SCADENZA\n"
    "[[passo]]\n"
    "tipo = \"identita\"\n"
    "nome = \"Identità\"\n"
    "hardware = [\"4300127\"]\n"
    "[[passo]]\n"
    "tipo = \"parametri\"\n"
    "nome = \"Configurazione\"\n"
    "valori = { Sigma_max = 5000, n_medie = 10, k_cella = 0.085 }\n"
    "salva = true\n"
    "[[passo]]\n"
    "tipo = \"messaggio\"\n"
    "nome = \"Immersione\"\n"
    "testo = \"Immergere la cella nella soluzione campione.\"\n"
    "[[passo]]\n"
    "tipo = \"stabilita\"\n"
    "nome = \"Attesa stabilità\"\n"
    "grandezza = \"Sigma_25_med\"\n"
    "finestra_s = 1\n"
    "variazione_max = 0.2\n"
    "timeout_s = 60\n"
    "[[passo]]\n"
    "tipo = \"calibrazione\"\n"
    "nome = \"Calibrazione\"\n"
    "campione = \"KCl 1413\"\n"
    "tolleranza = 1.0\n"
    "k_cella = [0.075, 0.095]\n"
    "stabilita = { finestra_s = 1, variazione_max = 0.2, timeout_s = 60 }\n"
    "[[passo]]\n"
    "tipo = \"uscita\"\n"
    "nome = \"Uscita 4-20 mA\"\n"
    "livelli = [4, 12, 20]\n"
    "tolleranza = 0.5\n"
    "attesa_s = 0\n"
    "riferimento = \"operatore\"\n";

// Adds to the meter fixture the files a run needs and the two views of its result: the record on
// disk and the write frames on the line.
class CliProcedureTest : public CliTest {
protected:
    // The procedure with its standard's expiry and attempts per step.
    std::string WriteProcedure(const std::string& expiry = "2099-12-31", int attempts = 1) {
        // The search is case-sensitive, so SCADENZA finds the placeholder and not the key
        // "scadenza" before it. The lengths 8 and 9 are those of the two placeholder words and
        // must change with them.
        std::string text = kProcedure;
        text.replace(text.find("SCADENZA"), 8, expiry);
        text.replace(text.find("TENTATIVI"), 9, "tentativi = " + std::to_string(attempts));
        // Kept as written, after both replacements, because the tests build variants from it and
        // compare its SHA-256 with the one in the record.
        m_procedureText = text;
        return Write("collaudo.toml", text);
    }
    static std::string Write(const std::string& name, const std::string& text) {
        const std::string path = TempPath(name);
        // Binary mode keeps the bytes equal to `text`, which the hash check relies on. The stream
        // is a temporary, so the file is flushed and closed at the end of this statement, before
        // the path is handed to a program that opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    // "procedura FILE --device ... --matricola TC123456 --risposte ... --json ...".
    CliResult RunUnit(const std::string& procedure, const std::string& answers) {
        // The answers file is written while the argument list is being built, so it is complete
        // before the program starts. Each call overwrites the previous one.
        return RunCli(
            OnMeter({"procedura", procedure, "--matricola", "TC123456", "--operatore", "Rossi",
                     "--risposte", Write("risposte.txt", answers), "--json", JsonPath()}));
    }
    static std::string JsonPath() { return TempPath("unita.json"); }
    static QJsonObject Record() {
        QFile file(QString::fromStdString(JsonPath()));
        // With no record on disk this gives an empty object. Its strings then read as empty and
        // its arrays as size 0, so a caller that expects an outcome fails on the comparison
        // instead of crashing.
        if (!file.open(QIODevice::ReadOnly)) return {};
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        return document.object();
    }
    // Keeps whole write frames in the order of arrival: "$", "W", two digits of code, seven
    // characters of value and "!", 12 in all. The size is tested first, so a shorter request is
    // not indexed.
    std::vector<std::string> Writes() const {
        std::vector<std::string> writes;
        for (const std::string& request : Requests())
            if (request.size() == 12 && request[1] == 'W') writes.push_back(request);
        return writes;
    }
    void SetUp() override {
        CliTest::SetUp();
        // A record left by an earlier test would otherwise pass for this one's if the program
        // wrote none. The result is ignored because the file may not exist.
        std::remove(JsonPath().c_str());
    }

    // Empty until WriteProcedure is called, and replaced by each call; a test that reads it must
    // have called that first.
    std::string m_procedureText;
};

// Enter at the message, then the ammeter's readings at 4, 12 and 20 mA.
const char kGoodAnswers[] = "\n4.00\n12,01\n20.0\n";

// --verifica is run here without a port, so the summary and the mistakes come from the file alone.
TEST_F(CliProcedureTest, CheckPrintsASummaryOrTheMistakes) {
    const std::string good = WriteProcedure();
    CliResult result = RunCli({"procedura", "--verifica", good});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("Procedura «Collaudo finale» versione 3, modello TC-100: valida."),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("6. Uscita 4-20 mA (uscita)"), std::string::npos) << result.out;

    // Each instrument with its calibration date; a commutatore the file gives
    // no date says so, instead of a date that means nothing.
    for (const bool dated : {false, true}) {
        SCOPED_TRACE(dated);
        // The tables are appended after the last step: a [[strumento]] header closes the step's
        // table, so the earlier lines stay valid. The optional date comes last and therefore
        // belongs to the commutatore, the table still open at that point.
        const std::string instruments =
            std::string(
                "[[strumento]]\nnome = \"multimetro\"\nporta = \"COM9\"\n"
                "scadenza_taratura = 2099-06-30\n"
                "[[strumento]]\nnome = \"commutatore\"\ntipo = \"commutatore\"\n"
                "porta = \"COM10\"\ncanali = { COM3 = \"(@101)\" }\n") +
            (dated ? "scadenza_taratura = 2098-01-31\n" : "");
        result = RunCli(
            {"procedura", "--verifica", Write("strumenti.toml", m_procedureText + instruments)});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.out.find("Strumento «multimetro», taratura valida fino al 30/06/2099\n"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find(dated ? "Strumento «commutatore», taratura valida fino al "
                                          "31/01/2098\n"
                                        : "Strumento «commutatore», scadenza di taratura: "
                                          "nessuna\n"),
                  std::string::npos)
            << result.out;
        // A missing date must not be printed as zeros. This holds for both rounds, though only the
        // undated one has a date to miss.
        EXPECT_EQ(result.out.find("00/00/0000"), std::string::npos) << result.out;
    }

    std::string text = m_procedureText;
    // The search includes the value, so it passes over the calibration step's "tolleranza = 1.0"
    // and hits the output step's. The 16 is the length of the text searched for.
    text.replace(text.find("tolleranza = 0.5"), 16, "tolleranza = -0.5");
    const std::string bad = Write("sbagliata.toml", text);
    result = RunCli({"procedura", "--verifica", bad});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find(bad + ":43:14: passo «Uscita 4-20 mA»: «tolleranza» non può essere "
                                    "negativo"),
              std::string::npos)
        << result.err;

    // A bad file sends nothing to the meter.
    result = RunCli(OnMeter({"procedura", bad, "--matricola", "TC123456"}));
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(CliProcedureTest, GoodUnitConformsAndItsRecordIsWritten) {
    const std::string procedure = WriteProcedure();
    const CliResult result = RunUnit(procedure, kGoodAnswers);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Passo «Calibrazione»: CONFORME"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Esito: CONFORME"), std::string::npos);
    EXPECT_NE(result.out.find("Primo passaggio: sì"), std::string::npos);
    // Code 17 as a write puts the output back to Normal, and it has to come after the levels the
    // step forced. Write codes are numbered apart from read codes: read-par reads k_cella with 17.
    EXPECT_EQ(Writes().back(), "$W170000000!");

    const QJsonObject record = Record();
    EXPECT_EQ(record["matricola"].toString(), "TC123456");
    EXPECT_EQ(record["modello"].toString(), "TC-100");
    EXPECT_EQ(record["operatore"].toString(), "Rossi");
    EXPECT_FALSE(record["stazione"].toString().isEmpty());
    EXPECT_EQ(record["esito"].toString(), "CONFORME");
    // toBool gives false for a value of another type, so the type is checked on its own: the
    // record must hold a JSON boolean, not a word such as "sì".
    EXPECT_TRUE(record["primo_passaggio"].isBool());
    EXPECT_TRUE(record["primo_passaggio"].toBool());
    // Seconds without fractions and a numeric offset from UTC are required; a time ending in "Z",
    // or one with no offset, does not match.
    const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)");
    EXPECT_TRUE(iso.match(record["inizio"].toString()).hasMatch())
        << record["inizio"].toString().toStdString();
    EXPECT_TRUE(iso.match(record["fine"].toString()).hasMatch());
    const QJsonObject file = record["procedura"].toObject();
    EXPECT_EQ(file["nome"].toString(), "Collaudo finale");
    EXPECT_EQ(file["versione"].toString(), "3");
    // The record's digest is compared with one taken here over the text written to disk, as
    // lower-case hex, so it has to cover the file's exact bytes.
    EXPECT_EQ(
        file["sha256"].toString(),
        QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(m_procedureText),
                                                     QCryptographicHash::Sha256)
                                .toHex()));

    const QJsonArray steps = record["passi"].toArray();
    // Fatal on purpose: the lines below index into the array and mean nothing if a step is
    // missing.
    ASSERT_EQ(steps.size(), 6);
    EXPECT_EQ(steps[0].toObject()["nome"].toString(), "Identità");
    EXPECT_EQ(steps[0].toObject()["tipo"].toString(), "identita");
    const QJsonArray output =
        steps[5].toObject()["tentativi"].toArray()[0].toObject()["misure"].toArray();
    // Three levels with three measures each. Index 3 is therefore the reference at 12 mA, the
    // second level, and index 4 its error.
    ASSERT_EQ(output.size(), 9);
    const QJsonObject reading = output[3].toObject();  // riferimento, errore, iout per level
    EXPECT_EQ(reading["nome"].toString(), "riferimento_12mA");
    EXPECT_TRUE(reading["valore"].isDouble());
    // The answer was typed "12,01": a decimal comma is read like a point, and the record holds the
    // number 12.01.
    EXPECT_DOUBLE_EQ(reading["valore"].toDouble(), 12.01);
    EXPECT_EQ(reading["unita"].toString(), "mA");
    // A reading has no limits of its own, and the key must still be there with null: isNull is
    // false for a key that is absent.
    EXPECT_TRUE(reading["min"].isNull());
    const QJsonObject error = output[4].toObject();
    EXPECT_EQ(error["nome"].toString(), "errore_12mA");
    // The error is a percentage of the 16 mA span: (12.01 - 12) / 16 = 0.0625 %. It is compared
    // with a small allowance because 12.01 has no exact binary form.
    EXPECT_NEAR(error["valore"].toDouble(), 0.0625, 1e-9);
    EXPECT_DOUBLE_EQ(error["min"].toDouble(), -0.5);
    EXPECT_DOUBLE_EQ(error["max"].toDouble(), 0.5);
    EXPECT_EQ(error["esito"].toString(), "CONFORME");
    EXPECT_FALSE(error["marginale"].toBool());
    const QJsonArray identity =
        steps[0].toObject()["tentativi"].toArray()[0].toObject()["misure"].toArray();
    // The same "valore" key holds a string here, where the measures above hold numbers: the
    // hardware number is text, as in the procedure's list.
    EXPECT_EQ(identity[0].toObject()["valore"].toString(), "4300127");
}

// The ways a unit's test ends other than CONFORME, with their statuses.
TEST_F(CliProcedureTest, OutcomesAndExitStatuses) {
    struct Case {
        const char* name;
        // One line for each prompt: the first answers the message, the next ones the ammeter
        // readings. "i" in place of a reading stops the run.
        const char* answers;
        int silentAfterFrames;  // -1: the meter keeps answering
        int exitStatus;
        const char* outcome;
        // Length of the record's "passi", counting the step that ended the run. With no answers
        // the run ends at the message, the third step, so 3 are kept; steps not reached are left
        // out.
        int stepsKept;
        const char* printed;
    };
    // Frames before the output step: 3 reads, 3 writes, a save, 3 reads back,
    // then the stability and calibration reads.
    const Case cases[] = {
        {"stop at a prompt", "\n4.0\ni\n", -1, 5, "INTERROTTO", 6,
         "Passo «Uscita 4-20 mA»: INTERROTTO"},
        {"reading off the limit", "\n4.0\n12.5\n20.0\n", -1, 3, "NON CONFORME", 6,
         "Passo non superato: «Uscita 4-20 mA» (NON CONFORME)"},
        {"answers run out", "", -1, 5, "INTERROTTO", 3, "Nessuna risposta"},
        {"meter silent in the parameters", "\n", 5, 4, "ERRORE", 2,
         "Passo «Configurazione»: ERRORE (scrittura del codice 6 non confermata"},
    };
    const std::string procedure = WriteProcedure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on a new meter, so that the silence set for one case and the frames it
        // left do not count in the next.
        NewMeter();
        std::remove(JsonPath().c_str());
        if (c.silentAfterFrames >= 0) {
            MeterFaults faults;
            // With 5, the three reads and the first two writes are answered and the third write is
            // not. That is the write of code 6 named in the expected text, and the run ends in the
            // second step with status 4.
            faults.silentAfterFrames = c.silentAfterFrames;
            meter->SetFaults(faults);
        }
        const CliResult result = RunUnit(procedure, c.answers);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;
        EXPECT_NE(result.out.find(c.printed), std::string::npos) << result.out;
        const QJsonObject record = Record();
        EXPECT_EQ(record["esito"].toString().toStdString(), c.outcome);
        EXPECT_FALSE(record["primo_passaggio"].toBool());
        EXPECT_EQ(record["passi"].toArray().size(), c.stepsKept);
        // Whenever the output was forced, Normal was the last write.
        const std::vector<std::string> writes = Writes();
        // Looks for a write of code 12, which forces a level. A case that ends before the output
        // step has none, and then there is no return to Normal to ask for.
        const bool forced = std::any_of(writes.begin(), writes.end(), [](const std::string& w) {
            return w.compare(0, 4, "$W12") == 0;
        });
        if (forced) {
            EXPECT_EQ(writes.back(), "$W170000000!");
        }
    }
}

// A value inside the margin of its limit: CONFORME, said "marginale".
TEST_F(CliProcedureTest, MarginalValueIsShown) {
    // 12.075 mA: +0.47 % of the span, within a tenth of the ±0.5 % band.
    const CliResult result = RunUnit(WriteProcedure(), "\n4.0\n12.075\n20.0\n");
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // (12.075 - 12) / 16 gives 0.46875 %, inside the 0.5 limit but close to it. The value is
    // printed in full, not rounded to the limit's digits.
    EXPECT_NE(result.out.find("errore_12mA = 0.46875 % [-0.5 … 0.5] CONFORME (marginale)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Esito: CONFORME (marginale)"), std::string::npos);
    const QJsonObject record = Record();
    EXPECT_TRUE(record["marginale"].toBool());
    // A marginal value is still a pass at the first attempt, so it does not cost the unit its
    // first-pass mark.
    EXPECT_TRUE(record["primo_passaggio"].toBool());
    const QJsonArray output = record["passi"]
                                  .toArray()[5]
                                  .toObject()["tentativi"]
                                  .toArray()[0]
                                  .toObject()["misure"]
                                  .toArray();
    EXPECT_TRUE(output[4].toObject()["marginale"].toBool());
    // Index 1 is the error at 4 mA, which is 0 for the answer 4.0: the mark belongs to the single
    // measure and does not spread to the others in the step.
    EXPECT_FALSE(output[1].toObject()["marginale"].toBool());
}

TEST_F(CliProcedureTest, RetestKeepsBothAttempts) {
    const std::string procedure = WriteProcedure("2099-12-31", 2);
    // Seven answers: Enter for the message, three readings for the first attempt and three for the
    // second. 12.5 mA is 3.125 % off and fails the first. Only the output step is repeated, so the
    // message takes no second Enter.
    const CliResult result = RunUnit(procedure, "\n4.0\n12.5\n20.0\n4.0\n12.0\n20.0\n");
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Passo «Uscita 4-20 mA» (uscita, tentativo 2)"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Primo passaggio: no"), std::string::npos);
    const QJsonObject record = Record();
    EXPECT_EQ(record["esito"].toString(), "CONFORME");
    // The unit ends CONFORME, yet the first-pass mark is false, because a step needed its second
    // attempt.
    EXPECT_FALSE(record["primo_passaggio"].toBool());
    const QJsonArray attempts = record["passi"].toArray()[5].toObject()["tentativi"].toArray();
    ASSERT_EQ(attempts.size(), 2);
    EXPECT_EQ(attempts[0].toObject()["esito"].toString(), "NON CONFORME");
    EXPECT_EQ(attempts[1].toObject()["esito"].toString(), "CONFORME");
}

// Each start lacks one condition: a standard still in date, a serial number that matches the
// procedure's pattern, or a serial number at all. Each must end with status 2 before a frame is
// sent.
TEST_F(CliProcedureTest, RefusedStartsSendNothing) {
    struct Case {
        std::vector<std::string> args;  // after "procedura FILE"
        const char* expiry;
        const char* said;
    };
    const Case cases[] = {
        {{"--matricola", "TC123456"},
         "2020-01-31",
         "collaudo non avviato: il campione «KCl 1413» (lotto L2026-118) è scaduto il 31/01/2020"},
        {{"--matricola", "AB123"}, "2099-12-31", "la matricola «AB123» non corrisponde"},
        {{}, "2099-12-31", "manca --matricola"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args{"procedura", WriteProcedure(c.expiry)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = RunCli(OnMeter(args));
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_TRUE(Requests().empty());
    }
    // No port at all is a bad command line too.
    const CliResult result = RunCli({"procedura", WriteProcedure(), "--matricola", "TC123456"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("manca la porta"), std::string::npos) << result.err;
}

// Unlike a refused start, this run counts as begun: the status is 4 and a record is written, with
// outcome ERRORE and no steps.
TEST_F(CliProcedureTest, PortThatDoesNotOpenIsAStationError) {
    const CliResult result =
        RunCli({"procedura", WriteProcedure(), "--device", TempPath("nessuna-porta"), "--matricola",
                "TC123456", "--json", JsonPath()});
    EXPECT_EQ(result.exitStatus, 4) << result.out << result.err;
    EXPECT_NE(result.err.find("impossibile aprire"), std::string::npos) << result.err;
    const QJsonObject record = Record();
    EXPECT_EQ(record["esito"].toString(), "ERRORE");
    EXPECT_EQ(record["matricola"].toString(), "TC123456");
    EXPECT_TRUE(record["passi"].toArray().isEmpty());
}

// Ctrl+C while a level is forced: the run stops as INTERROTTO and the output
// goes back to Normal before the program ends.
TEST_F(CliProcedureTest, InterruptReleasesTheOutput) {
    // The output step is the only one, so the first write seen is a forced level. With 600 s of
    // wait at each level the program is still at 4 mA when the signal comes. No serial pattern is
    // given, so "X" is accepted.
    const std::string procedure = Write("attesa.toml",
                                        "[procedura]\nnome = \"Attesa\"\nversione = \"1\"\n"
                                        "modello = \"TC-100\"\n[[passo]]\ntipo = \"uscita\"\n"
                                        "nome = \"Uscita\"\nlivelli = [4, 8]\ntolleranza = 0.5\n"
                                        "attesa_s = 600\nriferimento = \"operatore\"\n");
    CliProcess process(OnMeter({"procedura", procedure, "--matricola", "X", "--json", JsonPath()}));
    ASSERT_TRUE(process.Started());
    // The signal must wait for this write: sent earlier, it could reach the program before there
    // was an output to release.
    ASSERT_TRUE(WaitFor([&] { return !Writes().empty(); }, kProcessWait));
    process.Signal(SIGINT);
    const CliResult result = process.Finish();
    // Status 5 shows that the program ended by itself; a child killed by SIGINT would be reported
    // as 128 + 2 = 130.
    EXPECT_EQ(result.exitStatus, 5) << result.out << result.err;
    // Compared as a whole list: one level forced, then Normal. A write for the 8 mA level, or a
    // second release, would fail.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"$W120000000!", "$W170000000!"}));
    EXPECT_EQ(Record()["esito"].toString(), "INTERROTTO");
}

}  // namespace

// A certificate that cannot be written is said on stderr; it fails a
// CONFORME unit (status 1, as a record that cannot be written does) and
// leaves another outcome's status as it is. --verifica writes none.
TEST_F(CliProcedureTest, CertificateThatCannotBeWrittenIsSaid) {
    struct Case {
        const char* name;
        const char* answers;
        int exitStatus;
    };
    const Case cases[] = {
        {"conforme", kGoodAnswers, 1},
        {"non conforme", "\n4.0\n12.5\n20.0\n", 3},
    };
    const std::string procedure = WriteProcedure();
    // The folder "manca" is not created, so opening the file fails whatever rights the tests run
    // with.
    const std::string pdf = TempPath("manca") + "/TC123456_certificato.pdf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewMeter();
        const CliResult result =
            RunCli(OnMeter({"procedura", procedure, "--matricola", "TC123456", "--risposte",
                            Write("risposte.txt", c.answers), "--pdf", pdf}));
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;
        EXPECT_NE(result.err.find("impossibile scrivere il certificato " + pdf), std::string::npos)
            << result.err;
    }
    // The procedure is the valid one used above, so status 2 comes from asking for a certificate
    // together with --verifica.
    EXPECT_EQ(RunCli({"procedura", "--verifica", procedure, "--pdf", pdf}).exitStatus, 2);
}
