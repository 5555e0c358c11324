// tarvo_cli procedura against tarvo_meter_sim run as a program, with the
// multimeter it serves in the meter's 4-20 mA loop as the output step's
// reference: the cell and loop faults the simulator models are found by the
// steps meant to find them, and the loop is left at Normal whatever the end;
// the unit's certificate written whatever the outcome.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <cmath>
#include <fstream>

#include "CliFixture.h"
#include "ScpiInstrument.h"
#include "SimProcess.h"

namespace {

// STAB_TIMEOUT: the stability gates' bound, seconds.
const char kProcedure[] =
    "[procedura]\n"
    "nome = \"Collaudo con multimetro\"\n"
    "versione = \"1\"\n"
    "modello = \"TC-100\"\n"
    "[[campione]]\n"
    "nome = \"KCl 1413\"\n"
    "valore = 1413\n"
    "lotto = \"L1\"\n"
    "scadenza = 2099-12-31\n"
    "[[strumento]]\n"
    "nome = \"multimetro\"\n"
    "dispositivo = \"DMM\"\n"
    "baud = 9600\n"
    "richiesta = \"MEAS:CURR:DC?\"\n"
    "scadenza_taratura = 2099-12-31\n"
    "[[passo]]\n"
    "tipo = \"stabilita\"\n"
    "nome = \"Attesa stabilità\"\n"
    "grandezza = \"Sigma_25_med\"\n"
    "finestra_s = 1\n"
    "variazione_max = 0.5\n"
    "timeout_s = STAB_TIMEOUT\n"
    "[[passo]]\n"
    "tipo = \"calibrazione\"\n"
    "nome = \"Calibrazione\"\n"
    "campione = \"KCl 1413\"\n"
    "tolleranza = 1.0\n"
    "k_cella = [0.075, 0.095]\n"
    "stabilita = { finestra_s = 1, variazione_max = 0.5, timeout_s = STAB_TIMEOUT }\n"
    "[[passo]]\n"
    "tipo = \"uscita\"\n"
    "nome = \"Uscita 4-20 mA\"\n"
    "livelli = [4, 12, 20]\n"
    "tolleranza = 0.1\n"
    "attesa_s = 0\n"
    "riferimento = \"multimetro\"\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The value of the measurement `name` in the last attempt of step `step`.
double MeasurementValue(const QJsonObject& record, int step, const QString& name) {
    const QJsonArray attempts = record["passi"].toArray()[step].toObject()["tentativi"].toArray();
    for (const QJsonValue& measurement : attempts.last().toObject()["misure"].toArray())
        if (measurement.toObject()["nome"].toString() == name)
            return measurement.toObject()["valore"].toDouble();
    ADD_FAILURE() << "no measurement " << name.toStdString() << " in step " << step;
    return 0;
}

QString StepOutcome(const QJsonObject& record, int step) {
    return record["passi"].toArray()[step].toObject()["esito"].toString();
}

}  // namespace

TEST_F(CliTest, ProcedureFindsCellAndLoopFaultsAndLeavesTheLoopAtNormal) {
    struct Case {
        const char* name;
        std::vector<std::string> simOptions;
        int stabilityTimeout;
        int exitStatus;
        const char* failingStep;  // nullptr: every step CONFORME
        double foundError;        // the calibration's as-found error, %; NaN: not checked
    };
    const double any = std::nan("");
    const Case cases[] = {
        {"buono", {}, 60, 0, nullptr, 0.0},
        {"costante di cella sbagliata del 3 %", {"--cell-error", "3"}, 60, 0, nullptr, 3.0},
        {"uscita spostata di 0,2 mA", {"--loop-offset", "0.2"}, 60, 3, "Uscita 4-20 mA", any},
        {"misura rumorosa", {"--noise", "5"}, 4, 3, "Attesa stabilità", any},
        // Steady by the gate's measure while still rising slowly: the as-found
        // error is what it is, the as-left one must be within tolerance.
        {"cella che si assesta", {"--settle", "3"}, 120, 0, nullptr, any},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string meterLink = TempPath("sim-meter");
        const std::string dmmLink = TempPath("sim-dmm");
        std::vector<std::string> args = {"--link", meterLink, "--dmm", dmmLink, "--seed", "7"};
        args.insert(args.end(), c.simOptions.begin(), c.simOptions.end());
        SimProcess sim(args);
        ASSERT_TRUE(sim.Started());
        ASSERT_FALSE(sim.ReadLine(static_cast<int>(kProcessWait.count())).empty());
        ASSERT_FALSE(sim.ReadLine(static_cast<int>(kProcessWait.count())).empty());

        const std::string procedure = TempPath("multimetro.toml");
        std::ofstream(procedure, std::ios::binary | std::ios::trunc)
            << Replaced(Replaced(kProcedure, "\"DMM\"", "\"" + dmmLink + "\""), "STAB_TIMEOUT",
                        std::to_string(c.stabilityTimeout));
        const std::string json = TempPath("multimetro.json");
        std::remove(json.c_str());
        const CliResult result =
            RunCli({"procedura", procedure, "--device", meterLink, "--matricola", "TC000001",
                    "--operatore", "Rossi", "--json", json},
                   static_cast<int>(3 * kProcessWait.count()));
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;

        QFile file(QString::fromStdString(json));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        if (c.failingStep) {
            EXPECT_NE(result.out.find(std::string("Passo «") + c.failingStep + "»: NON CONFORME"),
                      std::string::npos)
                << result.out;
            EXPECT_EQ(record["esito"].toString(), "NON CONFORME");
        } else {
            EXPECT_EQ(record["esito"].toString(), "CONFORME") << result.out << result.err;
            for (int step = 0; step < 3; ++step) EXPECT_EQ(StepOutcome(record, step), "CONFORME");
            // As found: the cell's error; as left: within the tolerance.
            if (!std::isnan(c.foundError)) {
                EXPECT_NEAR(MeasurementValue(record, 1, "errore_trovato"), c.foundError, 0.5);
            }
            EXPECT_LE(std::fabs(MeasurementValue(record, 1, "errore_lasciato")), 1.0);
            // Each level read by the multimeter in the loop.
            EXPECT_NEAR(MeasurementValue(record, 2, "riferimento_4mA"), 4.0, 0.016);
            EXPECT_NEAR(MeasurementValue(record, 2, "riferimento_20mA"), 20.0, 0.016);
        }
        if (std::string(c.name) == "cella che si assesta") {
            EXPECT_GT(MeasurementValue(record, 0, "durata_s"), 2.0) << "the gate waited";
        }
        if (std::string(c.name) == "uscita spostata di 0,2 mA") {
            EXPECT_NEAR(MeasurementValue(record, 2, "errore_4mA"), 0.2 / 16 * 100, 0.05);
        }

        // The loop carries the measurement again, not the last forced level:
        // 1413 uS/cm between the default limits is well below 20 mA.
        ScpiInstrument dmm;
        std::string error;
        ASSERT_TRUE(dmm.Open(dmmLink, 9600, error)) << error;
        double amperes = 0;
        ASSERT_TRUE(
            dmm.QueryNumber("MEAS:CURR:DC?", amperes, error, static_cast<int>(kReplyWait.count())))
            << error;
        EXPECT_LT(amperes * 1000, 19.0) << "the output was left forced";
        EXPECT_GT(amperes * 1000, 3.5);
    }
}

// --pdf: the unit's certificate, headed from the settings store, written at
// the end whatever the outcome; a certificate that cannot be written is said
// on stderr and fails a CONFORME unit (status 1, as a record that cannot be
// written does) while another outcome keeps its status.
TEST_F(CliTest, ProcedureWritesTheUnitsCertificateWhateverTheOutcome) {
    const std::string store = QString::fromLocal8Bit(getenv("XDG_CONFIG_HOME")).toStdString() +
                              "/Applicazioni locali generate tramite la Creazione guidata "
                              "applicazioni/tarvo_prova3.conf";
    QSettings(QString::fromStdString(store), QSettings::IniFormat)
        .setValue(QStringLiteral("Certificato/azienda"), QStringLiteral("Laboratorio Prove"));
    // Only the output step, checked against the multimeter in the loop.
    const std::string outputOnly = kProcedure;
    const std::string steps = outputOnly.substr(0, outputOnly.find("[[passo]]")) +
                              outputOnly.substr(outputOnly.rfind("[[passo]]"));
    struct Case {
        const char* name;
        std::vector<std::string> simOptions;
        bool writable;
        int exitStatus;
        const char* outcome;
    };
    const Case cases[] = {
        {"conforme", {}, true, 0, "CONFORME"},
        {"non conforme", {"--loop-offset", "0.2"}, true, 3, "NON CONFORME"},
        {"conforme, certificato non scrivibile", {}, false, 1, nullptr},
        {"non conforme, certificato non scrivibile", {"--loop-offset", "0.2"}, false, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string meterLink = TempPath("sim-meter");
        const std::string dmmLink = TempPath("sim-dmm");
        std::vector<std::string> args = {"--link", meterLink, "--dmm", dmmLink, "--seed", "7"};
        args.insert(args.end(), c.simOptions.begin(), c.simOptions.end());
        SimProcess sim(args);
        ASSERT_TRUE(sim.Started());
        ASSERT_FALSE(sim.ReadLine(static_cast<int>(kProcessWait.count())).empty());
        ASSERT_FALSE(sim.ReadLine(static_cast<int>(kProcessWait.count())).empty());

        const std::string procedure = TempPath("uscita.toml");
        std::ofstream(procedure, std::ios::binary | std::ios::trunc)
            << Replaced(steps, "\"DMM\"", "\"" + dmmLink + "\"");
        const std::string pdf = c.writable ? TempPath("TC000002_certificato.pdf")
                                           : TempPath("manca") + "/TC000002_certificato.pdf";
        std::remove(pdf.c_str());
        const CliResult result =
            RunCli({"procedura", procedure, "--device", meterLink, "--matricola", "TC000002",
                    "--operatore", "Bianchi", "--pdf", pdf},
                   static_cast<int>(3 * kProcessWait.count()));
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;
        if (!c.writable) {
            EXPECT_NE(result.err.find("impossibile scrivere il certificato " + pdf),
                      std::string::npos)
                << result.err;
            continue;
        }
        CliProcess text(std::string("/usr/bin/pdftotext"), {"-layout", pdf, "-"});
        const QString pdfText =
            QString::fromStdString(text.Finish(static_cast<int>(kProcessWait.count())).out)
                .simplified();
        for (const QString& expected :
             {QStringLiteral("Laboratorio Prove"), QStringLiteral("TC000002"),
              QStringLiteral("Bianchi"), QStringLiteral("Collaudo con multimetro"),
              QStringLiteral("Esito dell'unità ") + QString::fromUtf8(c.outcome),
              QStringLiteral("multimetro ") + QString::fromStdString(dmmLink),
              QStringLiteral("riferimento_20mA"), QStringLiteral("errore_4mA"),
              QStringLiteral("Pagina 1 di ")})
            EXPECT_TRUE(pdfText.contains(expected)) << expected.toStdString() << "\n"
                                                    << pdfText.toStdString();
    }
}
