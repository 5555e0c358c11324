// tarvo_cli procedura against tarvo_meter_sim run as a program, with the
// multimeter it serves in the meter's 4-20 mA loop as the output step's
// reference: the cell and loop faults the simulator models are found by the
// steps meant to find them, and the loop is left at Normal whatever the end;
// the unit's certificate, headed from the settings store, is written whatever
// the outcome.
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
    // The certificate's heading, from the store the desktop program shares.
    const QString store = QString::fromLocal8Bit(getenv("XDG_CONFIG_HOME")) +
                          QStringLiteral(
                              "/Applicazioni locali generate tramite la Creazione "
                              "guidata applicazioni/tarvo_prova3.conf");
    QSettings(store, QSettings::IniFormat)
        .setValue(QStringLiteral("Certificato/azienda"), QStringLiteral("Laboratorio Prove"));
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
        const std::string pdf = TempPath("TC000001_certificato.pdf");
        std::remove(json.c_str());
        std::remove(pdf.c_str());
        const CliResult result =
            RunCli({"procedura", procedure, "--device", meterLink, "--matricola", "TC000001",
                    "--operatore", "Rossi", "--json", json, "--pdf", pdf},
                   static_cast<int>(3 * kProcessWait.count()));
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;

        // The certificate says what the record says, failed or not.
        CliProcess pdftotext(std::string("/usr/bin/pdftotext"), {"-layout", pdf, "-"});
        const QString certificate =
            QString::fromStdString(pdftotext.Finish(static_cast<int>(kProcessWait.count())).out)
                .simplified();
        std::vector<QString> expected = {
            QStringLiteral("Laboratorio Prove"),
            QStringLiteral("Matricola TC000001"),
            QStringLiteral("Operatore Rossi"),
            QStringLiteral("Esito dell'unità ") + (c.failingStep ? "NON CONFORME" : "CONFORME"),
            QStringLiteral("KCl 1413 1413 L1 31/12/2099"),
            QStringLiteral("multimetro ") + QString::fromStdString(dmmLink) +
                QStringLiteral(" 31/12/2099"),
            QStringLiteral("senza banda di guardia"),
            QStringLiteral("Passo 1: Attesa stabilità (stabilita)"),
            QStringLiteral("Pagina 1 di ")};
        if (c.failingStep)
            expected.push_back(QStringLiteral("Passo non superato «%1» (NON CONFORME)")
                                   .arg(QString::fromUtf8(c.failingStep)));
        for (const QString& text : expected)
            EXPECT_TRUE(certificate.contains(text)) << text.toStdString() << "\n"
                                                    << certificate.toStdString();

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
