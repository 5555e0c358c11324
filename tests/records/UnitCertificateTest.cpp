// The unit's certificate read back from the PDF (`pdftotext -bbox`): the
// identity, the procedure's hash whole, every step, attempt, measurement,
// limit and outcome, the standards and instruments, the decision rule and the
// page numbers; an incomplete unit claims no outcome; a serie step shows its
// series' plot, or says its data file is missing; and a long record
// paginates with no word lost, outside its page or overlapping another, its
// tables' headers repeated on each page they go on to.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>

#include "PdfWords.h"
#include "UnitCertificate.h"

using namespace procedure;

namespace {

const char kSha[] = "3b1f5c9e0a7d4c2b8e6f1a0d9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b";
const QString kDataFile = QStringLiteral(TARVO_RECORDS_TEST_DATA "/older_with_failures.txt");

WallTime At(int seconds) {
    // 14/12/2026 around 10:00 local time does not matter: only the order.
    return WallTime(std::chrono::seconds(1797238800 + seconds));
}

Measurement Judged(const std::string& name, double value, const std::string& unit,
                   std::optional<double> min, std::optional<double> max, Outcome outcome,
                   bool marginal = false) {
    return {name, value, "", unit, min, max, true, outcome, marginal};
}

// A value recorded for its own sake, not judged.
Measurement Recorded(const std::string& name, double value, const std::string& unit) {
    return {name, value, "", unit, std::nullopt, std::nullopt, false, Outcome::Conforme, false};
}

Measurement TextValue(const std::string& name, const std::string& text) {
    return {name,  std::nullopt,      text, "", std::nullopt, std::nullopt,
            false, Outcome::Conforme, false};
}

StepRecord StepOf(const std::string& name, StepType type, std::vector<Attempt> attempts) {
    StepRecord step;
    step.name = name;
    step.type = type;
    step.attempts = std::move(attempts);
    step.outcome = step.attempts.back().outcome;
    return step;
}

Attempt Try(int number, Outcome outcome, std::vector<Measurement> measurements,
            const std::string& note = {}) {
    Attempt attempt;
    attempt.number = number;
    attempt.outcome = outcome;
    attempt.start = At(number * 60);
    attempt.end = At(number * 60 + 30);
    attempt.measurements = std::move(measurements);
    attempt.note = note;
    return attempt;
}

// A unit with an identity step, a calibration retested (failed, then passed),
// an output step with a marginal value and a serie step whose data file is
// `dataFile`.
UnitRecord MakeUnit(const std::string& dataFile) {
    UnitRecord unit;
    unit.uuid = "6f1d2c3b-4a59-4e87-9d6c-5b4a39281706";
    unit.serialNumber = "TC123456";
    unit.model = "TC-100";
    unit.station = "Banco 3";
    unit.operatorName = "Rossi";
    unit.port = "COM4";
    unit.device = "/dev/ttyUSB1";
    unit.programVersion = "2.7.1";
    unit.start = At(0);
    unit.end = At(900);
    unit.outcome = Outcome::Conforme;
    unit.marginal = true;
    unit.firstPass = false;
    unit.procedureName = "Collaudo finale";
    unit.procedureVersion = "3";
    unit.procedureSha256 = kSha;
    unit.standards.push_back({"KCl 1413", 1413, "L2026-118", {2027, 6, 30}, 0.5});
    Instrument dmm;
    dmm.name = "multimetro";
    dmm.port = "COM9";
    dmm.calibrationDue = {2027, 3, 31};
    unit.instruments.push_back(dmm);
    unit.steps.push_back(
        StepOf("Identità", StepType::Identita,
               {Try(1, Outcome::Conforme,
                    {TextValue("hardware", "0000101"), TextValue("software", "0000202")})}));
    unit.steps.push_back(
        StepOf("Calibrazione", StepType::Calibrazione,
               {Try(1, Outcome::NonConforme,
                    {Recorded("k_prima", 0.085, "1/cm"),
                     Judged("errore_lasciato", 1.8, "%", -1.0, 1.0, Outcome::NonConforme)},
                    "errore lasciato fuori tolleranza"),
                Try(2, Outcome::Conforme,
                    {Recorded("k_prima", 0.0876, "1/cm"),
                     Judged("errore_lasciato", 0.25, "%", -1.0, 1.0, Outcome::Conforme)})}));
    unit.steps.push_back(
        StepOf("Uscita 4-20 mA", StepType::Uscita,
               {Try(1, Outcome::Conforme,
                    {Recorded("riferimento_4mA", 4.013, "mA"),
                     Judged("errore_4mA", 0.0913, "%", -0.1, 0.1, Outcome::Conforme, true)})}));
    Attempt series =
        Try(1, Outcome::Conforme,
            {TextValue("file_dati", dataFile),
             Judged("dev_std_relativa", 0.12, "%", std::nullopt, 0.5, Outcome::Conforme)});
    series.seriesId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    unit.steps.push_back(StepOf("Serie", StepType::Serie, {series}));
    return unit;
}

class UnitCertificateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    PdfWords Write(const UnitRecord& unit, const CertificateHeading& heading = {}) {
        const QString pdf = dir.filePath(QStringLiteral("unita.pdf"));
        QString error;
        EXPECT_TRUE(WriteUnitCertificate(unit, heading, pdf, error)) << error.toStdString();
        return ReadPdfWords(pdf);
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(UnitCertificateTest, SaysWhoWhatAndHowEveryStepWentWithItsLimits) {
    const UnitRecord unit = MakeUnit(kDataFile.toStdString());
    const PdfWords read = Write(unit, {QStringLiteral("Strumenti Elettrochimici S.p.A."), QString(),
                                       QStringLiteral("Bologna")});
    ExpectLaidOutCleanly(read);
    const QString text = read.Text();
    const QString joined = read.Joined();
    for (const char* expected :
         {"Certificato di collaudo dell'unità", "Strumenti Elettrochimici S.p.A.",
          // identity
          "Matricola TC123456", "Modello TC-100", "Postazione Banco 3", "Operatore Rossi",
          "COM4 (/dev/ttyUSB1)", "Versione del programma 2.7.1",
          "6f1d2c3b-4a59-4e87-9d6c-5b4a39281706", "Procedura Collaudo finale",
          "Versione della procedura 3",
          // outcome: marginal, not at the first pass (the calibration was retested)
          "CONFORME (marginale)", "Marginale sì", "Primo passaggio no",
          // the decision rule in words
          "conforme quando il valore misurato è entro i limiti, senza banda di guardia",
          // standards and instruments
          "KCl 1413 1413 L2026-118 30/06/2027 0,5", "multimetro COM9 31/03/2027",
          // every step with its type and outcome, every attempt
          "Passo 1: Identità (identita), CONFORME",
          "Passo 2: Calibrazione (calibrazione), CONFORME", "Tentativo 1: NON CONFORME",
          "Nota: errore lasciato fuori tolleranza", "Tentativo 2: CONFORME",
          "Passo 4: Serie (serie), CONFORME",
          "Serie nell'archivio: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
          // measurements: value, unit, limits, outcome; a text value; a
          // value recorded without judgement shows no outcome; marginal flagged
          "hardware 0000101", "errore_lasciato 1,8 % -1 1 NON CONFORME",
          "errore_lasciato 0,25 % -1 1 CONFORME", "k_prima 0,0876 1/cm — — —",
          "errore_4mA 0,0913 % -0,1 0,1 CONFORME (marginale)",
          "dev_std_relativa 0,12 % — 0,5 CONFORME",
          // the series' plot, drawn from its data file
          "s_25_med",
          // place, date and signatures
          "Luogo e data: Bologna", "L'operatore: Rossi", "Il responsabile della qualità"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                << text.toStdString();
    // Whole, however they were wrapped.
    EXPECT_TRUE(joined.contains(QLatin1String(kSha)));
    EXPECT_TRUE(joined.contains(QString(kDataFile).remove(QLatin1Char(' '))));
}

TEST_F(UnitCertificateTest, OutcomesIncompleteUnitsAndMissingDataFiles) {
    struct Case {
        const char* name;
        Outcome outcome;
        bool incomplete;
        const char* shown;     // after "Esito dell'unità"
        const char* notShown;  // nowhere in the certificate
    };
    const Case cases[] = {
        {"non conforme", Outcome::NonConforme, false, "NON CONFORME", "INCOMPLETA"},
        {"errore", Outcome::Errore, false, "ERRORE", "INCOMPLETA"},
        {"interrotto", Outcome::Interrotto, false, "INTERROTTO", "INCOMPLETA"},
        // A run that never ended claims neither an outcome nor a first pass.
        {"incompleta", Outcome::Conforme, true, "INCOMPLETA", "Primo passaggio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The series' data file is gone: said in a line, no plot.
        UnitRecord unit = MakeUnit(dir.filePath(QStringLiteral("sparito.txt")).toStdString());
        unit.outcome = c.outcome;
        unit.marginal = false;
        unit.incomplete = c.incomplete;
        if (!c.incomplete) unit.steps[2].outcome = c.outcome;
        const PdfWords read = Write(unit);
        ExpectLaidOutCleanly(read);
        const QString text = read.Text();
        EXPECT_TRUE(text.contains(QStringLiteral("Esito dell'unità %1 ").arg(c.shown)))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8(c.notShown))) << text.toStdString();
        if (!c.incomplete) {
            EXPECT_TRUE(text.contains(
                QStringLiteral("Passo non superato «Uscita 4-20 mA» (%1)").arg(c.shown)));
        }
        EXPECT_TRUE(text.contains(QStringLiteral("Grafico della serie non disponibile")));
        EXPECT_TRUE(read.Joined().contains(QStringLiteral("sparito.txt")));
        EXPECT_FALSE(text.contains(QStringLiteral("s_25_med")));
    }
}

TEST_F(UnitCertificateTest, LongRecordPaginatesWithNothingLostAndHeadersRepeated) {
    UnitRecord unit = MakeUnit(kDataFile.toStdString());
    unit.steps.clear();
    const std::string longName = "Controllo della risposta in condizioni di prova prolungate ";
    std::vector<std::string> names;
    for (int s = 1; s <= 40; ++s) {
        std::vector<Measurement> measurements;
        for (int m = 1; m <= 4; ++m) {
            names.push_back("misura_" + std::to_string(s) + "_" + std::to_string(m) +
                            "_con_un_nome_molto_lungo_che_non_entra_nella_colonna");
            measurements.push_back(Judged(names.back(), 100.0 * s + m, "µS/cm", 10.0 * s,
                                          1000.0 * s + m, Outcome::Conforme));
        }
        unit.steps.push_back(StepOf(longName + std::to_string(s) + " " + longName,
                                    StepType::Parametri,
                                    {Try(1, Outcome::Conforme, measurements)}));
    }
    // One table long enough to go on over more than a page.
    std::vector<Measurement> many;
    for (int m = 1; m <= 90; ++m) {
        names.push_back("lettura_" + std::to_string(m));
        many.push_back(Recorded(names.back(), m, "mA"));
    }
    unit.steps.push_back(StepOf("Letture", StepType::Parametri, {Try(1, Outcome::Conforme, many)}));

    const PdfWords read = Write(unit, {QStringLiteral("Azienda ").repeated(20), QString(),
                                       QStringLiteral("San Giovanni in Persiceto")});
    ExpectLaidOutCleanly(read);
    EXPECT_GT(read.pages.size(), 5u);
    // The names, wrapped within the first column, read down it.
    double valueColumn = 0;
    for (const PdfWord& w : read.words)
        if (w.text == QLatin1String("Valore")) valueColumn = w.box.left();
    ASSERT_GT(valueColumn, 0);
    const QString column = read.LeftColumn(valueColumn - 1);
    for (const std::string& name : names)
        EXPECT_TRUE(column.contains(QString::fromStdString(name))) << name;
    const QString joined = read.Joined();
    EXPECT_TRUE(joined.contains(QString::fromStdString(longName + "40").remove(QLatin1Char(' '))));

    // Each page holding rows of the long table starts them under its header.
    int pagesWithRows = 0;
    for (int page = 0; page < static_cast<int>(read.pages.size()); ++page) {
        double firstRow = -1, header = -1;
        for (const PdfWord& w : read.words) {
            if (w.page != page) continue;
            if (w.text.startsWith(QLatin1String("lettura_")) && firstRow < 0)
                firstRow = w.box.top();
            if (w.text == QLatin1String("Misura") && header < 0) header = w.box.top();
        }
        if (firstRow < 0) continue;
        ++pagesWithRows;
        EXPECT_GE(header, 0) << "no header on page " << page + 1;
        EXPECT_LT(header, firstRow) << "page " << page + 1;
    }
    EXPECT_GE(pagesWithRows, 2);
}
